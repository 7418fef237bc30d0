// The upload a browser page asked for: posts nothing but its per-file reports, answers the
// page's state polls, can be paused and resumed and times out when the page stops polling.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tray/download/CTrayPageState.h"
#include "tray/upload/CUploadThread.h"

class CWebpageTransferInfo;

class CWebpageUploadThread : public CUploadThread, public CTrayPageState {
public:
    CWebpageUploadThread(const boost::shared_ptr<CWebpageTransferInfo>& record, const std::wstring& agentFolder,
                         const std::wstring& databaseFolder);

    void SendEraseTransferThreadEvent() override;
    int GetWebpageTransferState(std::wstring& text) override;
    int GetTransferState() override { return PageState(); }
    bool IsNeedRetryTransfer() override { return m_needRetry; }
    void IsNeedRetryTransfer(bool value) override { m_needRetry = value; }
    bool SetEnableEraseTransferThread(bool consent) override { return ConsentToErase(consent); }

    bool TransferStart() override;
    void TransferCompleted(FileListPtr list) override;
    void TransferCancel(FileListPtr list) override;
    void TransferError(FileListPtr list) override;
    void TransferPause(FileListPtr list);
    void TransferStatus(CTransferStatus* status) override;
    bool TransferErrorConfirm(CTransferError& error) override;
    bool LoadFromFileInfo(FileInfoPtr file) override;

    static std::wstring BuildStoredFileList(const FileListPtr& list, ListKind kind);
    // The speed a poll reports: smoothed against the last reported one when asked.
    static uint64_t SmoothSpeed(uint64_t speed, uint64_t last, bool smooth);

protected:
    void Init() override;
    void MakeKindValues() override;
    bool MakeFileList() override;
    void ExecuteTransferThread(bool waitMft) override;
    void Entry() override;
    void MakeStringTable();

private:
    boost::shared_ptr<CWebpageTransferInfo> Record() const;

    uint64_t m_highWater = 0;  // under m_retryTimeLock
    uint64_t m_lastSpeed = 0;  // polls only (under the manager's map lock)
};
