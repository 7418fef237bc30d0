// Column names of the schedule store's tables.
#pragma once

// "schedule_main_table"
inline constexpr char SCHEDULEID_COLUMN_NAME[] = "scheduleId";
inline constexpr char SCHEDULETYPE_COLUMN_NAME[] = "scheduleType";
inline constexpr char TRANSFERSERVER_COLUMN_NAME[] = "transferServer";
inline constexpr char MONITORSERVER_COLUMN_NAME[] = "monitorServer";
inline constexpr char SERVERROOTPATH_COLUMN_NAME[] = "rootPath";
inline constexpr char SUBDIRTYPE_COLUMN_NAME[] = "subDirType";
inline constexpr char INPUTDIR_COLUMN_NAME[] = "inoputDir";
inline constexpr char DUPLICATIONFILE_COLUMN_NAME[] = "duplicationFile";
inline constexpr char FILEPATH_COLUMN_NAME[] = "filePath";
inline constexpr char SPECIFICFILE_COLUMN_NAME[] = "specificFile";
inline constexpr char REGULAREXPRESSION_COLUMN_NAME[] = "regularExpression";
inline constexpr char IGNORECASE_COLUMN_NAME[] = "ignoreCase";
inline constexpr char SECURITY_COLUMN_NAME[] = "security";
inline constexpr char INTEGRITY_COLUMN_NAME[] = "integrity";
inline constexpr char LASTTRANSFERTIME_COLUMN_NAME[] = "lastTransferTime";
inline constexpr char USERID_COLUMN_NAME[] = "userId";
inline constexpr char USERPART_COLUMN_NAME[] = "userPart";
inline constexpr char SERVERHOST_COLUMN_NAME[] = "serverHost";
inline constexpr char SERVERID_COLUMN_NAME[] = "serverId";
inline constexpr char SERVERGROUPID_COLUMN_NAME[] = "serverGroupId";
inline constexpr char CALLBACKURL_COLUMN_NAME[] = "callbackUrl";
inline constexpr char CALLBACKEXECUTE_COLUMN_NAME[] = "callbackExecute";
inline constexpr char CALLBACKREQUESTBODY_COLUMN_NAME[] = "callbackRequestBody";
inline constexpr char MFTEXTRADATA_COLUMN_NAME[] = "mftExtraData";
inline constexpr char ISUPLOAD_COLUMN_NAME[] = "isUpload";
inline constexpr char ISSTREAM_COLUMN_NAME[] = "isStream";
inline constexpr char PRODUCT_COLUMN_NAME[] = "product";
inline constexpr char ISHIGHSPEED_COLUMN_NAME[] = "isHighSpeed";
inline constexpr char NETWORK_ID_COLUMN_NAME[] = "nId";
inline constexpr char NETWORK_PASSWORD_COLUMN_NAME[] = "nPass";
inline constexpr char POSTDATA_COLUMN_NAME[] = "postData";
inline constexpr char RETRY_COUNT_COLUMN_NAME[] = "retryCount";
inline constexpr char RETRY_DELAY_COLUMN_NAME[] = "retryDelay";
inline constexpr char FILE_LIST_URL_COLUMN_NAME[] = "fileListUrl";
inline constexpr char SERVER_INFO_URL_COLUMN_NAME[] = "serverInfoUrl";
inline constexpr char IS_SLICE_TRANSFER_COLUMN_NAME[] = "isSliceTransfer";
inline constexpr char LIMIT_RATE_COLUMN_NAME[] = "limitRate";
inline constexpr char IS_VIA_TRANSFER_COLUMN_NAME[] = "isViaTransfer";
inline constexpr char IS_PRESIGNEDURL_COLUMN_NAME[] = "isPresignedUrl";
inline constexpr char SLICE_SIZE_COLUMN_NAME[] = "sliceSize";
inline constexpr char SESSION_COUNT_COLUMN_NAME[] = "sessionCount";
inline constexpr char MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME[] = "maxRetryTransferCount";
// Monitored folder of a real-time schedule (TEXT, added by the upgrade).
inline constexpr char MONITORINGPATH_COLUMN_NAME[] = "monitoringPath";

// Rule tables (each also has "scheduleId", SCHEDULEID_COLUMN_NAME)
inline constexpr char SCHEDULEDAILYINFO_DAY_COLUMN_NAME[] = "day";
inline constexpr char SCHEDULEDAILYINFO_HOUR_COLUMN_NAME[] = "hour";
inline constexpr char SCHEDULEWEEKDAYINFO_WEEKDAY_COLUMN_NAME[] = "weekday";
inline constexpr char SCHEDULEWEEKDAYINFO_HOUR_COLUMN_NAME[] = "hour";
inline constexpr char SCHEDULEHOURINFO_HOUR_COLUMN_NAME[] = "hour";
inline constexpr char SCHEDULEHOURINFO_STARTHOUR_COLUMN_NAME[] = "startHour";
inline constexpr char SCHEDULEMINUTEINFO_MINUTE_COLUMN_NAME[] = "minute";
inline constexpr char SCHEDULEMINUTEINFO_STARTHOUR_COLUMN_NAME[] = "startHour";
inline constexpr char SCHEDULEMONTHLYINFO_DAY_COLUMN_NAME[] = "day";
inline constexpr char SCHEDULEMONTHLYINFO_HOUR_COLUMN_NAME[] = "hour";
inline constexpr char SCHEDULEFILEINFO_FILEPATH_COLUMN_NAME[] = "filePath";
inline constexpr char SCHEDULEFILEINFO_TIME_COLUMN_NAME[] = "time";

// "file_table" (also SCHEDULEID_COLUMN_NAME and TRANSFERSERVER_COLUMN_NAME)
inline constexpr char SCHEDULE_FILEDATA_IDX_COLUMN_NAME[] = "idx";
inline constexpr char SCHEDULE_FILEDATA_FILENAME_COLUMN_NAME[] = "fileName";
inline constexpr char SCHEDULE_FILEDATA_FILEPATH_COLUMN_NAME[] = "filePath";
inline constexpr char SCHEDULE_FILEDATA_FILESIZE_COLUMN_NAME[] = "fileSize";
inline constexpr char SCHEDULE_FILEDATA_MODIFYTIME_COLUMN_NAME[] = "modifyTime";
inline constexpr char SCHEDULE_FILEDATA_INTEGRITY_COLUMN_NAME[] = "integrity";
