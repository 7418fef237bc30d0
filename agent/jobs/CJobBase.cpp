#include "agent/jobs/CJobBase.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "agent/core/AgentConstants.h"
#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/JobManagerCalls.h"
#include "agent/jobs/JobClock.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvJson.h"
#include "common/core/FreedMemory.h"
#include "common/engine/CTransferManagerBaseThread.h"
#include "common/engine/EngineThread.h"
#include "common/engine/RetryRound.h"
#include "shared/requests/CTransferInfo.h"

CJobBase::CJobBase(const TransferInfoPtr& transferInfo)
    : m_transferInfo(transferInfo),
      m_trayWatch([this]() { NotExistTray(); }),
      m_running(false),
      m_terminate(false),
      m_pause(false),
      m_confirmBusy(false),
      m_transferError(false),
      m_userPermission(false),
      m_eraseTicket(true),
      m_retryRounds(0)
{
}

CJobBase::~CJobBase()
{
    job_calls::MftCanTerminateTransferThread(GetTransferId(), true);
    m_trayWatch.Stop();
    EnginePtr engine = GetEngine();
    if (engine && IsRunning())
        engine->Terminate(false);
    m_trayWatch.Join();
    // The job thread touches nothing of the job after its erase item.
    engine_thread::DetachIfRunning(m_thread);
    if (m_thread.joinable())
        m_thread.detach();
}

void CJobBase::Init()
{
    {
        std::lock_guard<std::mutex> lock(m_roundTimeLock);
        m_retryRounds = 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_confirmLock);
        m_confirmBusy = false;
    }
    SetRunning(false);
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_terminate = false;
        m_pause = false;
    }
    m_transferError = false;
    m_userPermission = false;
    m_eraseTicket = true;
    {
        std::lock_guard<std::mutex> lock(m_reporterLock);
        m_reporterKept = false;
    }
    m_trayWatch.Reset();
}

bool CJobBase::Run()
{
    // A paused job runs again: its earlier thread has ended (or is ending).
    if (m_thread.joinable() && m_thread.get_id() != boost::this_thread::get_id())
        m_thread.join();
    Init();
    try {
        m_thread = engine_thread::Start([this]() { ThreadBody(); });
    } catch (const boost::thread_resource_error&) {
        return false;
    }
    return true;
}

void CJobBase::ThreadBody()
{
    Entry();
    {
        // A run stopped while its engine ran has stored its last report by now: its reporter
        // may end once that is sent. A report stored since (the cancel of the paused run)
        // keeps it: a late may-end could end the reporter before that report is stored.
        std::lock_guard<std::mutex> lock(m_reporterLock);
        if (IsTerminate() && !m_reporterKept)
            job_calls::MftCanTerminateTransferThread(GetTransferId(), true);
    }
    // The run's engine threads freed into their own arenas, which keep the pages otherwise.
    ReturnFreedMemory();
}

CJobBase::FreedMemoryOnRelease::~FreedMemoryOnRelease() { ReturnFreedMemory(); }

void CJobBase::KeepReporterPastTheRun()
{
    std::lock_guard<std::mutex> lock(m_reporterLock);
    m_reporterKept = true;
}

void CJobBase::join()
{
    if (m_thread.joinable() && m_thread.get_id() != boost::this_thread::get_id())
        m_thread.join();
}

void CJobBase::Terminate(bool pause)
{
    std::lock_guard<std::mutex> state(m_stateLock);
    m_pause = pause;
    m_terminate = true;
    if (m_userPermission) {
        std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
        const int kind = static_cast<int>(m_transferInfo->GetTransferInfoType());
        if (pause)
            tray->TrayTransferPause(kind, GetTransferId());
        else
            tray->TrayTransferCancel(kind, GetTransferId());
    } else {
        EnginePtr engine = GetEngine();
        if (engine && IsRunning()) {
            // The engine stores its pause or cancel report as it ends: may-end follows the
            // run's end (ThreadBody), never a report that is not stored yet.
            engine->Terminate(pause);
            return;
        }
    }
    job_calls::MftCanTerminateTransferThread(GetTransferId(), true);
}

bool CJobBase::IsPause()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_pause;
}

bool CJobBase::IsTerminate() const
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_terminate;
}

bool CJobBase::IsRunning() { return IsRunningMark(); }

bool CJobBase::IsRunningMark() const
{
    std::lock_guard<std::mutex> lock(m_runningLock);
    return m_running;
}

bool CJobBase::ResumeWhenRunEnds()
{
    std::lock_guard<std::mutex> lock(m_runningLock);
    if (!m_running)
        return false;
    m_resumeAfterRun = true;
    return true;
}

bool CJobBase::EndRunTakingResume()
{
    std::lock_guard<std::mutex> lock(m_runningLock);
    m_running = false;
    const bool resume = m_resumeAfterRun;
    m_resumeAfterRun = false;
    return resume;
}

void CJobBase::SetRunning(bool running)
{
    std::lock_guard<std::mutex> lock(m_runningLock);
    m_running = running;
}

bool CJobBase::IsRetryTransfer()
{
    if (m_transferInfo->GetRetryTransferCount() > 0)
        m_transferInfo->IsRetryTransfer(true);
    return m_transferInfo->IsRetryTransfer();
}

void CJobBase::IsResume(bool resume) { m_transferInfo->SetResume(resume); }

bool CJobBase::SetTransferErrorConfirm(bool busy)
{
    std::lock_guard<std::mutex> lock(m_confirmLock);
    if (!busy) {
        m_confirmBusy = false;
        return false;
    }
    if (m_confirmBusy)
        return false;
    m_confirmBusy = true;
    return true;
}

std::string CJobBase::GetTransferId() { return TransferId(); }

std::string CJobBase::TransferId() const { return m_transferInfo ? m_transferInfo->GetTransferId() : std::string(); }

bool CJobBase::CheckUserPermission() { return false; }

void CJobBase::PushRetryTransferEvent() { job_calls::PushRetryTransfer(m_transferInfo); }

void CJobBase::PushEraseTransferThreadEvent() { job_calls::PushEraseTransfer(m_transferInfo); }

void CJobBase::MakePostData()
{
    if (!m_settings)
        return;
    const WValue& postData = m_transferInfo->GetPostData();
    if (!postData.IsObject())
        return;
    for (auto it = postData.MemberBegin(); it != postData.MemberEnd(); ++it)
        m_settings->PushPostData(JsonValueToWideString(it->name, std::wstring()),
                                 JsonValueToWideString(it->value, std::wstring()));
}

void CJobBase::MakeMftExtraData()
{
    if (!m_settings)
        return;
    const WValue& extra = m_transferInfo->GetMftExtraData();
    if (!extra.IsObject())
        return;
    for (auto it = extra.MemberBegin(); it != extra.MemberEnd(); ++it)
        m_settings->PushMFTExtraData(JsonValueToWideString(it->name, std::wstring()),
                                     JsonValueToWideString(it->value, std::wstring()));
}

void CJobBase::MakeNoProxyDomain()
{
    if (!m_settings)
        return;
    const WValue& domains = m_transferInfo->GetNoProxyDomain();
    if (!domains.IsArray())
        return;
    for (auto it = domains.Begin(); it != domains.End(); ++it)
        m_settings->SetNoProxyDomain(JsonValueToString(*it, std::string()));
}

std::vector<std::wstring> CJobBase::GetProxyUrlList(const std::wstring& url)
{
    return CCorvIotTrayManager::Instance()->SendGetProxyUrlList(url);
}

void CJobBase::SendResultReport(const std::wstring& result, const FileInfoListPtr& fileList, bool withFiles)
{
    const std::wstring url = GetCallbackUrl();
    if (url.empty())
        return;
    PostJsonBody(url, MakeTransferResultQuery(result, fileList, withFiles), RESULT_REPORT_TRIES, true);
}

void CJobBase::TransferCancel(FileInfoListPtr fileList)
{
    SendResultReport(L"transferCancel", fileList, true);
    PushTermainteEvent();
}

void CJobBase::TransferError(FileInfoListPtr fileList)
{
    SendResultReport(L"transferError", fileList, true);
    PushTermainteEvent();
    SetTransferErrorMark(true);
}

bool CJobBase::InsertMftInfoDB(boost::shared_ptr<CMFTTransferInfo> info)
{
    return job_calls::MftPushTransferInfo(info);
}

void CJobBase::WaitMftCompleted() { job_calls::MftWaitTransferThread(GetTransferId()); }

void CJobBase::TerminateCheckExistTrayThread() { m_trayWatch.Stop(); }

bool CJobBase::RunCheckExistTrayThread() { return m_trayWatch.Run(); }

void CJobBase::NotExistTray()
{
    m_transferError = true;
    if (TakeEraseTicket())
        PushEraseTransferThreadEvent();
}

bool CJobBase::TakeEraseTicket() { return m_eraseTicket.exchange(false); }

int CJobBase::GetRetryRounds() const
{
    std::lock_guard<std::mutex> lock(m_roundTimeLock);
    return m_retryRounds;
}

void CJobBase::ResetRetryRounds()
{
    std::lock_guard<std::mutex> lock(m_roundTimeLock);
    m_retryRounds = 0;
}

CJobBase::EnginePtr CJobBase::GetEngine() const
{
    std::lock_guard<std::mutex> lock(m_engineLock);
    return m_engine;
}

void CJobBase::SetEngine(const EnginePtr& engine)
{
    std::lock_guard<std::mutex> lock(m_engineLock);
    m_engine = engine;
}

void CJobBase::RunEntry(const wchar_t* job, const wchar_t* run)
{
    const std::wstring name = job;
    SetRunning(true);
    if (IsTerminate()) {
        SetRunning(false);
        PushEraseTransferThreadEvent();
        return;
    }
    if (CheckUserPermission()) {
        HandOverToTray();
        return;
    }
    MakePropertyData();
    WriteDebug(name + L"::Entry start\r\n");
    if (IsTerminate()) {
        SetRunning(false);
    } else if (!MakeFileList()) {
        SetRunning(false);
        WriteDebug(name + L" MakeFileList Failed\r\n");
    } else {
        WriteDebug(name + L" " + run + L" Start\r\n");
        ExecuteTransferThread();
        WriteDebug(name + L" " + run + L" End\r\n");
        SetRunning(false);
        if (IsPause())
            return;
    }
    PushEraseTransferThreadEvent();
}

void CJobBase::HandOverToTray()
{
    SetUserPermission(true);
    const std::string transferId = GetTransferId();
    if (!m_transferInfo->GetMonitorServer().empty())
        job_calls::MftRunTransferThread(transferId, false);
    const int retryCount = m_transferInfo->GetRetryTransferCount();
    const bool retry = m_transferInfo->IsRetryTransfer();
    const std::wstring param = m_transferInfo->GetRequestParamse();
    const int kind = static_cast<int>(m_transferInfo->GetTransferInfoType());
    const bool started = CCorvIotTrayManager::Instance()->TrayTransferStart(kind, transferId, param, retry, retryCount);
    // The job thread ends here: its running mark goes with it.
    SetRunning(false);
    if (!started && CJobTrayWatch::TrayRuns()) {
        // A tray that runs but did not take the transfer would never report it: the job
        // ends as failed now, and the watch is not started.
        m_transferError = true;
        if (TakeEraseTicket())
            PushEraseTransferThreadEvent();
        return;
    }
    RunCheckExistTrayThread();
}

bool CJobBase::ConfirmRetry(CTransferError& error)
{
    if (error.GetRetryCount() < GetRetryRounds() || !error.IsConfirm()) {
        AnswerRetry(false);
        return true;
    }
    if (!SetTransferErrorConfirm(true))
        return false;
    AnswerRetry(true, CountRetryRound(error.GetRetryDelay()));
    SetTransferErrorConfirm(false);
    return true;
}

boost::chrono::microseconds CJobBase::CountRetryRound(int retryDelay)
{
    const boost::posix_time::ptime now = job_clock::Now();
    std::lock_guard<std::mutex> lock(m_roundTimeLock);
    return retry_round::Count(m_lastRoundTime, m_retryRounds, now, retryDelay);
}

void CJobBase::AnswerRetry(bool retry)
{
    EnginePtr engine = GetEngine();
    if (engine)
        engine->SetRetryTransfer(retry);
}

void CJobBase::AnswerRetry(bool retry, boost::chrono::microseconds wait)
{
    EnginePtr engine = GetEngine();
    if (engine)
        engine->SetRetryTransfer(retry, wait);
}

std::unique_ptr<CCorvCURL> CJobBase::MakeReportClient(const std::wstring& url, bool multipart) const
{
    std::unique_ptr<CCorvCURL> client(new CCorvCURL(
        m_settings->GetBrowserInfo(), m_settings->GetConnectTimeoutSecond(), m_settings->GetSocketTimeoutSecond(),
        m_settings->GetUseProxy(), m_settings->GetProxyUserId(), m_settings->GetProxyPassword(), true));
    if (!multipart)
        client->SetMultiForm(false);
    client->SetCharset(m_settings->GetCharset());
    client->SetURL(url);
    client->SetUserAgent(m_settings->GetUserAgent());
    client->SetCookie(m_settings->GetCookie(), m_settings->GetJSessionId());
    client->SetHeader(L"Accept", AGENT_ACCEPT_HEADER);
    client->SetHeader(L"Cache-Control", AGENT_CACHE_CONTROL_HEADER);
    return client;
}

bool CJobBase::PerformReport(CCorvCURL& client)
{
    CResponseData answer("UTF-8", false, nullptr, nullptr);
    answer.SetStatusOnly();  // a report is judged by its status
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    return client.Perform(false, nullptr, nullptr) == 0 && answer.IsResponseOK();
}

bool CJobBase::PostJsonBody(const std::wstring& url, const std::wstring& body, int tries, bool json) const
{
    if (url.empty() || !m_settings)
        return false;
    for (int attempt = 0; attempt < tries; ++attempt) {
        std::unique_ptr<CCorvCURL> client = MakeReportClient(url, false);
        if (json)
            client->SetHeader(L"Content-Type", L"application/json");
        client->SetPostData(std::wstring(), body);
        if (PerformReport(*client))
            return true;
    }
    return false;
}

std::wstring CJobBase::JoinCallbackUrl(const std::wstring& url, const std::wstring& base)
{
    auto absolute = [](const std::wstring& text) {
        return text.compare(0, 7, L"http://") == 0 || text.compare(0, 8, L"https://") == 0;
    };
    if (url.empty() || absolute(url))
        return url;
    if (base.empty() || !absolute(base))
        return url;
    if (base.back() != L'/' && url.front() != L'/')
        return base + L"/" + url;
    return base + url;
}

void CJobBase::WriteDebug(const std::wstring& text) const
{
    if (m_settings)
        CCorvLog(m_settings).Write(LOG_LEVEL_DEBUG, text, LOG_LAYOUT_TIME);
}

void CJobBase::NewRunSettings() { m_settings = CPropertyDataBase::ForJob(CIotConfig::Instance()->GetCorvIotPath()); }

void CJobBase::MakeRequestExtras()
{
    MakePostData();
    MakeMftExtraData();
    MakeNoProxyDomain();
}

void CJobBase::ApplyRetrySettings(const CTransferBaseInfo& request)
{
    m_settings->SetResume(request.GetResume());
    m_settings->SetLimitRate(request.GetLimitRate());
    m_settings->IsHighSpeed(request.IsHighSpeed());
    m_settings->SetCookie(request.GetCookie());
    m_settings->SetRetryTransferCount(request.GetRetryCount());
    m_settings->SetRetryTransferDelay(request.GetRetryDelay());
    m_settings->SetUseProxy(request.IsProxy());
}
