// Kinds and rule codes of transfer request records and job-manager commands.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// eDuplicationFile (duplicate-name rule) is shared with the job settings.
#include "common/core/CPropertyDataBase.h"

// Record kind, stored as a number; every record class sets its own.
enum eTransferInfoType : int32_t {
    TRANSFER_INFO_BASE = 0,                  // CTransferBaseInfo
    TRANSFER_INFO_UPLOAD = 1,                // CTransferInfo
    TRANSFER_INFO_SCHEDULE = 2,              // CScheduleTransferInfo
    TRANSFER_INFO_DIRECTORY_MONITORING = 3,  // CDirectoryMonitoringTransferInfo
    TRANSFER_INFO_REAL_TIME = 4,             // CRealTimeTransferInfo
    TRANSFER_INFO_SEND = 5,                  // CSendTransferInfo
    TRANSFER_INFO_DOWNLOAD = 6,              // CTransferDownloadInfo
    TRANSFER_INFO_SCHEDULE_DOWNLOAD = 7,     // CScheduleDownloadTransferInfo
    TRANSFER_INFO_WEBPAGE = 8,               // CWebpageTransferInfo
    TRANSFER_INFO_WEBPAGE_DOWNLOAD = 9,      // CWebpageDownloadTransferInfo
    TRANSFER_INFO_SEND_DOWNLOAD = 10,        // CSendDownloadTransferInfo
    TRANSFER_INFO_DAILY_BACKUP = 11,         // CDailyBackupTransferInfo
    TRANSFER_INFO_RESTORE = 12               // CRestoreTransferInfo
};

// Which files a scheduled upload sends.
enum eSpecificFile : int32_t {
    SPECIFIC_FILE_ALL = 0,   // every file
    SPECIFIC_FILE_SIZE = 1,  // "size": skip a file whose size equals the stored one
    SPECIFIC_FILE_NEW = 2,   // "new": only files not sent before
    SPECIFIC_FILE_NAME = 3,  // "name": only names matching the regular expression
    SPECIFIC_FILE_MD5 = 4    // skip a file whose MD5 digest equals the stored one
};

// Commands of the job managers' queues.
enum eActivateTransferType : int32_t {
    StartActivateTransfer = 0,
    TerminateActivateTransfer = 1,
    AllTerminateActivateTransfer = 2,
    StartActivateDownloadTransfer = 3,
    TerminateActivateDownloadTransfer = 4,
    AllTerminateActivateDownloadTransfer = 5,
    StartScheduleTransfer = 6,
    TerminateScheduleTransfer = 7,
    AllTerminateScheduleTransfer = 8,
    StartScheduleDownloadTransfer = 9,
    TerminateScheduleDownloadTransfer = 10,
    AllTerminateScheduleDownloadTransfer = 11,
    StartDirectoryMonitoringTransfer = 12,
    TerminateDirectoryMonitoringTransfer = 13,
    AllTerminateDirectoryMonitoringTransfer = 14,
    StartRealTimeTransfer = 15,
    TerminateRealTimeTransfer = 16,
    AllTerminateRealTimeTransfer = 17,
    StartSendTransfer = 18,
    TerminateSendTransfer = 19,
    AllTerminateSendTransfer = 20,
    StartSendDownloadTransfer = 21,
    TerminateSendDownloadTransfer = 22,
    AllTerminateSendDownloadTransfer = 23,
    StartWebpageUpload = 24,
    PauseWebpageUpload = 25,
    TerminateWebpageUpload = 26,
    AllTerminateWebpageUpload = 27,
    StartWebpageDownload = 28,
    PauseWebpageDownload = 29,
    TerminateWebpageDownload = 30,
    AllTerminateWebpageDownload = 31,
    StartDailyBackup = 32,
    TerminateDailyBackup = 33,
    AllTerminateDailyBackup = 34,
    StartRestore = 35,
    TerminateRestore = 36,
    AllTerminateRestore = 37,
    AllTerminateTransfer = 38,
    EraseTransfer = 39
};

// Raised by a record's SetValue when a stored column value does not convert.
class CValueConversionError : public std::invalid_argument {
public:
    explicit CValueConversionError(const std::string& column)
        : std::invalid_argument("stored value of column \"" + column + "\" does not convert"), m_column(column)
    {
    }
    const std::string& GetColumn() const { return m_column; }

private:
    std::string m_column;
};
