#include "agent/jobmanager/CMFTManager.h"

#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/CMFTTransferThread.h"
#include "common/core/CPropertyDataBase.h"
#include "common/datamodel/CMFTTransferInfo.h"

#include <boost/thread/exceptions.hpp>

std::mutex CMFTManager::s_instanceMutex;
std::shared_ptr<CMFTManager> CMFTManager::m_mftTransferManager;

std::shared_ptr<CMFTManager> CMFTManager::Create(const std::string* databaseDirectory)
{
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    if (!m_mftTransferManager) {
        const std::string directory =
            databaseDirectory ? *databaseDirectory : CIotConfig::Instance()->GetSqliteDbPath();
        m_mftTransferManager.reset(new CMFTManager(directory));
    }
    return m_mftTransferManager;
}

std::shared_ptr<CMFTManager> CMFTManager::Instance() { return Create(nullptr); }

std::shared_ptr<CMFTManager> CMFTManager::Instance(const std::string& databaseDirectory)
{
    return Create(&databaseDirectory);
}

std::shared_ptr<CMFTManager> CMFTManager::Existing()
{
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    return m_mftTransferManager;
}

void CMFTManager::FreeInstance()
{
    std::shared_ptr<CMFTManager> manager = Existing();
    if (!manager || manager->MftTransferThreadCount() != 0)
        return;
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    if (m_mftTransferManager == manager)
        m_mftTransferManager.reset();
}

CMFTManager::CMFTManager(const std::string& databaseDirectory)
{
    m_store.CreateMftTable(databaseDirectory);
    m_store.CreatePropertyDataTable(databaseDirectory);
}

CMFTManager::~CMFTManager() = default;

bool CMFTManager::RunLocked(const std::string& transferId, bool canTerminate)
{
    std::shared_ptr<CMFTTransferThread>& thread = m_threads[transferId];
    // An entry whose loader has ended (its self-removal found the lock busy) is replaced.
    if (thread && thread->IsLoaderFinished() && !thread->IsRunning()) {
        thread->join();
        thread.reset();
    }
    if (!thread)
        thread = std::make_shared<CMFTTransferThread>(transferId);
    thread->IsCanTerminate(canTerminate);
    if (thread->IsRunning())
        return false;
    return thread->Run();
}

bool CMFTManager::RunMftTransferThread(std::string transferId, bool canTerminate)
{
    std::lock_guard<std::mutex> guard(m_mapMutex);
    return RunLocked(transferId, canTerminate);
}

void CMFTManager::CanTerminateMftTransferThread(std::string transferId, bool canTerminate)
{
    std::lock_guard<std::mutex> guard(m_mapMutex);
    auto found = m_threads.find(transferId);
    if (found != m_threads.end())
        found->second->IsCanTerminate(canTerminate);
}

void CMFTManager::TerminateMftTransferThread(std::string transferId)
{
    std::lock_guard<std::mutex> guard(m_mapMutex);
    auto found = m_threads.find(transferId);
    if (found == m_threads.end())
        return;
    if (!found->second->IsTerminate())
        found->second->IsTerminate(true);
    found->second->join();
    m_threads.erase(found);
}

void CMFTManager::TerminateAllMftTransferThread()
{
    std::lock_guard<std::mutex> guard(m_mapMutex);
    for (auto& entry : m_threads) {
        if (!entry.second->IsTerminate())
            entry.second->IsTerminate(true);
    }
    for (auto& entry : m_threads)
        entry.second->join();
    m_threads.clear();
}

void CMFTManager::EraseMftTransferThread(std::string transferId)
{
    std::unique_lock<std::mutex> guard(m_mapMutex, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    auto found = m_threads.find(transferId);
    // Only a thread that has ended leaves; a replacement under the same id stays.
    if (found != m_threads.end() && found->second->IsLoaderFinished())
        m_threads.erase(found);
}

void CMFTManager::DropEndedLocked()
{
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if (it->second && it->second->IsLoaderFinished() && !it->second->IsRunning()) {
            try {
                it->second->join();
            } catch (const boost::thread_resource_error&) {
                ++it;  // asked from that loader itself
                continue;
            }
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<CMFTTransferThread> CMFTManager::GetMftTransferThread(std::string transferId)
{
    std::lock_guard<std::mutex> guard(m_mapMutex);
    DropEndedLocked();
    auto found = m_threads.find(transferId);
    return found == m_threads.end() ? std::shared_ptr<CMFTTransferThread>() : found->second;
}

std::size_t CMFTManager::MftTransferThreadCount()
{
    std::lock_guard<std::mutex> guard(m_mapMutex);
    DropEndedLocked();
    return m_threads.size();
}

void CMFTManager::SendAllMftInfo()
{
    for (const std::string& transferId : m_store.GetTransferIds()) {
        std::lock_guard<std::mutex> guard(m_mapMutex);
        RunLocked(transferId, true);
    }
}

bool CMFTManager::PushMftTransferInfo(boost::shared_ptr<CMFTTransferInfo> report)
{
    return m_store.InsertMftInfo(report);
}
bool CMFTManager::InsertPropertyData(std::string transferId, std::shared_ptr<CPropertyDataBase> settings,
                                     bool transferError)
{
    // A new run of the transfer reports with these settings: its reporter may no longer end
    // (and delete them), and one that is ending already is waited for first, so that its
    // deletion comes before this insert. The run is started by RunMftTransferThread.
    std::lock_guard<std::mutex> guard(m_mapMutex);
    auto found = m_threads.find(transferId);
    if (found != m_threads.end() && found->second) {
        found->second->IsCanTerminate(false);
        if (found->second->IsTerminate()) {
            found->second->join();
            m_threads.erase(found);
        }
    }
    return m_store.InsertPropertyData(transferId, settings, transferError);
}
void CMFTManager::WaitMftTransferThread(std::string) {}
std::shared_ptr<CPropertyDataBase> CMFTManager::GetPropertyData(std::string transferId)
{
    return m_store.GetPropertyData(transferId);
}
bool CMFTManager::RemovePropertyData(std::string transferId) { return m_store.RemovePropertyData(transferId); }
bool CMFTManager::InsertTransferError(std::string transferId, bool transferError)
{
    return m_store.InsertTransferError(transferId, transferError);
}
bool CMFTManager::UpdateEnableSend(std::string transferId, std::string fileId, bool enable)
{
    return m_store.UpdateEnableSend(transferId, fileId, enable);
}
bool CMFTManager::UpdateTransferStatus(std::string transferId, bool enable)
{
    return m_store.UpdateTransferStatus(transferId, enable);
}
bool CMFTManager::ExistStartTransfer(std::string transferId) { return m_store.ExistStartTransfer(transferId); }
bool CMFTManager::RemoveMftInfo(int index)
{
    // Senders that deliver at the same time share one store transaction: whoever finds no
    // removal running takes every index queued so far; the others wait for that batch.
    // Waiters of a batch sleep on the condition of its parity, so that a batch's end wakes
    // its own senders and at most one of the next.
    std::unique_lock<std::mutex> lock(m_removeMutex);
    m_pendingRemovals.push_back(index);
    const uint64_t batch = m_collectingBatch;
    while (m_removedBatch < batch) {
        if (m_removing) {
            m_removeCondition[batch % 2].wait(lock);
            continue;
        }
        m_removing = true;
        std::vector<int> indexes;
        indexes.swap(m_pendingRemovals);
        const uint64_t running = m_collectingBatch++;
        lock.unlock();
        std::vector<int> failed;
        if (!m_store.RemoveMftInfo(indexes)) {
            // one by one, so that only the rows that cannot be removed stay
            for (int each : indexes) {
                if (!m_store.RemoveMftInfo(each))
                    failed.push_back(each);
            }
        }
        lock.lock();
        m_failedRemovals.insert(failed.begin(), failed.end());
        m_removedBatch = running;
        m_removing = false;
        m_removeCondition[running % 2].notify_all();
        if (!m_pendingRemovals.empty())
            m_removeCondition[(running + 1) % 2].notify_one();  // the next batch's remover
    }
    auto failed = m_failedRemovals.find(index);
    if (failed == m_failedRemovals.end())
        return true;
    m_failedRemovals.erase(failed);
    return false;
}
std::vector<CMFTInfoPtr> CMFTManager::GetMftInfo(std::string transferId, std::string inFlightIndexList, int count)
{
    return m_store.GetMftInfo(transferId, inFlightIndexList, count);
}
CMFTInfoPtr CMFTManager::GetFirstMftInfo(std::string transferId, std::string excludedIndexList)
{
    return m_store.GetFirstMftInfo(transferId, excludedIndexList);
}
int CMFTManager::GetMftInfoCount(std::string transferId, std::string excludedIndexList)
{
    return m_store.GetMftInfoCount(transferId, excludedIndexList);
}
