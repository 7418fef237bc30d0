// Column names of the stored file and slice rows that the records load through SetValue.
#pragma once

// CFileInfo
inline constexpr char FILEINFO_UNIQUE_ID_COLUMN_NAME[] = "uniqueId";
inline constexpr char FILEINFO_CONTROL_ID_COLUMN_NAME[] = "controlId";
inline constexpr char FILEINFO_ROW_ID_COLUMN_NAME[] = "rowId";
inline constexpr char FILEINFO_URL_COLUMN_NAME[] = "url";
inline constexpr char FILEINFO_FILENAME_COLUMN_NAME[] = "fileName";
inline constexpr char FILEINFO_FILEPATH_COLUMN_NAME[] = "filePath";
inline constexpr char FILEINFO_FILESIZE_COLUMN_NAME[] = "fileSize";
inline constexpr char FILEINFO_INTEGRITY_COLUMN_NAME[] = "integrity";
inline constexpr char FILEINFO_IS_FOLDER_COLUMN_NAME[] = "isFolder";
inline constexpr char FILEINFO_IS_COMPRESS_COLUMN_NAME[] = "isCompress";
inline constexpr char FILEINFO_IS_CRYPT_COLUMN_NAME[] = "isCrypt";
inline constexpr char FILEINFO_POSTDATA_COLUMN_NAME[] = "postData";
inline constexpr char FILEINFO_MRTINFO_COLUMN_NAME[] = "mrtInfo";

// CTransferFileInfo
inline constexpr char TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME[] = "newFileName";
inline constexpr char TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME[] = "folderName";
inline constexpr char TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME[] = "sliceSize";
inline constexpr char TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME[] = "transferBytes";
inline constexpr char TRANSFERFILEINFO_SERVER_HOST_COLUMN_NAME[] = "serverHost";
inline constexpr char TRANSFERFILEINFO_SERVER_ID_COLUMN_NAME[] = "serverId";
inline constexpr char TRANSFERFILEINFO_SERVER_GROUP_ID_COLUMN_NAME[] = "serverGroupId";
inline constexpr char TRANSFERFILEINFO_SERVER_LATITUDE_COLUMN_NAME[] = "serverLatitude";
inline constexpr char TRANSFERFILEINFO_SERVER_LONGITUDE_COLUMN_NAME[] = "serverLongitude";
inline constexpr char TRANSFERFILEINFO_IS_TRANSFER_START_COLUMN_NAME[] = "isTransferStart";
inline constexpr char TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME[] = "isTransferCompleted";
inline constexpr char TRANSFERFILEINFO_IS_TRANSFER_CANCEL_COLUMN_NAME[] = "isTransferCancel";
inline constexpr char TRANSFERFILEINFO_IS_TRANSFER_ERROR_COLUMN_NAME[] = "isTransferError";
inline constexpr char TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME[] = "isSendMFTStartedFile";
inline constexpr char TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME[] = "isSendMFTCompletedFile";
inline constexpr char TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME[] = "isSignalAttachFileCompleted";
inline constexpr char TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME[] = "isShouldTransferPass";
inline constexpr char TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME[] = "customValue";
inline constexpr char TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME[] = "isFirstTransferCompleted";

// CUploadFileInfo
inline constexpr char UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME[] = "serverFilePath";
inline constexpr char UPLOADFILEINFO_DROPID_COLUMN_NAME[] = "dropId";
inline constexpr char UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME[] = "rootFolderName";
inline constexpr char UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME[] = "uploadId";

// CDownloadFileInfo
inline constexpr char DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME[] = "createdSliceSize";
inline constexpr char DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME[] = "firstSchedule";
inline constexpr char DOWNLOADFILEINFO_CORVANE_FILE_NAME_COLUMN_NAME[] = "corvaneFileName";

// CFileSlice
inline constexpr char FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME[] = "transferStartOffset";
inline constexpr char FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME[] = "transferEndOffset";
inline constexpr char FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME[] = "totalTransferBytes";
inline constexpr char FILESLICE_TRANSFER_BYTES_COLUMN_NAME[] = "transferBytes";
inline constexpr char FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME[] = "isTransferCompleted";

// CEncryptFileSlice
inline constexpr char ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME[] = "startOffset";
inline constexpr char ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME[] = "endOffset";
inline constexpr char ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME[] = "beginning";
inline constexpr char ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME[] = "last";

// CDecryptFileSlice
inline constexpr char DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME[] = "decryptWriteSize";
inline constexpr char DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME[] = "isReadyDecrypt";
inline constexpr char DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME[] = "current";
inline constexpr char DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME[] = "next";
