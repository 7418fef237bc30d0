// What the tray's download and upload jobs share: the job thread and its control (run,
// terminate, join, pause state), the run-end note, the error-confirm flag, the thread
// body's frame and the store access behind the job's write-behind queue. Engine is the
// engine manager the job runs, Record its request record.
//
// The job thread holds a shared reference to its job while Entry runs, so the job manager
// may drop the job while its thread still runs. Lock order: terminate lock -> running lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "tray/server/CTrayTransferJob.h"

class CFileInfo;
class CFileInfoList;
class CFileSlice;
class CMFTTransferInfo;
class CPropertyDataBase;
class CStoreWriteBehind;
class CTransferError;
class CTransferInfoDBManager;
class CTrayPageState;

// Gives the memory pages a finished run or a dropped job freed back to the system: the
// engine's threads free into their own malloc arenas, which keep the pages otherwise
// (tens of MB for a job of many files, more with every job).
struct TrayJobFreedMemory {
    TrayJobFreedMemory() = default;
    TrayJobFreedMemory(const TrayJobFreedMemory&) = delete;
    TrayJobFreedMemory& operator=(const TrayJobFreedMemory&) = delete;
    ~TrayJobFreedMemory() { Release(); }
    static void Release();
};

template <class Engine, class Record>
class CTrayJobThread : public CTrayTransferJob {
public:
    using EngineType = Engine;
    using FileListPtr = boost::shared_ptr<CFileInfoList>;
    using FileInfoPtr = boost::shared_ptr<CFileInfo>;
    using SettingsPtr = std::shared_ptr<CPropertyDataBase>;

    CTrayJobThread(const boost::shared_ptr<Record>& record, const std::wstring& agentFolder,
                   const std::wstring& databaseFolder);
    ~CTrayJobThread() override;
    CTrayJobThread(const CTrayJobThread&) = delete;
    CTrayJobThread& operator=(const CTrayJobThread&) = delete;

    // ---- control (job manager) ----
    bool Run() override;
    void Terminate(bool pause) override;
    void join() override;
    bool IsRunning() override;
    bool ResumeWhenRunEnds() override;
    bool IsPause() override;
    void IsResume(bool resume) override;
    void SendEraseTransferThreadEvent() override;
    bool SetEnableEraseTransferThread(bool) override { return true; }
    bool IsTerminate();
    void SetRunning(bool running);
    // true: takes the error-confirm flag when free (true) or not (false); false clears it.
    bool SetTransferErrorConfirm(bool take);
    boost::shared_ptr<Record> GetTransferInfo() const { return m_record; }
    // The engine's error confirmation: retry until the error's retry count is used up; a
    // confirmation that meets one in progress waits for that one's decision.
    virtual bool TransferErrorConfirm(CTransferError& error);

    // ---- store ----
    bool InsertMftInfoDB(boost::shared_ptr<CMFTTransferInfo> info);
    // The transfer store, once the rows queued so far are written.
    boost::shared_ptr<CTransferInfoDBManager> Store();
    // The web-page kinds' domain row: the page's domain, the request's files.
    void WriteDomainRow();
    // Once the files are listed: the request's files are kept as UTF-8 text for the domain
    // row, and the request's parse goes on without them.
    void KeepDomainFiles();

    // The request's row in the transfer store.
    void InsertTransferInfoDB();

    SettingsPtr GetSettings() const { return m_settings; }
    FileListPtr GetFileList() const { return m_fileList; }

    // ---- the kinds' handlers of the engine's calls ----
    virtual bool TransferStart() = 0;
    virtual void TransferCompleted(FileListPtr list) = 0;
    virtual void TransferCancel(FileListPtr list) = 0;
    virtual void TransferError(FileListPtr list) = 0;
    virtual void FileTransferCompleted(FileInfoPtr file) = 0;
    // Whether the job refused a file of the request: a run the engine completes then ends
    // as an error.
    virtual bool HasRefusedFiles() const { return false; }
    // The engine's store calls: the rows are written behind the engine (see
    // CStoreWriteBehind); they are in the store once the run ends or the job uses Store().
    virtual void QueueFileInfoDB(FileInfoPtr file) = 0;
    virtual void QueueFileSliceDB(FileInfoPtr file, boost::shared_ptr<CFileSlice> slice) = 0;
    virtual void QueueFileSlicesDB(FileInfoPtr file) = 0;

protected:
    // How the last run's engine ended (its end handler), none while it runs.
    enum RunEnd { RUN_END_NONE, RUN_END_COMPLETED, RUN_END_CANCEL, RUN_END_ERROR, RUN_END_PAUSE };

    // The job's own shared reference, held by its thread while Entry runs.
    virtual std::shared_ptr<CTrayTransferJob> Self() = 0;
    virtual void Init();
    virtual void MakePropertyData() = 0;
    virtual bool MakeFileList() = 0;
    // Runs the transfer of a prepared job (the kind's ExecuteTransferThread).
    virtual void RunTransfer() = 0;
    virtual void Entry();
    // A run that ended before its engine ran (no file list, or the engine did not start).
    virtual void ReportSetupFailure() = 0;
    // "<LogName> <LogRunName> Start" and "... End" frame the run in the debug log.
    virtual std::wstring LogName() const = 0;
    virtual std::wstring LogRunName() const = 0;
    // Entry checks the terminate flag after the settings (some kinds skip it).
    virtual bool CheckTerminateAfterSettings() const { return true; }

    boost::shared_ptr<Engine> GetEngine();
    // Wires the engine's calls that every kind handles alike to the job (held weakly: the
    // engine belongs to the job): the start, the run's ends (noted, then handled), the error
    // confirmation, a finished file, the store writes and the MFT reports.
    void InstallJobCallbacks(const boost::shared_ptr<Engine>& engine);
    // The web-page kinds' error confirmation: a refusal goes to the page as "errorSocket"
    // and "stopRetrying"; with skipErrorFile a failing file is skipped.
    bool ConfirmPageError(CTransferError& error, bool skipErrorFile, CTrayPageState& page);
    // Takes the error-confirm flag; false after waiting for the confirmation in progress.
    bool TakeConfirmOrWait();
    // A confirmed retry: counts it (once per retry delay), lets the engine retry once the
    // next round can begin and frees the error-confirm flag.
    void RetryConfirmed(Engine& engine, const CTransferError& error);
    // Runs an engine that has its callbacks and waits for it; the run's rows are in the
    // store afterwards. False when the engine did not start.
    bool RunAndWait(const boost::shared_ptr<Engine>& engine, bool first, bool waitMft);
    void WriteDebug(const std::wstring& text);
    void NoteRunEnd(RunEnd end);
    // The run is over: not running any more; whether a start asked meanwhile to run again.
    bool EndRunTakingResume();
    RunEnd GetRunEnd();
    bool IsEngineStarted();
    std::string TransferId() const;

    // First, so that it goes last: after the job's list, engine and rows.
    TrayJobFreedMemory m_freedMemory;
    boost::thread m_thread;
    SettingsPtr m_settings;
    FileListPtr m_fileList;
    boost::shared_ptr<Engine> m_engine;
    boost::shared_ptr<Record> m_record;
    std::unique_ptr<CStoreWriteBehind> m_storeWrites;
    std::mutex m_runningLock;
    std::mutex m_terminateLock;
    std::mutex m_confirmLock;
    std::condition_variable m_confirmDone;
    int32_t m_retryCounter = 0;
    bool m_errorConfirm = false;
    bool m_running = false;
    bool m_resumeAfterRun = false;  // a start met the run while it ended (m_runningLock)
    bool m_terminate = false;
    std::wstring m_agentFolder;
    std::wstring m_databaseFolder;
    std::mutex m_retryTimeLock;
    boost::posix_time::ptime m_lastRetryTime;
    std::mutex m_runEndLock;
    RunEnd m_runEnd = RUN_END_NONE;
    bool m_engineStarted = false;
    std::mutex m_domainLock;
    bool m_domainFilesKept = false;
    std::string m_domainFiles;
};
