// The receiver job of a person-to-person send: a download that starts only when the
// send's receiver is the user signed in at this machine's tray, posts the send's state to
// the message URL and tells the tray when the send starts and ends.
#pragma once

#include <string>

#include "agent/jobs/CActivateDownloadTransferThread.h"
#include "agent/schedule/CSendJob.h"

class CSendDownloadTransferInfo;

class CSendDownloadTransferThread : public CSendJob<CActivateDownloadTransferThread> {
public:
    explicit CSendDownloadTransferThread(const boost::shared_ptr<CSendDownloadTransferInfo>& transferInfo);
    ~CSendDownloadTransferThread() override;

    bool MakeFileList() override;
    void Entry() override;
    bool TransferStart() override;
    void TransferCompleted(FileInfoListPtr fileList) override;
    void TransferCancel(FileInfoListPtr fileList) override;
    void TransferError(FileInfoListPtr fileList) override;
    void PushTermainteEvent() override;

    bool SendTransferStatus(const std::wstring& status);
    void SendNotification(const std::wstring& type, const std::wstring& content);

private:
    boost::shared_ptr<CSendDownloadTransferInfo> m_sendInfo;
};
