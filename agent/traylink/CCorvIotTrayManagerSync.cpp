// Address syncs of the tray supervisor: one thread per sync URL posting the machine's
// address record once an interval, passing the answers on to the tray.
#include "agent/traylink/CCorvIotTrayManager.h"

#include <chrono>

#include "agent/core/AgentConstants.h"
#include "agent/core/AgentRequest.h"
#include "agent/core/CIotConfig.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

void CCorvIotTrayManager::SetSyncIpHost(const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> lock(m_syncIpHostLock);
    m_syncIpHost = url;
}

std::wstring CCorvIotTrayManager::GetSyncIpHost() const
{
    std::shared_lock<std::shared_mutex> lock(m_syncIpHostLock);
    return m_syncIpHost;
}

void CCorvIotTrayManager::SetSyncInterval(int milliseconds) { m_syncIntervalMs = milliseconds > 0 ? milliseconds : 1; }

bool CCorvIotTrayManager::IsSyncUrlAllowed(const std::wstring& url) const
{
    const std::string origin = CIotConfig::UrlOrigin(WideToUtf8(url));
    if (origin.empty())
        return false;
    const std::string signIn = CIotConfig::UrlOrigin(WideToUtf8(GetSyncIpHost()));
    const std::string hostConf = CIotConfig::UrlOrigin(WideToUtf8(CIotConfig::Instance()->GetDefaultVekUrl()));
    return (!signIn.empty() && origin == signIn) || (!hostConf.empty() && origin == hostConf);
}

bool CCorvIotTrayManager::RunSyncIpThread(const std::wstring& url)
{
    if (!IsSyncUrlAllowed(url))
        return false;
    std::lock_guard<std::mutex> guard(m_syncThreadLock);
    if (m_syncThreads.count(url) != 0)
        return true;
    std::shared_ptr<CCorvIotTrayManager> self = shared_from_this();
    try {
        // The thread holds the supervisor, so a detached one never outlives what it uses.
        m_syncThreads[url] = std::make_shared<boost::thread>([self, url]() { self->Entry(url); });
    } catch (const boost::thread_resource_error&) {
        m_syncThreads.erase(url);
        return false;
    }
    return true;
}

void CCorvIotTrayManager::Entry(const std::wstring& url)
{
    bool quit = false;
    std::mutex own;
    while (!m_syncIpStop) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_syncIntervalMs.load());
        {
            std::unique_lock<std::mutex> lock(own);
            m_syncIpCondition.wait_until(lock, deadline);
        }
        if (m_syncIpStop)
            break;
        SendSyncIp(url, quit);
        if (quit)
            break;
    }
    if (!quit)
        return;
    // Ended by its server: drop the entry; the thread detaches itself, and owns what it
    // still uses (the supervisor, through its handle). An entry that a shut-down has taken
    // out of the map is joined there instead.
    std::lock_guard<std::mutex> lock(m_syncThreadLock);
    auto it = m_syncThreads.find(url);
    if (it != m_syncThreads.end()) {
        it->second->detach();
        m_syncThreads.erase(it);
    }
}

void CCorvIotTrayManager::SendSyncIp(const std::wstring& url, bool& quit)
{
    if (url.empty())
        return;
    std::unique_ptr<CCorvCURL> client = CreateAgentClient(false);
    client->SetURL(url, L"", L"");
    client->SetAbortFlag(&m_syncIpStop);

    client->SetPostData(L"", CIotConfig::AddressRecord(nullptr));

    CResponseData answer("UTF-8", false, nullptr, nullptr);
    AttachAnswer(*client, answer);
    if (client->Perform(false, nullptr, nullptr) != 0 || !answer.IsResponseOK())
        return;
    const std::wstring body = answer.GetResponseData();
    if (body.empty())
        return;
    WDocument document;
    if (ParseWideJson(document, body).HasParseError())
        return;
    SendMessageCount(corvjson::Text(document, L"messageCount", L"0"));
    const std::wstring action = corvjson::Text(document, L"action");
    if (action == L"message") {
        SendNotification(std::wstring(), corvjson::Text(document, L"title"), corvjson::Text(document, L"content"),
                         corvjson::Text(document, L"senderID"), corvjson::Text(document, L"url"), std::wstring(),
                         std::wstring(), std::wstring(), corvjson::Text(document, L"param"));
    } else if (action == L"stop") {
        quit = true;
    }
}

void CCorvIotTrayManager::TerminateSyncIpThread()
{
    m_syncIpStop = true;
    std::lock_guard<std::mutex> guard(m_syncIpMutex);
    m_syncIpCondition.notify_all();
}

void CCorvIotTrayManager::JoinSyncIpThread()
{
    // Joined outside the lock: a thread that its server ended takes the lock to drop its entry.
    decltype(m_syncThreads) threads;
    {
        std::lock_guard<std::mutex> guard(m_syncThreadLock);
        threads.swap(m_syncThreads);
    }
    for (auto& entry : threads) {
        if (entry.second->joinable() && entry.second->get_id() != boost::this_thread::get_id())
            entry.second->join();
    }
}

std::vector<std::wstring> CCorvIotTrayManager::GetSyncIpUrls() const
{
    std::lock_guard<std::mutex> guard(m_syncThreadLock);
    std::vector<std::wstring> urls;
    for (const auto& entry : m_syncThreads)
        urls.push_back(entry.first);
    return urls;
}
