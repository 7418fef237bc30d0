// The receiving side of a person-to-person send: checks that the send is meant for the
// signed-in user, posts its status words to the message URL and notifies the receiver.
#pragma once

#include <atomic>

#include "tray/download/CDownloadThread.h"

class CSendDownloadTransferInfo;

inline constexpr const wchar_t* SEND_TRANSFER_START = L"start";
inline constexpr const wchar_t* SEND_TRANSFER_COMPLETED = L"completed";
inline constexpr const wchar_t* SEND_TRANSFER_CANCEL = L"cancel";
inline constexpr const wchar_t* SEND_TRANSFER_ERROR = L"error";
inline constexpr const wchar_t* RECEIVER_TRANSFER_START = L"receiver_transfer_start";
inline constexpr const wchar_t* RECEIVER_TRANSFER_COMPLETED = L"receiver_transfer_completed";
inline constexpr const wchar_t* RECEIVER_TRANSFER_CANCEL = L"receiver_transfer_cancel";

class CSendDownloadThread : public CDownloadThread {
public:
    CSendDownloadThread(const boost::shared_ptr<CSendDownloadTransferInfo>& record, const std::wstring& agentFolder,
                        const std::wstring& databaseFolder);

    void IsRemoveTransferInfoDB(bool remove) override { m_removeRows = remove; }
    bool SendTransferStatus(const std::wstring& status);
    // The start text with "%fileCount" and "%fileSize" filled in.
    static std::wstring FillStartText(std::wstring text, int fileCount, uint64_t totalSize);
    // The folder the files go to.
    std::wstring DownloadFolder() const;

    bool TransferStart() override;
    void TransferCompleted(FileListPtr list) override;
    void TransferCancel(FileListPtr list) override;
    void TransferError(FileListPtr list) override;

protected:
    void Init() override;
    bool MakeFileList() override;
    void ReportSetupFailure() override;
    std::wstring LogName() const override { return L"CSendDownloadThread"; }
    std::wstring LogRunName() const override { return L"CUploadManagerThread"; }
    bool CheckTerminateAfterSettings() const override { return false; }

private:
    boost::shared_ptr<CSendDownloadTransferInfo> Record() const;

    std::atomic<bool> m_removeRows{true};
};
