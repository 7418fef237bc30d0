// The sender job of a person-to-person send: an agent upload that starts only after the
// receiver's side accepted it, and tells the receiver's side, the message server, the
// callback URL and this machine's tray when it starts and ends.
#pragma once

#include <atomic>
#include <string>

#include "agent/jobs/CActivateTransferThread.h"
#include "agent/schedule/CSendJob.h"

class CSendTransferInfo;

class CSendTransferThread : public CSendJob<CActivateTransferThread> {
public:
    explicit CSendTransferThread(const boost::shared_ptr<CSendTransferInfo>& transferInfo);
    ~CSendTransferThread() override;

    void Init() override;
    void MakePropertyData() override;
    void Entry() override;
    bool TransferStart() override;
    void TransferCompleted(FileInfoListPtr fileList) override;
    void TransferCancel(FileInfoListPtr fileList) override;
    void TransferError(FileInfoListPtr fileList) override;
    void PushTermainteEvent() override;

    bool IsCancelledByReceiver() const { return m_cancelByReceiver; }

    void SendNotification(const std::wstring& type, const std::wstring& content);

    // ---- calls to the receiver's side, the message server and the callback URL ----
    bool SendTransferStart();
    bool SendTransferEnd();
    void SendNotificationToReceiver(const std::wstring& type, const std::wstring& content);
    bool SendTransferStatus(const std::wstring& status);
    void SendTransferInfo(const std::wstring& state, FileInfoListPtr fileList);
    // The transfer-state JSON of SendTransferInfo.
    std::wstring MakeTransferInfoJson(const std::wstring& state, FileInfoListPtr fileList);

private:
    // One form post with the fixed client of the send calls (10 s / 30 s, no proxy).
    bool PostSendForm(const std::wstring& url, const std::wstring& action, const std::wstring& param,
                      std::wstring* body);
    // An end the tray's disappearance caused: reported as an error, rows kept.
    void EndAsTrayLost(FileInfoListPtr fileList);

    boost::shared_ptr<CSendTransferInfo> m_sendInfo;
    std::atomic<bool> m_cancelByReceiver;
};
