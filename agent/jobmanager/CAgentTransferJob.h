// What the agent's job manager needs of a transfer job. The upload and download job
// bases implement it (their derived jobs replace what they change); the manager builds
// jobs through one factory per job class (CActivateTransferManagerThread::RegisterJobFactory).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/traylink/CCorvIotTrayManager.h"

class CTransferBaseInfo;

class CAgentTransferJob {
public:
    virtual ~CAgentTransferJob() = default;

    // ---- Lifecycle (every job) ----------------------------------------------------------
    // Starts the job's own thread; false when it cannot be started.
    virtual bool Run() = 0;
    // Asks the job to stop (as a pause when true) and returns without waiting.
    virtual void Terminate(bool pause) = 0;
    // Waits for the job's thread whenever it is joinable.
    virtual void join() = 0;
    virtual bool IsPause() = 0;
    virtual bool IsRunning() = 0;
    // A start of a paused job whose run is still ending: true when the job runs again by
    // itself once that run ends, false when it can be run again now.
    virtual bool ResumeWhenRunEnds() { return IsRunning(); }
    // Sets the record's resume flag.
    virtual void IsResume(bool resume) = 0;
    // The job ended in error (its error callback, the tray's error report, the tray vanished).
    virtual bool IsTransferError() = 0;
    // The job is a retry run.
    virtual bool IsRetryTransfer() = 0;
    virtual std::string GetTransferId() = 0;
    // Hands the job's record to the retry scheduler.
    virtual void PushRetryTransferEvent() = 0;
    // Queues EraseTransfer with the job's record on the job manager.
    virtual void PushEraseTransferThreadEvent() = 0;
    // Deletes the job's rows from the transfer store.
    virtual void RemoveTransferInfoDB() = 0;
    // Stops the job's tray-watch thread.
    virtual void TerminateCheckExistTrayThread() {}
    // The job's transfer was handed to the tray program: its own thread no longer
    // transfers, and the tray's erase request may end it while its running mark is set.
    virtual bool IsUserPermission() { return false; }

    // ---- Results of a transfer the tray program ran ---------------------------------------
    virtual void TrayTransferCompleted(const std::wstring& message) { (void)message; }
    virtual void TrayTransferCancel(const std::wstring& message) { (void)message; }
    // Sets the transfer-error mark (page jobs: the page state Error).
    virtual void TrayTransferError(const std::wstring& message) { (void)message; }

    // ---- Browser-page jobs ----------------------------------------------------------------
    virtual eWebpageTransferState GetTransferState() { return WEBPAGE_TRANSFER_READY; }
    // Writes the page's state document (UTF-8) and gives the state read at its start.
    virtual eWebpageTransferState GetWebpageTransferState(std::string& text)
    {
        (void)text;
        return GetTransferState();
    }
    // Records the job's cancellation for the MFT reporter.
    virtual void CreateTransferCancelMftInfo() {}
    // The two halves of the erase handshake: each records its half (the page saw a final
    // state; the job's erase item was handled) and gives true when both are recorded.
    virtual bool SetEnableEraseTransferThread(bool pageSawFinal) { return pageSawFinal; }
    virtual bool SetCheckEraseThreadEvent(bool jobEnded) { return jobEnded; }
    // Page download: the ask-resume answer and the wake-up of its wait.
    virtual void SetAskResumeResult(const std::wstring& answer) { (void)answer; }
    virtual bool ConditionNotify() { return true; }

    // ---- Daily-backup jobs: the start request to run after this job -----------------------
    virtual boost::shared_ptr<CTransferBaseInfo> GetRestartTransferInfo() { return {}; }
    virtual void SetRestartTransferInfo(const boost::shared_ptr<CTransferBaseInfo>& record) { (void)record; }

    // ---- Folder-monitoring jobs: a further batch of changed files -------------------------
    virtual void PushDirectoryMonitoringTransferInfo(const boost::shared_ptr<CTransferBaseInfo>& record)
    {
        (void)record;
    }

    // ---- Send jobs: whether cancelling deletes their stored rows --------------------------
    virtual void IsRemoveTransferInfoDB(bool remove) { (void)remove; }
};

typedef std::shared_ptr<CAgentTransferJob> CAgentTransferJobPtr;

// The job classes the manager holds, one map each.
enum eAgentJobClass : int {
    AGENT_JOB_UPLOAD = 0,            // CActivateTransferThread (CTransferInfo)
    AGENT_JOB_DOWNLOAD,              // CActivateDownloadTransferThread (CTransferDownloadInfo)
    AGENT_JOB_SCHEDULE_UPLOAD,       // CScheduleTransferThread (CScheduleTransferInfo)
    AGENT_JOB_SCHEDULE_DOWNLOAD,     // CScheduleDownloadTransferThread (CScheduleDownloadTransferInfo)
    AGENT_JOB_DIRECTORY_MONITORING,  // CDirectorMonitoringTransferThread (CDirectoryMonitoringTransferInfo)
    AGENT_JOB_SEND,                  // CSendTransferThread (CSendTransferInfo)
    AGENT_JOB_SEND_DOWNLOAD,         // CSendDownloadTransferThread (CSendDownloadTransferInfo)
    AGENT_JOB_WEBPAGE_UPLOAD,        // CWebpageUploadTransferThread (CWebpageTransferInfo)
    AGENT_JOB_WEBPAGE_DOWNLOAD,      // CWebpageDownloadTransferThread (CWebpageDownloadTransferInfo)
    AGENT_JOB_DAILY_BACKUP,          // CDailyBackupTransferThread (CDailyBackupTransferInfo)
    AGENT_JOB_RESTORE,               // CRestoreTransferThread (CRestoreTransferInfo)
    AGENT_JOB_CLASS_COUNT
};

// Builds the job of one class for its record (the record's class is the one the class
// takes); an empty handle when the record does not fit or the class is not built in.
using AgentJobFactory = std::function<CAgentTransferJobPtr(const boost::shared_ptr<CTransferBaseInfo>& record)>;
