// The sender's side of a person-to-person send: the upload with messages to the
// receiver's command URL, status words to the message URL, a description of the send to
// the callback URL, notifications and a sign-in check.
#pragma once

#include <atomic>
#include <mutex>

#include "tray/upload/CUploadThread.h"

class CSendTransferInfo;

inline constexpr const wchar_t* SENDER_TRANSFER_START = L"sender_transfer_start";
inline constexpr const wchar_t* SENDER_TRANSFER_COMPLETED = L"sender_transfer_completed";
inline constexpr const wchar_t* SENDER_TRANSFER_CANCEL = L"sender_transfer_cancel";
inline constexpr const wchar_t* SENDER_TRANSFER_CANCEL_BY_RECEIVER = L"sender_transfer_cancel_by_receiver";

class CSendUploadThread : public CUploadThread {
public:
    CSendUploadThread(const boost::shared_ptr<CSendTransferInfo>& record, const std::wstring& agentFolder,
                      const std::wstring& databaseFolder);

    void IsRemoveTransferInfoDB(bool remove) override { m_removeRows = remove; }
    bool GetTransferStartError();
    void SetTransferStartError(bool value);
    bool SendTransferStart();
    bool SendTransferEnd();
    void SendNotificationToReceiver(const std::wstring& type, const std::wstring& content);
    bool SendTransferStatus(const std::wstring& status);
    void SendTransferInfo(const std::wstring& state, const FileListPtr& files);

    bool TransferStart() override;
    void TransferStatus(CTransferStatus* status) override;
    void TransferCompleted(FileListPtr list) override;
    void TransferCancel(FileListPtr list) override;
    void TransferError(FileListPtr list) override;

protected:
    void Init() override;
    bool CopiesResume() const override { return false; }
    bool SubDirAlways() const override { return true; }
    void MakeKindValues() override;
    std::wstring LogName() const override { return L"CSendUploadThread"; }
    bool WaitsForMft() const override { return false; }

private:
    boost::shared_ptr<CSendTransferInfo> Record() const;
    // One message to the receiver's command URL; the answer body in body.
    bool PostToReceiver(const std::wstring& action, const std::wstring& param, std::string* body);

    std::mutex m_jobLock;
    bool m_transferStartError = false;
    std::atomic<bool> m_cancelledByReceiver{false};
    std::atomic<bool> m_removeRows{true};
    // The start found another user (or nobody) signed in: the run ends without messages.
    std::atomic<bool> m_signInRefused{false};
};
