// The download a browser page asked for: posts nothing, answers the page's state polls,
// can be paused and resumed, times out when the page stops polling, and asks the user
// about existing targets under the "confirm" rule.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "tray/download/CDownloadThread.h"

class CWebpageDownloadTransferInfo;
class CTransferStatus;

enum eWebpageTransferState : int {
    WEBPAGE_TRANSFER_READY = 0,
    WEBPAGE_TRANSFER_TRANSFERRING = 1,
    WEBPAGE_TRANSFER_COMPLETE = 2,
    WEBPAGE_TRANSFER_CANCEL = 3,
    WEBPAGE_TRANSFER_PAUSE = 4,
    WEBPAGE_TRANSFER_ERROR = 5,
};

class CWebpageDownloadThread : public CDownloadThread {
public:
    // A page that has not polled for this long (whole seconds) cancels the job.
    static constexpr long long POLL_TIMEOUT_SECONDS = 30;
    // After a silence of the engine's status calls the page gets this much more.
    static constexpr long long POLL_GRACE_SECONDS = 10;

    CWebpageDownloadThread(const boost::shared_ptr<CWebpageDownloadTransferInfo>& record,
                           const std::wstring& agentFolder, const std::wstring& databaseFolder);
    ~CWebpageDownloadThread() override;

    void Terminate(bool pause) override;
    void SendEraseTransferThreadEvent() override;

    // ---- page side ----
    int GetWebpageTransferState(std::wstring& text) override;
    int GetTransferState() override;
    void SetTransferState(int state);
    bool IsNeedRetryTransfer() override { return m_needRetry; }
    void IsNeedRetryTransfer(bool value) override { m_needRetry = value; }
    bool SetEnableEraseTransferThread(bool consent) override;
    void SetStatusId(const std::wstring& id, const std::wstring& code, const std::wstring& customError);
    void SetTransferStatusId(int id);
    void TransferStatus(CTransferStatus* status);

    // ---- engine callbacks ----
    bool TransferStart() override;
    void TransferCompleted(FileListPtr list) override;
    void TransferCancel(FileListPtr list) override;
    void TransferError(FileListPtr list) override;
    void TransferPause(FileListPtr list);
    void FileTransferCompleted(FileInfoPtr file) override;
    bool TransferErrorConfirm(CTransferError& error) override;
    bool DuplicateFile(FileListPtr list, FileInfoPtr file, bool& resumed, bool& cancelAll) override;
    bool LoadFromFileInfo(FileInfoPtr file) override;

    // The stored file list of a run end ("files" items as the page reads them).
    enum ListKind { LIST_COMPLETED, LIST_CANCEL, LIST_PAUSE, LIST_ERROR };
    static std::wstring BuildStoredFileList(const FileListPtr& list, ListKind kind, bool clearFirstCompleted);
    // The page's answer to a duplicate-file question, as the dialog gives it.
    bool TreatAnswer(const std::wstring& answer, const boost::shared_ptr<CFileInfo>& file, const std::wstring& partial,
                     const std::wstring& automatic, const std::string& earlier, bool& resumed, bool& cancelAll);

protected:
    void Init() override;
    void MakeKindValues() override;
    bool MakeFileList() override;
    void ExecuteTransferThread() override;
    void Entry() override;
    void ReportSetupFailure() override {}
    void MakeStringTable();
    std::wstring RecieveDownloadFileInfo(const std::wstring& url);

private:
    void WriteDomainRow();
    void StoreList(ListKind kind, const std::wstring& text);
    std::wstring StoredList(int state);
    void ResumeProcedure(const FileInfoPtr& file, const std::string& earlier, const std::wstring& partial,
                         bool& resumed);
    // Ends the current ask-resume wait (Terminate).
    void WakeQuestion();
    boost::shared_ptr<CWebpageDownloadTransferInfo> Record() const;

    std::mutex m_listLock;  // the four stored file lists
    std::wstring m_completedList;
    std::wstring m_cancelList;
    std::wstring m_pauseList;
    std::wstring m_errorList;
    std::mutex m_statusIdLock;
    std::wstring m_resourceCode;
    std::wstring m_resourceId;
    std::wstring m_customError;
    std::atomic<bool> m_stopRetrying{false};
    std::mutex m_stateLock;
    int m_state = WEBPAGE_TRANSFER_READY;
    uint64_t m_highWater = 0;  // under m_retryTimeLock
    std::mutex m_timeoutLock;
    bool m_polled = false;
    boost::posix_time::ptime m_lastPollTime;
    boost::posix_time::ptime m_lastStatusTime;
    std::atomic<bool> m_needRetry{false};
    // The status time-out cancelled this run (kept when a poll clears the need-retry flag).
    std::atomic<bool> m_timedOut{false};
    std::mutex m_duplicateLock;
    bool m_applyToAll = false;
    int m_rememberedAnswer = -1;
    std::mutex m_eraseLock;
    bool m_eraseConsent = false;
    bool m_ended = false;
    std::shared_ptr<CStringTable> m_strings;
    std::mutex m_questionLock;
    std::shared_ptr<std::mutex> m_questionMutex;
    std::shared_ptr<std::condition_variable_any> m_questionCondition;
};
