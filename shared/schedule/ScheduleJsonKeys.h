// Keys of the schedule JSON objects (wide documents).
#pragma once

// Keys every schedule carries
inline constexpr wchar_t SCHEDULE_JSON_SCHEDULE_ID[] = L"schedule-id";
inline constexpr wchar_t SCHEDULE_JSON_SEND_ADDR[] = L"send-addr";
inline constexpr wchar_t SCHEDULE_JSON_SEND_ADDR_ID[] = L"send-addr-id";
inline constexpr wchar_t SCHEDULE_JSON_SEND_FILETYPE[] = L"send-filetype";
inline constexpr wchar_t SCHEDULE_JSON_SEND_FILETYPE_CUS[] = L"send-filetype-cus";
inline constexpr wchar_t SCHEDULE_JSON_TARGET_ADDR[] = L"target-addr";
inline constexpr wchar_t SCHEDULE_JSON_TARGET_SUBMODE[] = L"target-submode";
inline constexpr wchar_t SCHEDULE_JSON_TARGET_SUBMODE_CUS[] = L"target-submode-cus";
inline constexpr wchar_t SCHEDULE_JSON_TARGET_ACTION[] = L"target-action";
inline constexpr wchar_t SCHEDULE_JSON_IGNORE_CASE[] = L"ignoreCase";
inline constexpr wchar_t SCHEDULE_JSON_ADVANCED[] = L"advanced";
inline constexpr wchar_t SCHEDULE_JSON_SECURITY[] = L"security";
inline constexpr wchar_t SCHEDULE_JSON_INTEGRITY[] = L"integrity";
inline constexpr wchar_t SCHEDULE_JSON_IS_UPLOAD[] = L"isUpload";
inline constexpr wchar_t SCHEDULE_JSON_STREAM[] = L"stream";
inline constexpr wchar_t SCHEDULE_JSON_IS_HIGH_SPEED[] = L"isHightSpeed";
inline constexpr wchar_t SCHEDULE_JSON_LIMIT_RATE[] = L"limitRate";
inline constexpr wchar_t SCHEDULE_JSON_PRODUCT[] = L"product";
inline constexpr wchar_t SCHEDULE_JSON_USER_ID[] = L"userid";
inline constexpr wchar_t SCHEDULE_JSON_USER_PART[] = L"UserPart";
inline constexpr wchar_t SCHEDULE_JSON_TARGET_IP[] = L"target-ip";
inline constexpr wchar_t SCHEDULE_JSON_SERVER_ID[] = L"ServerId";
inline constexpr wchar_t SCHEDULE_JSON_SERVER_GROUP_ID[] = L"ServerGroupId";
inline constexpr wchar_t SCHEDULE_JSON_TARGET_URL[] = L"target-url";
inline constexpr wchar_t SCHEDULE_JSON_MONITOR_SERVER[] = L"monitorServer";
inline constexpr wchar_t SCHEDULE_JSON_CALLBACK_URL[] = L"callbackURL";
inline constexpr wchar_t SCHEDULE_JSON_CALLBACK_EXECUTE[] = L"callbackExecute";
inline constexpr wchar_t SCHEDULE_JSON_CALLBACK_REQUEST_BODY[] = L"callbackRequestBody";
inline constexpr wchar_t SCHEDULE_JSON_CUSTOM[] = L"custom";
inline constexpr wchar_t SCHEDULE_JSON_NETWORK_ID[] = L"nId";
inline constexpr wchar_t SCHEDULE_JSON_NETWORK_PASSWORD[] = L"nPass";
inline constexpr wchar_t SCHEDULE_JSON_FILE_LIST_URL[] = L"fileListUrl";
inline constexpr wchar_t SCHEDULE_JSON_SERVER_INFO_URL[] = L"serverInfoUrl";
inline constexpr wchar_t SCHEDULE_JSON_IS_SLICE_TRANSFER[] = L"isSliceTransfer";
inline constexpr wchar_t SCHEDULE_JSON_IS_VIA_TRANSFER[] = L"isViaTransfer";
inline constexpr wchar_t SCHEDULE_JSON_IS_PRESIGNED_URL[] = L"isPresignedUrl";
inline constexpr wchar_t SCHEDULE_JSON_SLICE_SIZE[] = L"sliceSize";
inline constexpr wchar_t SCHEDULE_JSON_SESSION_COUNT[] = L"sessionCount";
inline constexpr wchar_t SCHEDULE_JSON_MAX_RETRY_TRANSFER_COUNT[] = L"maxRetryTransferCount";
inline constexpr wchar_t SCHEDULE_JSON_POST_DATA[] = L"postData";

// Rule keys; the rule word itself ("day", "week", ...) is read by the schedule manager
inline constexpr wchar_t SCHEDULE_JSON_RULE_MODE[] = L"rule-mode";
inline constexpr wchar_t SCHEDULE_JSON_RULE_MODE_VAL1[] = L"rule-mode-val1";
inline constexpr wchar_t SCHEDULE_JSON_RULE_MODE_VAL2[] = L"rule-mode-val2";
inline constexpr wchar_t SCHEDULE_JSON_RULE_MODE_VAL3[] = L"rule-mode-val3";

// Words of the values
inline constexpr wchar_t SCHEDULE_WORD_SIZE[] = L"size";
inline constexpr wchar_t SCHEDULE_WORD_NEW[] = L"new";
inline constexpr wchar_t SCHEDULE_WORD_NAME[] = L"name";
inline constexpr wchar_t SCHEDULE_WORD_DATEFOLDER[] = L"datefolder";
inline constexpr wchar_t SCHEDULE_WORD_DATE[] = L"date";
inline constexpr wchar_t SCHEDULE_WORD_NUMBERING[] = L"numbering";
inline constexpr wchar_t SCHEDULE_WORD_OVERWRITE[] = L"overwrite";
inline constexpr wchar_t SCHEDULE_WORD_RELAY[] = L"relay";
inline constexpr wchar_t SCHEDULE_WORD_NOSEND[] = L"nosend";
inline constexpr wchar_t SCHEDULE_WORD_AM[] = L"am";
inline constexpr wchar_t SCHEDULE_WORD_PM[] = L"pm";
inline constexpr wchar_t SCHEDULE_WORD_SUN[] = L"sun";
inline constexpr wchar_t SCHEDULE_WORD_MON[] = L"mon";
inline constexpr wchar_t SCHEDULE_WORD_TUE[] = L"tue";
inline constexpr wchar_t SCHEDULE_WORD_WED[] = L"wed";
inline constexpr wchar_t SCHEDULE_WORD_THU[] = L"thu";
inline constexpr wchar_t SCHEDULE_WORD_FRI[] = L"fri";
inline constexpr wchar_t SCHEDULE_WORD_SAT[] = L"sat";

// Daily-backup keys
inline constexpr wchar_t DAILYBACKUP_JSON_BACKUP_ID[] = L"backupId";
inline constexpr wchar_t DAILYBACKUP_JSON_USER_ID[] = L"userId";
inline constexpr wchar_t DAILYBACKUP_JSON_UPLOAD_URL[] = L"uploadUrl";
inline constexpr wchar_t DAILYBACKUP_JSON_BACKUP_PATH[] = L"backupPath";
inline constexpr wchar_t DAILYBACKUP_JSON_BACKUP_HOUR[] = L"backupHour";
inline constexpr wchar_t DAILYBACKUP_JSON_BACKUP_MIN[] = L"backupMin";
inline constexpr wchar_t DAILYBACKUP_JSON_BACKUP_TYPE[] = L"backupType";
inline constexpr wchar_t DAILYBACKUP_JSON_LAST_BACKUP_TIME[] = L"lastBackupTime";
inline constexpr wchar_t DAILYBACKUP_JSON_CALLBACK_URL[] = L"callbackUrl";
inline constexpr wchar_t DAILYBACKUP_JSON_UPLOAD_OPTION[] = L"uploadOption";
inline constexpr wchar_t DAILYBACKUP_JSON_USE_CRYPT[] = L"useCrypt";

// Changed-file record keys
inline constexpr wchar_t CHANGEDFILE_JSON_TYPE[] = L"changedFileType";
inline constexpr wchar_t CHANGEDFILE_JSON_FILE_NAME[] = L"fileName";
inline constexpr wchar_t CHANGEDFILE_JSON_FILE_PATH[] = L"filePath";
inline constexpr wchar_t CHANGEDFILE_JSON_OLD_FILE_NAME[] = L"oldFileName";
inline constexpr wchar_t CHANGEDFILE_JSON_OLD_FILE_PATH[] = L"oldFilePath";
