// The page-visible side of a browser-page job (upload or download): its state, the status
// triple that names the current phase or the last error, the stop-retrying flag, the
// files text kept at each end, the poll time-out and the erase handshake.
//
// Four locks, none taken while another of them is held: the page-state lock (the state),
// the status lock (the triple), the poll lock (polled flag, poll and check times, the
// time-out mark) and the erase lock (the two handshake flags). The files texts are
// written before the state is set under the page-state lock, and read after it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "agent/traylink/CCorvIotTrayManager.h"  // eWebpageTransferState
#include "common/engine/EngineTypes.h"           // eTRANSFER_STATUS_ID

class CFileInfoList;
class CTransferFileInfo;

class CWebpageJobState {
public:
    // Seconds without a poll after which a running page job is cancelled.
    static constexpr int POLL_TIMEOUT_SECONDS = 30;
    // The grace the time-out gives after a stall of the engine's callbacks.
    static constexpr int STALL_GRACE_SECONDS = 10;
    // The time-out in use: POLL_TIMEOUT_SECONDS, or the whole seconds (1 or more) that the
    // CORVANE_PAGE_POLL_TIMEOUT_S environment variable gives (for tests); the stall grace
    // keeps its share of it.
    static int PollTimeoutSeconds();
    static int StallGraceSeconds();

    CWebpageJobState();

    // A new run: Ready, not polled, no final state seen, not ended, retrying, time-out
    // armed again, the triple no longer held; the texts, triple and times stay.
    void Reset();

    eWebpageTransferState GetTransferState() const;
    void SetTransferState(eWebpageTransferState state);
    // Under the page-state lock: sets the state and runs what must happen with it.
    void SetTransferState(eWebpageTransferState state, const std::function<void()>& alongside);
    // "Ready", "Transferring", ...; a value above 5 shows as "Ready".
    static const wchar_t* StateWord(eWebpageTransferState state);
    // The first URL of the list's first file (the key of its speed-check target); empty
    // without a list or files.
    static std::wstring FirstFileUrl(const boost::shared_ptr<CFileInfoList>& fileList);
    // A file's "fileState" word in the files text of a page job in that state; live: while
    // the run goes on.
    static std::wstring FileStateWord(const CTransferFileInfo& file, eWebpageTransferState state, bool live);

    // The job's own triple (a phase, or the error resource, which holds until the next run
    // or the job's next triple).
    void SetStatusId(const std::wstring& resourceId, const std::wstring& resourceCode, const std::wstring& customError);
    void GetStatusId(std::wstring& resourceId, std::wstring& resourceCode, std::wstring& customError) const;
    // The engine's status id by the triple table (4 and unknown ids change nothing, nor does
    // any id while the error resource holds).
    void SetTransferStatusId(eTRANSFER_STATUS_ID id);

    bool IsStopRetrying() const { return m_stopRetrying; }
    void SetStopRetrying(bool stop) { m_stopRetrying = stop; }

    // The files text ({"files":[...]}) of an end state (Complete, Cancel, Pause, Error): its
    // "files" value is kept as the UTF-8 text a poll answer writes, so a poll of a large job
    // neither copies nor parses it again. Text without a "files" member keeps nothing.
    void SetFilesText(eWebpageTransferState state, const std::wstring& text);
    // Keeps files, the UTF-8 text of a "files" value, for an end state.
    void SetFilesValue(eWebpageTransferState state, std::string files);
    // That UTF-8 "files" value, shared with the state; null when none is kept.
    std::shared_ptr<const std::string> GetFilesValue(eWebpageTransferState state) const;

    // ---- the poll ----
    // Start of a poll answer: clears the polled flag.
    void BeginPoll();
    // End of a poll answer: last poll time = now, polled.
    void EndPoll();
    // The engine's status period: whether the page stopped polling (fires once per run);
    // when it fires, logLine receives the DEBUG text to write.
    bool CheckTimeout(const std::wstring& prefix, std::wstring& logLine);

    // ---- the erase handshake ----
    // Job side: the run ended and asked to be erased; true when the page saw the end too.
    bool SetCheckEraseThreadEvent(bool ended);
    // Page side: the page saw a final state; true when the run has ended too.
    bool SetEnableEraseTransferThread(bool saw);
    // Whether the page side has agreed to the erase (a cancel of a paused job does).
    bool IsEraseEnabled();

private:
    mutable std::mutex m_stateLock;
    eWebpageTransferState m_state;
    mutable std::mutex m_statusLock;
    std::wstring m_resourceId;
    std::wstring m_resourceCode;
    std::wstring m_customError;
    bool m_statusHeld;  // the triple is the error resource of this run (status lock)
    std::atomic<bool> m_stopRetrying;
    void KeepFiles(eWebpageTransferState state, std::shared_ptr<const std::string> files);

    mutable std::mutex m_textLock;
    std::shared_ptr<const std::string> m_completedFiles;
    std::shared_ptr<const std::string> m_cancelledFiles;
    std::shared_ptr<const std::string> m_pausedFiles;
    std::shared_ptr<const std::string> m_failedFiles;
    std::mutex m_pollLock;
    boost::posix_time::ptime m_lastPollTime;
    boost::posix_time::ptime m_lastCheckTime;
    bool m_polled;
    bool m_timedOut;
    std::mutex m_eraseLock;
    bool m_pageSawFinal;
    bool m_jobEnded;
};
