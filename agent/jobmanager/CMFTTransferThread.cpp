#include "agent/jobmanager/CMFTTransferThread.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include <sys/stat.h>
#include <time.h>

#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/CMFTManager.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"
#include "common/engine/EngineThread.h"

namespace {

constexpr int STOP_ENTRY_COUNT = 128;

std::shared_ptr<CMFTManager> Manager() { return CMFTManager::Existing(); }

bool IsFinalStatus(eMFTTRANSFER_ACTION action) { return action == 13 || action == 14 || action == 15; }

int64_t Nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1000000000LL + time.tv_nsec; }

// The agent's own settings as "property.conf" holds them now. The file is parsed again
// whenever it differs (file, size, times) from the one parsed last, and always while it
// changed less than a second before that parse (file times are coarse).
std::shared_ptr<CPropertyDataBase> CurrentAgentSettings()
{
    struct Cached {
        std::string path;
        bool found = false;
        struct stat status {};
        int64_t parsedAt = 0;
        std::shared_ptr<CPropertyDataBase> settings;
    };
    static std::mutex mutex;
    static Cached cached;

    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    const std::string folder = config ? config->GetCorvIotPath() : std::string();
    const std::string path = config ? CPropertyDataBase::FilePath(folder) : std::string();
    struct stat status {};
    const bool found = config && ::stat(path.c_str(), &status) == 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::lock_guard<std::mutex> lock(mutex);
    const bool same = cached.settings && cached.path == path && cached.found == found &&
                      (!found || (cached.status.st_dev == status.st_dev && cached.status.st_ino == status.st_ino &&
                                  cached.status.st_size == status.st_size &&
                                  Nanoseconds(cached.status.st_mtim) == Nanoseconds(status.st_mtim) &&
                                  Nanoseconds(cached.status.st_ctim) == Nanoseconds(status.st_ctim) &&
                                  std::max(Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim)) <
                                      cached.parsedAt - 1000000000LL));
    if (same)
        return cached.settings;
    std::shared_ptr<CPropertyDataBase> settings =
        config ? CPropertyDataBase::ForJob(folder) : std::make_shared<CPropertyDataBase>();
    cached.path = path;
    cached.found = found;
    cached.status = status;
    cached.parsedAt = Nanoseconds(now);
    cached.settings = settings;
    return settings;
}

}  // namespace

CMFTTransferThread::CMFTTransferThread(std::string transferId) : m_transferId(std::move(transferId)) {}

CMFTTransferThread::~CMFTTransferThread()
{
    // The loader holds its object while it runs, so only the loader itself can be here
    // with its thread still going; senders have all been joined by then.
    if (m_loader && m_loader->joinable()) {
        if (m_loader->get_id() == boost::this_thread::get_id())
            m_loader->detach();
        else
            m_loader->join();
    }
}

// ---- Flags ----------------------------------------------------------------------------------

bool CMFTTransferThread::IsTerminate()
{
    std::shared_lock<std::shared_mutex> guard(m_terminateLock);
    return m_terminate;
}

void CMFTTransferThread::IsTerminate(bool terminate)
{
    {
        std::unique_lock<std::shared_mutex> guard(m_terminateLock);
        m_terminate = terminate;
        if (!terminate)
            return;
        m_queue.PushEmptyMftInfo(STOP_ENTRY_COUNT);
        WakeLoader();
    }
    // Pausing senders read the flag under the pause mutex: notified outside the flag's lock.
    std::lock_guard<std::mutex> pause(m_pauseMutex);
    m_pauseCondition.notify_all();
}

bool CMFTTransferThread::IsCanTerminate()
{
    std::lock_guard<std::mutex> guard(m_canTerminateMutex);
    return m_canTerminate;
}

void CMFTTransferThread::IsCanTerminate(bool canTerminate)
{
    std::lock_guard<std::mutex> guard(m_canTerminateMutex);
    m_canTerminate = canTerminate;
    if (!canTerminate) {
        m_finalEndsReporting = false;
        return;
    }
    std::shared_ptr<CMFTManager> manager = Manager();
    if (m_queue.GetIdxCount() == 0 && manager && manager->GetMftInfoCount(m_transferId, "") == 0 &&
        GetTransferThreadCount() == 0) {
        IsTerminate(true);
        // A final status went out before may-end was set: the reporting is over.
        if (m_finalStatusDelivered)
            manager->RemovePropertyData(m_transferId);
    }
}

bool CMFTTransferThread::IsRunning()
{
    std::lock_guard<std::mutex> guard(m_runningMutex);
    return m_running;
}

void CMFTTransferThread::IsRunning(bool running)
{
    std::lock_guard<std::mutex> guard(m_runningMutex);
    m_running = running;
}

bool CMFTTransferThread::IsMFTTransferError()
{
    std::lock_guard<std::mutex> guard(m_errorMutex);
    return m_error;
}

void CMFTTransferThread::IsMFTTransferError(bool error)
{
    std::lock_guard<std::mutex> guard(m_errorMutex);
    m_error = error;
}

bool CMFTTransferThread::IsSendStartTransfer()
{
    std::shared_lock<std::shared_mutex> guard(m_sendStartLock);
    return m_sendStartTransfer;
}

void CMFTTransferThread::IsSendStartTransfer(bool sent)
{
    {
        std::unique_lock<std::shared_mutex> guard(m_sendStartLock);
        m_sendStartTransfer = sent;
    }
    if (!sent)
        return;
    // Rows held back by the start gate go on at once.
    std::lock_guard<std::mutex> pause(m_pauseMutex);
    m_pauseCondition.notify_all();
}

std::size_t CMFTTransferThread::GetTransferThreadCount()
{
    std::lock_guard<std::mutex> guard(m_senderMapMutex);
    return m_senders.size();
}

bool CMFTTransferThread::IsLoaderFinished() { return m_loaderFinished; }

// ---- Run and join ---------------------------------------------------------------------------

void CMFTTransferThread::DropStopEntries()
{
    std::vector<CMFTInfoPtr> rows;
    const int queued = m_queue.Count();
    for (int i = 0; i < queued; ++i) {
        CMFTInfoPtr entry;
        if (!m_queue.Pop(entry, 0))
            break;
        if (entry)
            rows.push_back(entry);
    }
    // Back at the head, in their order.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        m_queue.PushFront(*row);
}

bool CMFTTransferThread::Run()
{
    std::lock_guard<std::mutex> guard(m_senderMapMutex);
    IsMFTTransferError(false);
    IsTerminate(false);
    IsRunning(true);
    DropStopEntries();
    if (m_loader && !m_loaderFinished)
        return true;
    if (m_loader) {
        // The earlier loader has ended; a new one takes over.
        if (m_loader->joinable())
            m_loader->join();
        m_loader.reset();
        m_loaderFinished = false;
    }
    WakeLoader();  // the first round loads at once
    try {
        std::weak_ptr<CMFTTransferThread> weak = weak_from_this();
        m_loader = std::make_shared<boost::thread>(engine_thread::Start([weak] {
            if (std::shared_ptr<CMFTTransferThread> self = weak.lock())
                self->EntryLoadMftInfo();
        }));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void CMFTTransferThread::join()
{
    std::shared_ptr<boost::thread> loader;
    {
        std::lock_guard<std::mutex> guard(m_senderMapMutex);
        loader = m_loader;
    }
    if (!loader)
        return;
    if (loader->get_id() == boost::this_thread::get_id())
        throw boost::thread_resource_error(static_cast<int>(std::errc::resource_deadlock_would_occur),
                                           "a report loader cannot join itself");
    if (loader->joinable())
        loader->join();
}

// ---- Loader ---------------------------------------------------------------------------------

void CMFTTransferThread::JoinFinishedSenders()
{
    std::vector<std::shared_ptr<boost::thread>> finished;
    {
        std::lock_guard<std::mutex> guard(m_senderMapMutex);
        finished.swap(m_finishedSenders);
    }
    for (const std::shared_ptr<boost::thread>& sender : finished) {
        if (sender->joinable())
            sender->join();
    }
}

void CMFTTransferThread::EntryLoadMftInfo()
{
    std::vector<std::shared_ptr<boost::thread>> finished;
    while (true) {
        {
            std::unique_lock<std::mutex> wake(m_wakeMutex, std::try_to_lock);
            if (wake.owns_lock()) {
                m_wakeCondition.wait_for(wake, std::chrono::milliseconds(LOADER_ROUND_MS),
                                         [this] { return m_wakePending; });
                m_wakePending = false;
            }
        }
        m_loadRequested = false;
        JoinFinishedSenders();
        {
            std::lock_guard<std::mutex> guard(m_senderMapMutex);
            if (m_senders.empty() && IsTerminate()) {
                // Decided under the sender-map lock, so that Run sees either a live loader
                // or a finished one.
                m_loaderFinished = true;
                IsRunning(false);
                finished.swap(m_finishedSenders);
                break;
            }
        }
        std::shared_ptr<CMFTManager> manager = Manager();
        if (!manager)
            continue;
        try {
            const int freePlaces = MAX_LOADED_ROWS - m_queue.GetIdxCount();
            if (freePlaces >= MIN_FREE_TO_LOAD) {
                for (const CMFTInfoPtr& row : manager->GetMftInfo(m_transferId, m_queue.GetIdxToString(), freePlaces))
                    m_queue.Push(row);
            }
            if (IsTerminate())
                continue;
            // Drained with may-end set: the reporting is over, also with idle senders.
            if (EndIfDrained())
                continue;
            if (m_queue.Count() > 0)
                RunTransferThread();
        } catch (const std::exception& error) {
            CCorvLog errorLog;
            errorLog.Write(LOG_LEVEL_ERROR, std::string("CMFTTransferThread: ") + error.what() + "\r\n",
                           LOG_LAYOUT_TIME);
        }
    }
    for (const std::shared_ptr<boost::thread>& sender : finished) {
        if (sender->joinable())
            sender->join();
    }
    if (std::shared_ptr<CMFTManager> manager = Manager())
        manager->EraseMftTransferThread(m_transferId);
}

bool CMFTTransferThread::RunTransferThread()
{
    std::lock_guard<std::mutex> guard(m_senderMapMutex);
    const std::size_t wanted = static_cast<std::size_t>(std::min(m_queue.Count(), MAX_SENDERS));
    while (m_senders.size() < wanted) {
        const std::string key = CreateUUIDString();
        if (m_senders.count(key))
            continue;
        try {
            m_senders[key] = std::make_shared<boost::thread>(engine_thread::Start([this, key] { EntryTransfer(key); }));
        } catch (const std::exception&) {
            m_senders.erase(key);
            return false;
        }
    }
    return true;
}

// ---- Senders --------------------------------------------------------------------------------

bool CMFTTransferThread::TryLeave(const std::string& key)
{
    std::unique_lock<std::mutex> guard(m_senderMapMutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        m_queue.PushEmptyMftInfo(1);
        return false;
    }
    auto found = m_senders.find(key);
    if (found != m_senders.end()) {
        m_finishedSenders.push_back(found->second);
        m_senders.erase(found);
    }
    // The loader ends as soon as the last sender has left.
    if (m_senders.empty())
        WakeLoader();
    return true;
}

void CMFTTransferThread::Pause()
{
    std::unique_lock<std::mutex> pause(m_pauseMutex);
    m_pauseCondition.wait_for(pause, std::chrono::milliseconds(REQUEUE_PAUSE_MS), [this] { return IsTerminate(); });
}

void CMFTTransferThread::WaitForStartRow()
{
    std::unique_lock<std::mutex> pause(m_pauseMutex);
    m_pauseCondition.wait_for(pause, std::chrono::milliseconds(START_GATE_WAIT_MS),
                              [this] { return IsTerminate() || IsSendStartTransfer(); });
}

void CMFTTransferThread::WakeLoader()
{
    std::lock_guard<std::mutex> wake(m_wakeMutex);
    m_wakePending = true;
    m_wakeCondition.notify_one();
}

uint64_t CMFTTransferThread::Deliveries()
{
    std::lock_guard<std::mutex> pause(m_pauseMutex);
    return m_deliveries;
}

void CMFTTransferThread::CountDelivery()
{
    std::lock_guard<std::mutex> pause(m_pauseMutex);
    ++m_deliveries;
    if (m_deliveryWaiters > 0)
        m_pauseCondition.notify_all();
}

void CMFTTransferThread::WaitForOlderRows(uint64_t deliveries, int below)
{
    std::unique_lock<std::mutex> pause(m_pauseMutex);
    ++m_deliveryWaiters;
    // A delivery since the gate's look-up that leaves no row in flight ahead of this one
    // (none at all for below < 0, besides this one) ends the wait early.
    m_pauseCondition.wait_for(pause, std::chrono::milliseconds(REQUEUE_PAUSE_MS), [&] {
        if (IsTerminate())
            return true;
        if (m_deliveries == deliveries)
            return false;
        return below < 0 ? m_queue.GetIdxCount() <= 1 : m_queue.GetLowestIdx() >= below;
    });
    --m_deliveryWaiters;
}

void CMFTTransferThread::Requeue(const CMFTInfoPtr& row, bool front)
{
    Pause();
    if (front)
        m_queue.PushFront(row);
    else
        m_queue.Push(row);
}

bool CMFTTransferThread::FinalReportDelivered(bool always)
{
    std::lock_guard<std::mutex> guard(m_canTerminateMutex);
    m_finalStatusDelivered = true;
    // Rows stored after it (the cancel of a paused run, say), or rows another sender has
    // delivered but not yet let go of, are still to be done: the loader ends the reporting
    // once they are.
    if (always)
        m_finalEndsReporting = true;
    std::shared_ptr<CMFTManager> manager = Manager();
    if (m_queue.GetIdxCount() != 0 || (manager && manager->GetMftInfoCount(m_transferId, "") != 0))
        return false;
    if (!always && !m_canTerminate)
        return false;
    IsTerminate(true);
    if (manager)
        manager->RemovePropertyData(m_transferId);
    return true;
}

bool CMFTTransferThread::EndIfDrained()
{
    std::lock_guard<std::mutex> guard(m_canTerminateMutex);
    std::shared_ptr<CMFTManager> manager = Manager();
    if ((!m_canTerminate && !m_finalEndsReporting) || !manager || m_queue.GetIdxCount() != 0 ||
        manager->GetMftInfoCount(m_transferId, "") != 0)
        return false;
    IsTerminate(true);
    if (m_finalStatusDelivered)
        manager->RemovePropertyData(m_transferId);
    return true;
}

void CMFTTransferThread::EntryTransfer(std::string key)
{
    std::shared_ptr<CPropertyDataBase> settings;
    std::unique_ptr<CCorvCURL> client;
    while (true) {
        CMFTInfoPtr row = m_queue.Pop();
        if (IsTerminate()) {
            // An ending sender sends nothing more: the row goes back for a later run.
            if (row)
                m_queue.PushFront(row);
            if (TryLeave(key))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the map is busy
            continue;
        }
        if (!row)
            continue;
        std::shared_ptr<CMFTManager> manager = Manager();
        if (!manager) {
            Requeue(row, true);
            continue;
        }
        try {
            if (!client) {
                settings = manager->GetPropertyData(m_transferId);
                if (!settings) {
                    Requeue(row, true);
                    continue;
                }
                client.reset(new CCorvCURL(settings->GetBrowserInfo(), settings->GetConnectTimeoutSecond(),
                                           settings->GetSocketTimeoutSecond(), settings->GetUseProxy(),
                                           settings->GetProxyUserId(), settings->GetProxyPassword(), true));
            }
            const eMFTTRANSFER_ACTION action = row->GetMftAction();
            // The start gate: nothing goes before the transfer's start row.
            if (!IsSendStartTransfer() && action != 0) {
                if (manager->ExistStartTransfer(m_transferId)) {
                    WaitForStartRow();
                    m_queue.Push(row);
                    continue;
                }
                IsSendStartTransfer(true);
            }
            // The final-status gates.
            if (action == 12 || IsFinalStatus(action)) {
                const uint64_t deliveries = Deliveries();
                CMFTInfoPtr oldest = manager->GetFirstMftInfo(m_transferId, std::to_string(row->GetIndex()));
                if (oldest && (action == 12 || oldest->GetIndex() < row->GetIndex())) {
                    WaitForOlderRows(deliveries, action == 12 ? -1 : row->GetIndex());
                    m_queue.Push(row);
                    continue;
                }
            }
            if (!Send(*client, settings, row->GetMftActionToString(), row->GetContents())) {
                row->IncRetryCount();
                if (row->GetRetryCount() <= MAX_SEND_RETRIES) {
                    Requeue(row, true);
                    continue;
                }
                // Terminating first: no other sender takes the row back up.
                IsMFTTransferError(true);
                IsTerminate(true);
                m_queue.PushFront(row);
                manager->InsertTransferError(m_transferId, true);
                if (TryLeave(key))
                    return;
                continue;
            }
            if (action == 0)
                IsSendStartTransfer(true);
            manager->RemoveMftInfo(row->GetIndex());
            m_queue.RemoveIdx(row->GetIndex());
            CountDelivery();
            // Places for a load have become free: the loader need not wait for its round.
            if (m_queue.GetIdxCount() <= MAX_LOADED_ROWS - MIN_FREE_TO_LOAD && !m_loadRequested.exchange(true))
                WakeLoader();
            if (action == 1 || action == 2) {
                manager->UpdateEnableSend(m_transferId, row->GetFileId(), true);
            } else if (action == 4) {
                manager->UpdateTransferStatus(m_transferId, true);
            } else if ((action == 12 || IsFinalStatus(action)) && FinalReportDelivered(action == 12)) {
                if (TryLeave(key))
                    return;
            }
        } catch (const std::exception& error) {
            CCorvLog errorLog;
            errorLog.Write(LOG_LEVEL_ERROR, std::string("CMFTTransferThread sender: ") + error.what() + "\r\n",
                           LOG_LAYOUT_TIME);
            Requeue(row, true);
        }
    }
}

bool CMFTTransferThread::Send(CCorvCURL& client, const std::shared_ptr<CPropertyDataBase>& settings,
                              const std::wstring& action, const std::wstring& contents)
{
    if (!settings)
        return false;
    client.Clear();
    client.SetMultiForm(false);
    client.SetTimeOut(settings->GetSocketTimeoutSecond());
    client.SetCharset(settings->GetCharset());
    client.SetURL(settings->GetMFTServerUrl());
    client.SetUserAgent(settings->GetUserAgent());
    client.SetCookie(settings->GetCookie(), settings->GetJSessionId());
    client.SetTransferBufferSize(settings->GetTransferBufferSize());
    client.SetHeader(L"Accept", L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                                L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*");
    client.SetHeader(L"Cache-Control", L"no-cache");
    client.SetPostData(L"_action", action);
    client.SetPostData(L"_jsonData", contents);
    CResponseData answer(settings->GetCharset(), false);
    answer.SetStatusOnly();  // judged by its status; the body only goes to the MFT log
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    // The MFT log follows the agent's own settings as they are at this post; the request
    // is traced only for that log.
    std::shared_ptr<CPropertyDataBase> agentSettings = CurrentAgentSettings();
    client.SetRequestTrace(agentSettings->GetMFTTransferLog());
    const int code = client.Perform(false);

    if (code != 0) {
        if (agentSettings->GetMFTTransferLog())
            CCorvLog(agentSettings)
                .Write(LOG_LEVEL_MFTTRANSFER, CCorvCURL::GetErrorMessage(code) + L"\tSend FAILED\n", LOG_LAYOUT_ALL);
        return false;
    }
    if (agentSettings->GetMFTTransferLog())
        CCorvLog(agentSettings)
            .Write(LOG_LEVEL_MFTTRANSFER,
                   L"Send\r\n" + client.GetRequestMessage() + L"\r\n" + answer.GetResponseMessage() +
                       answer.GetResponseData(),
                   LOG_LAYOUT_ALL);
    return answer.IsResponseOK();
}
