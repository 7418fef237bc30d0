// Folder, file, table and request-column names of the transfer store.
#pragma once

// Folder and files (under the database directory).
inline constexpr char TRANSFERINFO_DB_FOLDER_NAME[] = "transferInfo";
inline constexpr char TRANSFERINFO_DB_FILE_NAME[] = "transferInfo";
inline constexpr char TRANSFERFILEINFO_DB_FILE_NAME[] = "transferFileInfo";
inline constexpr char TRANSFERFILESLICE_DB_FILE_NAME[] = "transferFileSlice";
inline constexpr char DOMAIN_DB_FILE_NAME[] = "domain";

// Tables.
inline constexpr char TRANSFERBASEINFO_TABLE_NAME[] = "transferBaseInfo_table";
inline constexpr char TRANSFERINFO_TABLE_NAME[] = "transferInfo_table";
inline constexpr char SENDTRANSFERINFO_TABLE_NAME[] = "sendTransferInfo_table";
inline constexpr char SCHEDULETRANSFERINFO_TABLE_NAME[] = "ScheduleTransferInfo_table";
inline constexpr char DIRECTORYMONITORINGTRANSFERINFO_TABLE_NAME[] = "DirectoryMonitoringTransferInfo_table";
inline constexpr char DAILYBACKUPTRANSFERINFO_TABLE_NAME[] = "dailyBackupTransferInfo_table";
inline constexpr char DUPLICATIONINFO_TABLE_NAME[] = "DuplicationInfo_table";
inline constexpr char TRANSFERFILEINFO_UPLOAD_TABLE_NAME[] = "transferFileInfo_table";
inline constexpr char TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME[] = "transferDownloadFileInfo_table";
inline constexpr char TRANSFERFILESLICE_UPLOAD_TABLE_NAME[] = "transferFileSlice_table";
inline constexpr char TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME[] = "transferDownloadFileSlice_table";
inline constexpr char DOMAIN_TABLE_NAME[] = "domain_table";

// transferBaseInfo_table, in table order.
inline constexpr char TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME[] = "transferId";
inline constexpr char TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME[] = "requestParams";
inline constexpr char TRANSFERBASEINFO_TYPE_COLUMN_NAME[] = "transferInfoType";
inline constexpr char TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME[] = "firstTransferTime";
inline constexpr char TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME[] = "lastTransferTime";
inline constexpr char TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME[] = "retryTransferCount";
inline constexpr char TRANSFERBASEINFO_ACTION_COLUMN_NAME[] = "action";
inline constexpr char TRANSFERBASEINFO_TRANSFERSERVER_COLUMN_NAME[] = "transferServer";
inline constexpr char TRANSFERBASEINFO_MONITORSERVER_COLUMN_NAME[] = "monitorServer";
inline constexpr char TRANSFERBASEINFO_RESPONSESERVER_COLUMN_NAME[] = "responseServer";
inline constexpr char TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME[] = "rootPath";
inline constexpr char TRANSFERBASEINFO_SAVEPATH_COLUMN_NAME[] = "savePath";
inline constexpr char TRANSFERBASEINFO_DATASUBDIR_COLUMN_NAME[] = "dataSubDir";
inline constexpr char TRANSFERBASEINFO_MONITORINGPATH_COLUMN_NAME[] = "monitoringPath";
inline constexpr char TRANSFERBASEINFO_USERID_COLUMN_NAME[] = "userId";
inline constexpr char TRANSFERBASEINFO_USERPART_COLUMN_NAME[] = "userPart";
inline constexpr char TRANSFERBASEINFO_SERVERHOST_COLUMN_NAME[] = "serverHost";
inline constexpr char TRANSFERBASEINFO_SERVERID_COLUMN_NAME[] = "serverId";
inline constexpr char TRANSFERBASEINFO_SERVERGROUPID_COLUMN_NAME[] = "serverGroupId";
inline constexpr char TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME[] = "duplicationFile";
inline constexpr char TRANSFERBASEINFO_TARGETSUBMODE_COLUMN_NAME[] = "targetSubMode";
inline constexpr char TRANSFERBASEINFO_INPUTDIR_COLUMN_NAME[] = "inputDir";
inline constexpr char TRANSFERBASEINFO_SPECIFICFILE_COLUMN_NAME[] = "specificFile";
inline constexpr char TRANSFERBASEINFO_REGULAREXPRESSION_COLUMN_NAME[] = "regularExpression";
inline constexpr char TRANSFERBASEINFO_IGNORECASE_COLUMN_NAME[] = "ignoreCase";
inline constexpr char TRANSFERBASEINFO_SECURITY_COLUMN_NAME[] = "security";
inline constexpr char TRANSFERBASEINFO_INTEGRITYSLICE_COLUMN_NAME[] = "integritySlice";
inline constexpr char TRANSFERBASEINFO_INTEGRITYFILE_COLUMN_NAME[] = "integrityFile";
inline constexpr char TRANSFERBASEINFO_CALLBACKURL_COLUMN_NAME[] = "callbackUrl";
inline constexpr char TRANSFERBASEINFO_CALLBACKEXECUTE_COLUMN_NAME[] = "callbackExecute";
inline constexpr char TRANSFERBASEINFO_CALLBACKREQUESTBODY_COLUMN_NAME[] = "callbackRequestBody";
inline constexpr char TRANSFERBASEINFO_MFTEXTRADATA_COLUMN_NAME[] = "mftExtraData";
inline constexpr char TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME[] = "isUpload";
inline constexpr char TRANSFERBASEINFO_IS_STREAM_COLUMN_NAME[] = "isStream";
inline constexpr char TRANSFERBASEINFO_PRODUCT_COLUMN_NAME[] = "product";
inline constexpr char TRANSFERBASEINFO_IS_HIGH_SPEED_COLUMN_NAME[] = "isHighSpeed";
inline constexpr char TRANSFERBASEINFO_DOMAIN_COLUMN_NAME[] = "domain";
inline constexpr char TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME[] = "sliceSize";
inline constexpr char TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME[] = "sessionCount";
inline constexpr char TRANSFERBASEINFO_IS_SLICE_TRANSFER_COLUMN_NAME[] = "isSliceTransfer";
inline constexpr char TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME[] = "nId";
inline constexpr char TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME[] = "nPass";
inline constexpr char TRANSFERBASEINFO_COOKIE_COLUMN_NAME[] = "cookie";
inline constexpr char TRANSFERBASEINFO_IS_PROXY_COLUMN_NAME[] = "isProxy";
inline constexpr char TRANSFERBASEINFO_POST_DATA_COLUMN_NAME[] = "postData";
inline constexpr char TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME[] = "retryCount";
inline constexpr char TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME[] = "retryDelay";
inline constexpr char TRANSFERBASEINFO_FILE_LIST_URL_COLUMN_NAME[] = "fileListUrl";
inline constexpr char TRANSFERBASEINFO_SERVER_INFO_URL_COLUMN_NAME[] = "serverInfoUrl";
inline constexpr char TRANSFERBASEINFO_TARGET_DEVICE_ID_COLUMN_NAME[] = "targetDeviceId";
inline constexpr char TRANSFERBASEINFO_CHARSET_COLUMN_NAME[] = "charset";
inline constexpr char TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME[] = "limitRate";
inline constexpr char TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME[] = "isSentFileInfoList";
inline constexpr char TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME[] = "isStopRetry";
inline constexpr char TRANSFERBASEINFO_MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME[] = "maxRetryTransferCount";
inline constexpr char TRANSFERBASEINFO_IS_RETRY_TRANSFER_COLUMN_NAME[] = "isRetryTransfer";
inline constexpr char TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME[] = "socketTimeoutSecond";
inline constexpr char TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME[] = "socketTimeoutSecondsPerBytes";
inline constexpr char TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME[] = "socketTimeoutBytes";
inline constexpr char TRANSFERBASEINFO_IS_VIA_TRANSFER_COLUMN_NAME[] = "isViaTransfer";
inline constexpr char TRANSFERBASEINFO_IS_PRESIGNEDURL_COLUMN_NAME[] = "isPresignedUrl";

// transferInfo_table (and the request JSON column of sendTransferInfo_table).
inline constexpr char TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME[] = "jsonRequestParams";

// sendTransferInfo_table.
inline constexpr char SENDTRANSFERINFO_SENDER_ID_COLUMN_NAME[] = "senderId";
inline constexpr char SENDTRANSFERINFO_RECEIVER_ID_COLUMN_NAME[] = "receiverId";
inline constexpr char SENDTRANSFERINFO_RECEIVER_COMMAND_URL_COLUMN_NAME[] = "receiverCommandUrl";
inline constexpr char SENDTRANSFERINFO_FILECOUNT_COLUMN_NAME[] = "fileCount";
inline constexpr char SENDTRANSFERINFO_TOTALFILESIZE_COLUMN_NAME[] = "totalFileSize";
inline constexpr char SENDTRANSFERINFO_MESSAGE_URL_COLUMN_NAME[] = "messageUrl";
inline constexpr char SENDTRANSFERINFO_RECIPIENTLIST_COLUMN_NAME[] = "recipientList";
inline constexpr char SENDTRANSFERINFO_OPTIONALMESSAGE_COLUMN_NAME[] = "optionalMessage";
inline constexpr char SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_START_COLUMN_NAME[] = "isNotifyTransferStart";
inline constexpr char SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_COMPLETED_COLUMN_NAME[] = "isNotifyTransferCompleted";

// ScheduleTransferInfo_table and DirectoryMonitoringTransferInfo_table.
inline constexpr char SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME[] = "scheduleId";
inline constexpr char SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME[] = "filePath";
inline constexpr char DIRECTORYMONITORINGRANSFERINFO_JSONCHANGEDFILEINFO_COLUMN_NAME[] = "changedFileInfo";

// dailyBackupTransferInfo_table.
inline constexpr char DAILYBACKUPTRANSFERINFO_SCHEDULEID_COLUMN_NAME[] = "scheduleId";
inline constexpr char DAILYBACKUPTRANSFERINFO_USERID_COLUMN_NAME[] = "userId";
inline constexpr char DAILYBACKUPTRANSFERINFO_FILEPATH_COLUMN_NAME[] = "filePath";

// DuplicationInfo_table.
inline constexpr char DUPLICATIONINFO_ALL_CHECK_COLUMN_NAME[] = "isAllCheck";
inline constexpr char DUPLICATIONINFO_DUPLICATION_TYPE_COLUMN_NAME[] = "duplicationType";
