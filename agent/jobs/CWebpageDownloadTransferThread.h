// The agent's job for one download that a browser page started on /webpage ("download"
// or "immediateOpen"). It runs the download engine like the download base but reports to
// the page: a page-visible state that the page polls, the page's domain row while the
// download can be resumed, the poll time-out, the erase handshake, the tray program
// opening completed files, and the ask-resume question for a target that exists.
//
// The ask-resume wait: the question is marked open before it is sent, so an answer that
// arrives early is kept; only an answer to the open question is taken; the wait ends with
// the answer, a stop of the job, the tray process gone or ASK_RESUME_TIMEOUT_MS. Without a
// usable answer the file takes the automatic name and the existing file stays.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/jobs/CActivateDownloadTransferThread.h"
#include "agent/jobs/CWebpageJobState.h"

class CStringTable;
class CTransferStatus;
class CWebpageDownloadTransferInfo;

class CWebpageDownloadTransferThread : public CActivateDownloadTransferThread {
public:
    // Answer codes of the ask-resume dialog.
    static constexpr int ANSWER_OVERWRITE = 101;
    static constexpr int ANSWER_RESUME = 102;
    static constexpr int ANSWER_SAVE_AS = 103;
    static constexpr int ANSWER_AUTO_NAME = 104;
    static constexpr int ANSWER_SKIP = 105;
    static constexpr int ANSWER_CANCEL = 5101;
    // Bound of one question's wait, and the slice after which the tray process is checked.
    static constexpr int ASK_RESUME_TIMEOUT_MS = 30 * 60 * 1000;
    static constexpr int ASK_RESUME_SLICE_MS = 5000;

    explicit CWebpageDownloadTransferThread(const boost::shared_ptr<CWebpageDownloadTransferInfo>& transferInfo);
    ~CWebpageDownloadTransferThread() override;

    void Init() override;
    bool LoadFromFileInfo(FileInfoPtr file) override;
    bool CheckUserPermission() override;
    void MakePropertyData() override;
    bool MakeFileList() override;
    void ExecuteTransferThread() override;
    void Entry() override;
    bool TransferStart() override;
    void TransferCompleted(FileInfoListPtr fileList) override;
    void TransferCancel(FileInfoListPtr fileList) override;
    void TransferError(FileInfoListPtr fileList) override;
    void TransferPause(FileInfoListPtr fileList);
    void FileTransferCompleted(FileInfoPtr file) override;
    bool TransferErrorConfirm(CTransferError& error) override;
    bool DuplicateFile(FileInfoListPtr fileList, FileInfoPtr file, bool& resumed, bool& cancel) override;
    // Also ends a wait for the ask-resume answer.
    void Terminate(bool pause) override;

    void MakeStringTable();
    // The body of a GET of the URL, or empty text.
    std::wstring RecieveDownloadFileInfo(const std::wstring& url);
    void CreateTransferCancelMftInfo() override;
    void TrayTransferCompleted(const std::wstring& message) override;
    void TrayTransferCancel(const std::wstring& message) override;
    void TrayTransferError(const std::wstring& message) override;

    // ---- ask-resume answer (the job manager, from /response) ----
    // Keeps the answer when a question is open; an unasked answer is ignored.
    void SetAskResumeResult(const std::wstring& answer) override;
    // Wakes the waiting job; always true.
    bool ConditionNotify() override;
    // Waits for the answer to the open question: true with a fresh answer, false on a
    // stop, the tray process gone or the time-out.
    bool ConditionTimeWait();

    // ---- page state ----
    eWebpageTransferState GetTransferState() override { return m_page.GetTransferState(); }
    void SetTransferState(eWebpageTransferState state) { m_page.SetTransferState(state); }
    void SetStatusId(const std::wstring& id, const std::wstring& code, const std::wstring& customError)
    {
        m_page.SetStatusId(id, code, customError);
    }
    void SetTransferStatusId(eTRANSFER_STATUS_ID id) { m_page.SetTransferStatusId(id); }
    eWebpageTransferState GetWebpageTransferState(std::string& text) override;
    void CheckTimeout(CTransferStatus* status);
    bool SetCheckEraseThreadEvent(bool ended) override { return m_page.SetCheckEraseThreadEvent(ended); }
    bool SetEnableEraseTransferThread(bool saw) override { return m_page.SetEnableEraseTransferThread(saw); }

    // Tests: the bound of the ask-resume wait and its slice.
    static void SetAskResumeTimeouts(int timeoutMs, int sliceMs);

protected:
    CWebpageJobState m_page;
    std::wstring FilesJson(const FileInfoListPtr& fileList, eWebpageTransferState state, bool live);
    void KeepFilesText(const FileInfoListPtr& fileList, eWebpageTransferState state);

private:
    static int AskTimeoutMs();
    static int AskSliceMs();
    void RecordDomainRow();
    // Asks the user through the tray; the result of the callback.
    bool Ask(const boost::shared_ptr<CDownloadFileInfo>& file, const std::string& resumableId, bool& resumed,
             bool& cancel, const std::wstring& autoName);
    // Opens the question (clears the answer) before it is sent.
    void OpenQuestion();
    void AutoName(const boost::shared_ptr<CDownloadFileInfo>& file, const std::wstring& autoName);

    boost::shared_ptr<CWebpageDownloadTransferInfo> m_webpageInfo;
    std::mutex m_pollLock;         // polls of one job may run at once
    uint64_t m_lastTransferBytes;  // guarded by m_pollLock
    std::mutex m_duplicateLock;
    std::atomic<bool> m_applyToAll;
    std::atomic<int> m_duplicateDecision;
    std::mutex m_askLock;
    std::condition_variable m_askCondition;
    std::wstring m_askAnswer;   // guarded by m_askLock
    bool m_askOpen;             // guarded by m_askLock
    bool m_askAnswered;         // guarded by m_askLock
    bool m_askStop;             // guarded by m_askLock
    std::atomic<bool> m_cancelQueued;
    std::shared_ptr<CStringTable> m_stringTable;
};

typedef std::shared_ptr<CWebpageDownloadTransferThread> CWebpageDownloadTransferThreadPtr;
