// What the agent's upload and download job bases share: the job thread and its marks, the
// engine of the current run, the retry rounds of error confirmations, the tray watch and
// hand-over, the MFT hand-over and the HTTP client of the job's reports.
//
// Marks: running, terminate with pause, and confirmation busy each sit behind their own
// lock; the transfer-error and hand-over marks are atomics. Terminate holds the state lock
// while it takes the running lock; nothing takes them the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/chrono/duration.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "agent/jobmanager/CAgentTransferJob.h"
#include "agent/jobs/CJobTrayWatch.h"
#include "common/engine/EngineTypes.h"

class CCorvCURL;
class CFileInfoList;
class CMFTTransferInfo;
class CTransferBaseInfo;
class CTransferError;
class CTransferInfo;
class CTransferManagerBaseThread;

class CJobBase : public CAgentTransferJob {
public:
    typedef boost::shared_ptr<CTransferInfo> TransferInfoPtr;
    typedef boost::shared_ptr<CTransferManagerBaseThread> EnginePtr;
    typedef boost::shared_ptr<CFileInfoList> FileInfoListPtr;

    // Tries of a result report.
    static constexpr int RESULT_REPORT_TRIES = 5;

    explicit CJobBase(const TransferInfoPtr& transferInfo);
    ~CJobBase() override;
    CJobBase(const CJobBase&) = delete;
    CJobBase& operator=(const CJobBase&) = delete;

    // Init, then the job thread (64 KiB stack) on Entry; false when it cannot start. A
    // thread of an earlier run (a paused job) is joined first.
    bool Run() override;
    // Waits for the job thread whenever it is joinable.
    void join() override;
    // Sets the pause and terminate marks; has the tray program pause or cancel a
    // handed-over transfer, else stops the engine while the job runs; lets the transfer's
    // MFT reporter end. Returns without waiting.
    void Terminate(bool pause) override;

    bool IsPause() override;
    bool IsTerminate() const;
    bool IsRunning() override;
    bool IsRunningMark() const;
    void SetRunning(bool running);
    // A start of a paused job whose run is still ending: kept for the run's end (true), or
    // false when the run has ended and the job can run again now.
    bool ResumeWhenRunEnds() override;
    // Marks the run ended; true when a start came meanwhile (it is taken).
    bool EndRunTakingResume();
    bool IsTransferError() override { return m_transferError; }
    bool IsUserPermission() override { return m_userPermission; }
    // Marks the request as a retry when its retry count is above 0; gives the request's
    // retry flag.
    bool IsRetryTransfer() override;
    void IsResume(bool resume) override;
    // true: takes the confirmation-busy mark (true when it was free); false: clears it.
    bool SetTransferErrorConfirm(bool busy);
    std::string GetTransferId() override;
    std::string TransferId() const;
    TransferInfoPtr GetTransferInfo() const { return m_transferInfo; }

    // ---- what both job bases do alike ----
    // Whether the tray program runs the transfer (never, unless a derived job says so).
    virtual bool CheckUserPermission();
    void PushRetryTransferEvent() override;
    void PushEraseTransferThreadEvent() override;
    // The run's steps: the job's settings, its file list, the engine's run.
    virtual void MakePropertyData() = 0;
    virtual bool MakeFileList() = 0;
    virtual void ExecuteTransferThread() = 0;
    // The request's "postData" members, MFT extra data and no-proxy domains into the settings.
    virtual void MakePostData();
    virtual void MakeMftExtraData();
    virtual void MakeNoProxyDomain();
    virtual std::vector<std::wstring> GetProxyUrlList(const std::wstring& url);
    // The end reports of a cancelled and a failed transfer, then the terminate item.
    virtual void TransferCancel(FileInfoListPtr fileList);
    virtual void TransferError(FileInfoListPtr fileList);
    virtual void PushTermainteEvent() = 0;
    // The callback URL of the result reports (a relative one joined to the base's host.conf URL).
    virtual std::wstring GetCallbackUrl() = 0;
    virtual std::wstring MakeTransferResultQuery(const std::wstring& result, FileInfoListPtr fileList,
                                                 bool withFiles) = 0;

    virtual bool InsertMftInfoDB(boost::shared_ptr<CMFTTransferInfo> info);
    void WaitMftCompleted();
    // For a report stored after the run (the cancel of a paused job), on another thread
    // than the job's: from now on the run's end no longer lets the reporter end, the job's
    // end does.
    void KeepReporterPastTheRun();

    // ---- tray watch and the tray program's results ----
    void TerminateCheckExistTrayThread() override;
    bool RunCheckExistTrayThread();
    // The reaction to a vanished tray program: the transfer-error mark, then the erase item.
    virtual void NotExistTray();
    void TrayTransferCompleted(const std::wstring& message) override { (void)message; }
    void TrayTransferCancel(const std::wstring& message) override { (void)message; }
    void TrayTransferError(const std::wstring& message) override
    {
        (void)message;
        m_transferError = true;
    }

    // Joins a relative callback URL to the base ("http://" or "https://" bases only).
    static std::wstring JoinCallbackUrl(const std::wstring& url, const std::wstring& base);

    // Retry rounds counted so far, and their start-over (the page poll after bytes moved).
    int GetRetryRounds() const;
    void ResetRetryRounds();

protected:
    virtual void Init();
    virtual void Entry() = 0;

    // The engine of the current run (empty before the first run); replaced under a lock so
    // that a reader always holds a live engine.
    EnginePtr GetEngine() const;
    void SetEngine(const EnginePtr& engine);

    // Entry of the job bases: hand-over to the tray, or settings, file list and the engine's
    // run; the erase item unless paused. job and run name the DEBUG lines of the run.
    void RunEntry(const wchar_t* job, const wchar_t* run);

    // The hand-over of Entry: the tray program runs the transfer, the job watches it. A
    // failed hand-over while a tray process runs ends the job as failed at once.
    void HandOverToTray();

    // The base rule of an error confirmation: refuse (answer false) when the error's retry
    // count is below the rounds counted or it is not confirmable; else count a round and
    // answer true, the retry sent once the next round can begin. While another
    // confirmation decides, gives false without answering, so the engine waits for that
    // decision.
    bool ConfirmRetry(CTransferError& error);
    // Counts a round when more whole seconds than retryDelay have passed since the last;
    // gives how long a retry confirmed now waits (until the next round can begin).
    boost::chrono::microseconds CountRetryRound(int retryDelay);
    // Answers the engine's waiting sessions; a retry waits `wait` before it is sent.
    void AnswerRetry(bool retry);
    void AnswerRetry(bool retry, boost::chrono::microseconds wait);

    // A report client from the job's settings: charset, user agent, cookie and the
    // "Accept" and "Cache-Control" headers; url-encoded unless multipart.
    std::unique_ptr<CCorvCURL> MakeReportClient(const std::wstring& url, bool multipart) const;
    // One POST of the form already set on client; true on a 2xx answer.
    static bool PerformReport(CCorvCURL& client);
    // Posts a JSON body as the nameless field to url: up to `tries` tries, with the
    // "Content-Type: application/json" header when json is true. True on success.
    bool PostJsonBody(const std::wstring& url, const std::wstring& body, int tries, bool json) const;
    // Sends the result report (up to 5 tries) to the callback URL, when there is one.
    void SendResultReport(const std::wstring& result, const FileInfoListPtr& fileList, bool withFiles);

    // A fresh settings record for a run, read from the settings file: the last run's engine
    // and MFT thread may still read the one they were given, which therefore never changes
    // once shared.
    void NewRunSettings();
    // The request's post data, MFT extra data and no-proxy domains in the settings.
    void MakeRequestExtras();
    // The request's resume, rate limit, speed mode, cookie, retry and proxy settings.
    void ApplyRetrySettings(const CTransferBaseInfo& request);

    void WriteDebug(const std::wstring& text) const;
    void SetTransferErrorMark(bool error) { m_transferError = error; }
    void SetUserPermission(bool handedOver) { m_userPermission = handedOver; }
    // At most one erase item per run from the tray watch or a failed hand-over.
    bool TakeEraseTicket();

    // Declared first, so released last: what the job held goes back to the system with it.
    struct FreedMemoryOnRelease {
        FreedMemoryOnRelease() = default;
        FreedMemoryOnRelease(const FreedMemoryOnRelease&) = delete;
        FreedMemoryOnRelease& operator=(const FreedMemoryOnRelease&) = delete;
        ~FreedMemoryOnRelease();
    } m_freedMemory;
    CPropertyDataBasePtr m_settings;
    TransferInfoPtr m_transferInfo;
    CJobTrayWatch m_trayWatch;

private:
    void ThreadBody();

    boost::thread m_thread;
    std::mutex m_reporterLock;
    bool m_reporterKept = false;  // guarded by m_reporterLock
    mutable std::mutex m_engineLock;
    EnginePtr m_engine;
    mutable std::mutex m_runningLock;
    mutable std::mutex m_stateLock;
    std::mutex m_confirmLock;
    bool m_running;
    bool m_resumeAfterRun = false;
    bool m_terminate;
    bool m_pause;
    bool m_confirmBusy;
    std::atomic<bool> m_transferError;
    std::atomic<bool> m_userPermission;
    std::atomic<bool> m_eraseTicket;
    mutable std::mutex m_roundTimeLock;
    int32_t m_retryRounds;
    boost::posix_time::ptime m_lastRoundTime;
};
