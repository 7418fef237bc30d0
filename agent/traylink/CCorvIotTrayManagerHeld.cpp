// Page requests held for a tray answer: the receiving worker waits and answers itself.
#include "agent/traylink/CCorvIotTrayManager.h"

#include "agent/core/AgentAnswers.h"
#include "agent/core/CMongooseServerBase.h"

namespace {

// Waits are cut into slices so a stopping server is noticed.
constexpr std::chrono::milliseconds kWaitSlice(500);

bool ServerStopping()
{
    std::shared_ptr<CMongooseServerBase> server = CMongooseServerBase::GetSlot();
    return server && server->IsStopping();
}

}  // namespace

void CCorvIotTrayManager::SetHeldRequestTimeouts(int pickerMs, int dropZoneMs, int addLocalFilesMs)
{
    m_pickerTimeoutMs = pickerMs;
    m_dropZoneTimeoutMs = dropZoneMs;
    m_addLocalFilesTimeoutMs = addLocalFilesMs;
}

CHeldRequestPtr CCorvIotTrayManager::PushCommand(const std::wstring& id, mg_connection* connection)
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    if (m_heldClosed)
        return nullptr;
    auto it = m_heldRequests.find(id);
    if (it != m_heldRequests.end()) {
        // Replaced by a newer request of the same id: the older one ends with failure.
        it->second->state = CHeldRequest::FAILED;
        m_heldRequests.erase(it);
        m_heldChanged.notify_all();
    }
    if (m_heldRequests.size() >= MAX_HELD_REQUESTS)
        return nullptr;
    CHeldRequestPtr held = std::make_shared<CHeldRequest>(id, connection);
    m_heldRequests[id] = held;
    return held;
}

bool CCorvIotTrayManager::IsExistCommand(const std::wstring& id) const
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    return m_heldRequests.count(id) != 0;
}

void CCorvIotTrayManager::RemoveCommand(const std::wstring& id)
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    auto it = m_heldRequests.find(id);
    if (it == m_heldRequests.end())
        return;
    it->second->state = CHeldRequest::FAILED;
    m_heldRequests.erase(it);
    m_heldChanged.notify_all();
}

bool CCorvIotTrayManager::ResponseCommand(const std::wstring& id, const std::string& body)
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    auto it = m_heldRequests.find(id);
    if (it == m_heldRequests.end() || it->second->state != CHeldRequest::WAITING)
        return false;
    it->second->state = CHeldRequest::ANSWERED;
    it->second->body = body;
    m_heldRequests.erase(it);
    m_heldChanged.notify_all();
    return true;
}

bool CCorvIotTrayManager::AnswerHeldRequest(const CHeldRequestPtr& held, std::chrono::milliseconds timeout)
{
    if (!held)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_heldLock);
    while (held->state == CHeldRequest::WAITING) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || ServerStopping())
            break;
        m_heldChanged.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kWaitSlice));
        // A page that went away frees its place (looked at without the lock).
        if (held->state == CHeldRequest::WAITING) {
            lock.unlock();
            const bool left = PeerHasLeft(held->connection);
            lock.lock();
            if (left)
                break;
        }
    }
    if (held->state != CHeldRequest::ANSWERED) {
        auto it = m_heldRequests.find(held->id);
        if (it != m_heldRequests.end() && it->second == held)
            m_heldRequests.erase(it);
        held->state = CHeldRequest::FAILED;
        return false;
    }
    const std::string body = held->body;
    lock.unlock();
    // Written by the worker that received the request, on its own connection.
    WriteSuccessAnswer(held->connection, body);
    return true;
}

size_t CCorvIotTrayManager::GetHeldRequestCount() const
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    return m_heldRequests.size();
}

void CCorvIotTrayManager::FailAllHeldRequests()
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    m_heldClosed = true;
    for (auto& entry : m_heldRequests)
        entry.second->state = CHeldRequest::FAILED;
    m_heldRequests.clear();
    m_heldChanged.notify_all();
}
