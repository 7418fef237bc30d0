// Folder, file, table and column names of the MFT report store, and the report names.
#pragma once

inline constexpr char MFT_DB_FOLDER_NAME[] = "mftInfo";
inline constexpr char MFT_DB_FILE_NAME[] = "mftInfo";
inline constexpr char MFT_MAIN_TABLE_NAME[] = "mft_main_table";
inline constexpr char MFT_PROPERTY_DATA_DB_FILE_NAME[] = "propertyDataInfo";
inline constexpr char MFT_PROPERTYDATA_TABLE_NAME[] = "mft_propertyData_table";

// "mft_main_table"
inline constexpr char MFT_IDX_COLUMN_NAME[] = "idx";
inline constexpr char MFT_TRANSFERID_COLUMN_NAME[] = "transferId";
inline constexpr char MFT_ACTION_COLUMN_NAME[] = "action";
inline constexpr char MFT_CONTENTS_COLUMN_NAME[] = "contents";
inline constexpr char MFT_FILEID_COLUMN_NAME[] = "fileId";
inline constexpr char MFT_IS_ENABLE_SEND_COLUMN_NAME[] = "isEnableSend";

// "mft_propertyData_table" (also MFT_TRANSFERID_COLUMN_NAME)
inline constexpr char MFT_URL_COLUMN_NAME[] = "url";
inline constexpr char MFT_BROWSERINFO_COLUMN_NAME[] = "browserInfo";
inline constexpr char MFT_CONNECT_TIME_OUT_COLUMN_NAME[] = "connectTimeout";
inline constexpr char MFT_SOCKET_TIME_OUT_COLUMN_NAME[] = "socketTimeout";
inline constexpr char MFT_CHARSET_COLUMN_NAME[] = "charset";
inline constexpr char MFT_USERAGENT_COLUMN_NAME[] = "userAgent";
inline constexpr char MFT_COOKIE_COLUMN_NAME[] = "cookie";
inline constexpr char MFT_JSESSION_COLUMN_NAME[] = "session";
inline constexpr char MFT_LOG_COLUMN_NAME[] = "log";
inline constexpr char MFT_TRANSFER_ERROR_COLUMN_NAME[] = "transferError";

// Names reports are posted under ("_action").
inline constexpr wchar_t ACTION_START_TRANSFER[] = L"StartTransfer";
inline constexpr wchar_t ACTION_START_UPLOAD_FILE_INFO[] = L"StartUploadFileInfo";
inline constexpr wchar_t ACTION_START_DOWNLOAD_FILE_INFO[] = L"StartDownloadFileInfo";
inline constexpr wchar_t ACTION_DOWNLOAD_COMPLETE_FILE_INFO[] = L"DownloadCompleteFileInfo";
inline constexpr wchar_t ACTION_TRANSFER_STATUS[] = L"TransferStatus";
inline constexpr wchar_t ACTION_TRANSFER_SERVER_INFO[] = L"TransferServerInfo";
inline constexpr wchar_t ACTION_TRANSFER_FILELIST_INFO[] = L"TransferFileListInfo";
inline constexpr wchar_t ACTION_UPLOAD_COMPLETE_FILE_INFO[] = L"UploadCompleteFileInfo";
