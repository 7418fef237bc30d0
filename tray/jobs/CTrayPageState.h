// The page side of a web-page job (download and upload): the page-visible state, the
// status id, the file lists stored when a run ends, the poll time-out and the erase
// handshake, and the parts of the page-state JSON both kinds answer alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "common/core/CorvJson.h"
#include "shared/requests/WebpageTransferState.h"

class CStringTable;
class CTransferFileInfo;

class CTrayPageState {
public:
    // A page that has not polled for this long (whole seconds) cancels the job.
    static constexpr long long POLL_TIMEOUT_SECONDS = 30;
    // After a silence of the engine's status calls the page gets this much more.
    static constexpr long long POLL_GRACE_SECONDS = 10;
    // The stored file list of a run end ("files" items as the page reads them).
    enum ListKind { LIST_COMPLETED, LIST_CANCEL, LIST_PAUSE, LIST_ERROR };

    void SetTransferState(int state);
    // The job's own status id (a phase, or the error resource, which holds until the next
    // run or the job's next status id).
    void SetStatusId(const std::wstring& id, const std::wstring& code, const std::wstring& customError);
    // The engine's status id; none replaces a held error resource.
    void SetTransferStatusId(int id);
    void SetStopRetrying(bool stop) { m_stopRetrying = stop; }

    // A file's word in a running poll, and in a stored list (LIST_PAUSE: a started file
    // is "pause").
    static const wchar_t* RunningFileWord(const CTransferFileInfo& file);
    static const wchar_t* StoredFileWord(const CTransferFileInfo& file, ListKind kind);
    // A completed file's first-completed mark for a stored list of the kind (none in a pause
    // list): taken off the file into first; false when there is none to take.
    static bool TakeFirstCompleted(CTransferFileInfo& file, ListKind kind, bool& first);
    // The last members of a file's entry in a poll or a stored list: the times of a
    // completed file or the error texts of a failed one, then its custom values.
    static void AddFileTail(WValue& item, const CTransferFileInfo& file, WAllocator& a);

protected:
    int PageState();
    // Transferring from now on; then, under the state lock, the kind's write.
    void StartTransferring(const std::function<void()>& write);
    // A new run: Ready, not polled, no retry, time-out, erase consent or held status id.
    void ResetPageState();
    // Keeps files, the UTF-8 text of the list's "files" array, for the end state of kind.
    void StoreList(ListKind kind, std::string files);
    // The kept "files" text of an end state, shared with the state; null when none is kept.
    std::shared_ptr<const std::string> StoredList(int state);
    // The erase handshake (SetEnableEraseTransferThread) and the job's half of it.
    bool ConsentToErase(bool consent);
    void NoteJobEnded();
    // A poll starts: the status calls do not count it until it is answered.
    void BeginPoll();
    // The counters that open a poll's answer.
    struct PollCounters {
        uint64_t transferred = 0;
        uint64_t total = 0;
        uint64_t speed = 0;
        int fileCount = 0;
        int completed = 0;
    };
    static void AddPollCounters(WDocument& document, const std::wstring& controlId, const std::string& transferId,
                                const PollCounters& counters);
    // The poll's answer as UTF-8 text: the document's members, then "files" (the running
    // files given, or the stored files of a final state), then "transferState", "client_ip",
    // the status id and "stopRetrying"; notes the poll's time.
    void FinishPollAnswer(const WDocument& document, int state, const std::string* runningFiles, std::string& out);
    // The engine's status call: a page silent for POLL_TIMEOUT_SECONDS cancels the job
    // (kind, id) and the debug log gets "<logName> CheckTimeout <last poll>\t<now>".
    void CheckPollTimeout(const std::wstring& logName, int kind, const std::string& transferId,
                          const std::function<void(const std::wstring&)>& writeDebug);
    void FillStringTable(const std::wstring& language, const std::wstring& resource);

    std::atomic<bool> m_stopRetrying{false};
    std::atomic<bool> m_needRetry{false};
    // The status time-out cancelled this run (kept when a poll clears the need-retry flag).
    std::atomic<bool> m_timedOut{false};
    std::shared_ptr<CStringTable> m_strings;

private:
    std::mutex m_listLock;  // the four stored file lists
    std::shared_ptr<const std::string> m_completedList;
    std::shared_ptr<const std::string> m_cancelList;
    std::shared_ptr<const std::string> m_pauseList;
    std::shared_ptr<const std::string> m_errorList;
    std::mutex m_statusIdLock;
    std::wstring m_resourceCode;
    std::wstring m_resourceId;
    std::wstring m_customError;
    bool m_statusHeld = false;  // the triple is the error resource of this run
    std::mutex m_stateLock;
    int m_state = WEBPAGE_TRANSFER_READY;
    std::mutex m_timeoutLock;
    bool m_polled = false;
    boost::posix_time::ptime m_lastPollTime;
    boost::posix_time::ptime m_lastStatusTime;
    std::mutex m_eraseLock;
    bool m_eraseConsent = false;
    bool m_ended = false;
};
