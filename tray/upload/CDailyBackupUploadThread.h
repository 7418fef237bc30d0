// One run of a daily backup that the agent hands to the tray: the backup's paths under
// "<schedule id>/<date>", start and end reports in `_params`, the running-transfer list,
// notifications and a sign-in check.
#pragma once

#include "tray/upload/CUploadThread.h"

class CDailyBackupTransferInfo;

inline constexpr const wchar_t* TRANSFER_START_DAILYBACKUP = L"transfer_start_dailybackup";
inline constexpr const wchar_t* TRANSFER_COMPLETED_DAILYBACKUP = L"transfer_completed_dailybackup";
inline constexpr const wchar_t* SEND_LOGIN_ID_ERROR_MESSAGE = L"Invalid sign-in ID";

class CDailyBackupUploadThread : public CUploadThread {
public:
    CDailyBackupUploadThread(const boost::shared_ptr<CDailyBackupTransferInfo>& record, const std::wstring& agentFolder,
                             const std::wstring& databaseFolder);

    bool TransferStart() override;
    void TransferStatus(CTransferStatus* status) override;
    void TransferCompleted(FileListPtr list) override;
    void TransferError(FileListPtr list) override;
    void TransferCancel(FileListPtr list) override;

    // The reports' JSON.
    std::wstring StartReport(long long seconds) const;
    std::wstring EndReport(const FileListPtr& list, long long seconds);
    // Posts a report as the one form field `_params` (multipart, up to 5 tries).
    bool PostReport(const std::wstring& json);

protected:
    std::wstring MakeDataSubDir(const std::wstring& current) override;
    bool CopiesResume() const override { return false; }
    bool SubDirAlways() const override { return true; }
    void BeforeUserPart() override;
    bool MakeFileList() override;
    std::wstring LogName() const override { return L"CDailyBackupUploadThread"; }
    bool WaitsForMft() const override { return false; }
    bool CheckTerminateAfterSettings() const override { return false; }

private:
    boost::shared_ptr<CDailyBackupTransferInfo> Record() const;
    std::string ScheduleId() const;
};
