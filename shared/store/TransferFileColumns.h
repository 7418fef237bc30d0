// Column names of the store's file, slice and domain tables that the file and
// slice records do not define themselves (those are in FileInfoColumns.h).
#pragma once

#include "common/datamodel/FileInfoColumns.h"

// transferFileInfo_table / transferDownloadFileInfo_table.
inline constexpr char TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME[] = "transferId";
inline constexpr char TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME[] = "isTransferPass";
inline constexpr char COMPRESSFILEINFO_CRC32_COLUMN_NAME[] = "crc32";
inline constexpr char COMPRESSFILEINFO_FILESIZE_COLUMN_NAME[] = "compressFileSize";
inline constexpr char COMPRESSFILEINFO_COMPRESS_SIZE_FILEPATH_COLUMN_NAME[] = "compressSize";
inline constexpr char COMPRESSFILEINFO_LOCALE_HEADER_SIZE_COLUMN_NAME[] = "localeHeaderSize";
inline constexpr char COMPRESSFILEINFO_FILE_MODIFICATION_TIME_COLUMN_NAME[] = "fileModificationTime";
inline constexpr char DOWNLOADFILEINFO_EXECUTE_COLUMN_NAME[] = "execute";
inline constexpr char DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME[] = "downloadPath";
inline constexpr char DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME[] = "downloadFullPath";
inline constexpr char DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME[] = "corvaneFilePath";

// transferFileSlice_table / transferDownloadFileSlice_table.
inline constexpr char FILESLICE_ID_COLUMN_NAME[] = "fileSliceId";
inline constexpr char COMPRESSFILESLICE_START_OFFSET_COLUMN_NAME[] = "compressStartOffset";
inline constexpr char COMPRESSFILESLICE_END_OFFSET_COLUMN_NAME[] = "compressEndOffset";
inline constexpr char COMPRESSFILESLICE_FILE_PATH_COLUMN_NAME[] = "compressFilePath";

// domain_table.
inline constexpr char DOMAIN_NAME_COLUMN_NAME[] = "domain";
inline constexpr char DOMAIN_TRANSFERID_COLUMN_NAME[] = "transferId";
inline constexpr char DOMAIN_FILEINFO_COLUMN_NAME[] = "fileInfo";
inline constexpr char DOMAIN_ISUPLOAD_COLUMN_NAME[] = "isUpload";
