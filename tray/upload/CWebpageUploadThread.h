// The upload a browser page asked for: posts nothing but its per-file reports, answers the
// page's state polls, can be paused and resumed and times out when the page stops polling.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "tray/download/CWebpageDownloadThread.h"
#include "tray/upload/CUploadThread.h"

class CWebpageTransferInfo;

class CWebpageUploadThread : public CUploadThread {
public:
    static constexpr long long POLL_TIMEOUT_SECONDS = 30;
    static constexpr long long POLL_GRACE_SECONDS = 10;

    CWebpageUploadThread(const boost::shared_ptr<CWebpageTransferInfo>& record, const std::wstring& agentFolder,
                         const std::wstring& databaseFolder);

    void SendEraseTransferThreadEvent() override;
    int GetWebpageTransferState(std::wstring& text) override;
    int GetTransferState() override;
    void SetTransferState(int state);
    bool IsNeedRetryTransfer() override { return m_needRetry; }
    void IsNeedRetryTransfer(bool value) override { m_needRetry = value; }
    bool SetEnableEraseTransferThread(bool consent) override;
    void SetStatusId(const std::wstring& id, const std::wstring& code, const std::wstring& customError);
    void SetTransferStatusId(int id);

    bool TransferStart() override;
    void TransferCompleted(FileListPtr list) override;
    void TransferCancel(FileListPtr list) override;
    void TransferError(FileListPtr list) override;
    void TransferPause(FileListPtr list);
    void TransferStatus(CTransferStatus* status) override;
    bool TransferErrorConfirm(CTransferError& error) override;
    bool LoadFromFileInfo(FileInfoPtr file) override;

    enum ListKind { LIST_COMPLETED, LIST_CANCEL, LIST_PAUSE, LIST_ERROR };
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
    void WriteDomainRow();
    void StoreList(ListKind kind, const std::wstring& text);
    std::wstring StoredList(int state);

    std::mutex m_listLock;
    std::wstring m_completedList, m_cancelList, m_pauseList, m_errorList;
    std::mutex m_statusIdLock;
    std::wstring m_resourceCode, m_resourceId, m_customError;
    std::atomic<bool> m_stopRetrying{false};
    std::mutex m_stateLock;
    int m_state = WEBPAGE_TRANSFER_READY;
    uint64_t m_highWater = 0;  // under m_retryTimeLock
    uint64_t m_lastSpeed = 0;  // polls only (under the manager's map lock)
    std::mutex m_timeoutLock;
    bool m_polled = false;
    boost::posix_time::ptime m_lastPollTime;
    boost::posix_time::ptime m_lastStatusTime;
    std::atomic<bool> m_needRetry{false};
    std::atomic<bool> m_timedOut{false};
    std::mutex m_eraseLock;
    bool m_eraseConsent = false;
    bool m_ended = false;
    std::shared_ptr<CStringTable> m_strings;
};
