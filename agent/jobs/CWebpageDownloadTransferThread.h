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
#include "agent/jobs/CWebpageJob.h"

class CWebpageDownloadTransferInfo;

class CWebpageDownloadTransferThread
    : public CWebpageJob<CActivateDownloadTransferThread, CWebpageDownloadTransferInfo> {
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
    void MakePropertyData() override;
    bool MakeFileList() override;
    void ExecuteTransferThread() override;
    void FileTransferCompleted(FileInfoPtr file) override;
    bool DuplicateFile(FileInfoListPtr fileList, FileInfoPtr file, bool& resumed, bool& cancel) override;
    // Also ends a wait for the ask-resume answer.
    void Terminate(bool pause) override;

    // The body of a GET of the URL, or empty text.
    std::wstring RecieveDownloadFileInfo(const std::wstring& url);

    // ---- ask-resume answer (the job manager, from /response) ----
    // Keeps the answer when a question is open; an unasked answer is ignored.
    void SetAskResumeResult(const std::wstring& answer) override;
    // Wakes the waiting job; always true.
    bool ConditionNotify() override;
    // Waits for the answer to the open question: true with a fresh answer, false on a
    // stop, the tray process gone or the time-out.
    bool ConditionTimeWait();

    // Tests: the bound of the ask-resume wait and its slice.
    static void SetAskResumeTimeouts(int timeoutMs, int sliceMs);

protected:
    std::wstring FilesJson(const FileInfoListPtr& fileList, eWebpageTransferState state, bool live) override;
    // One file's item of the page's files.
    void PageItem(WValue& item, CDownloadFileInfo& file, eWebpageTransferState state, bool live, WAllocator& allocator);
    // The UTF-8 "files" value that FilesJson's text of an end state gives.
    std::string EndFilesValue(const FileInfoListPtr& fileList, eWebpageTransferState state);
    void PushPageTerminate() override;
    // Complete: the finished files' rows, the files text, the request's rows and the domain
    // row go; another end keeps the domain row and the files text.
    void EndRun(const FileInfoListPtr& fileList, eWebpageTransferState state) override;
    void KeepFilesText(const FileInfoListPtr& fileList, eWebpageTransferState state);

private:
    static int AskTimeoutMs();
    static int AskSliceMs();
    // Asks the user through the tray; the result of the callback.
    bool Ask(const boost::shared_ptr<CDownloadFileInfo>& file, const std::string& resumableId, bool& resumed,
             bool& cancel, const std::wstring& autoName);
    // Opens the question (clears the answer) before it is sent.
    void OpenQuestion();
    void AutoName(const boost::shared_ptr<CDownloadFileInfo>& file, const std::wstring& autoName);

    std::mutex m_duplicateLock;
    std::atomic<bool> m_applyToAll;
    std::atomic<int> m_duplicateDecision;
    std::mutex m_askLock;
    std::condition_variable m_askCondition;
    std::wstring m_askAnswer;  // guarded by m_askLock
    bool m_askOpen;            // guarded by m_askLock
    bool m_askAnswered;        // guarded by m_askLock
    bool m_askStop;            // guarded by m_askLock
    std::atomic<bool> m_cancelQueued;
};

typedef std::shared_ptr<CWebpageDownloadTransferThread> CWebpageDownloadTransferThreadPtr;
