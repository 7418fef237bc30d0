// The restore of a backup that the agent hands to the tray: the base download with the
// tray's list of running transfers and two notifications instead of callback reports.
#pragma once

#include "tray/download/CDownloadThread.h"

class CRestoreTransferInfo;

inline constexpr const wchar_t* TRANSFER_START_RESTORE = L"transfer_start_restore";
inline constexpr const wchar_t* TRANSFER_COMPLETED_RESTORE = L"transfer_completed_restore";

class CRestoreThread : public CDownloadThread {
public:
    CRestoreThread(const boost::shared_ptr<CRestoreTransferInfo>& record, const std::wstring& agentFolder,
                   const std::wstring& databaseFolder);

    bool TransferStart() override;
    void TransferCompleted(FileListPtr list) override;
    void TransferCancel(FileListPtr list) override;
    void TransferError(FileListPtr list) override;

protected:
    void ReportSetupFailure() override;
    std::wstring LogName() const override { return L"CRestoreThread"; }
    std::wstring LogRunName() const override { return L"CUploadManagerThread"; }
    bool CheckTerminateAfterSettings() const override { return false; }
};
