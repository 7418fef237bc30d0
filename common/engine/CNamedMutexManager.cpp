#include "common/engine/CNamedMutexManager.h"

#include <boost/thread/locks.hpp>

CNamedMutexManager::CNamedMutexManager() : m_count(0) {}

CNamedMutexManager::~CNamedMutexManager() = default;

std::wstring CNamedMutexManager::GetName() const { return m_name; }

void CNamedMutexManager::SetName(const std::wstring& name) { m_name = name; }

int CNamedMutexManager::GetCount() const
{
    boost::shared_lock<boost::shared_mutex> lock(m_countMutex);
    return m_count;
}

void CNamedMutexManager::SetCount(int count)
{
    boost::unique_lock<boost::shared_mutex> lock(m_countMutex);
    m_count = count;
}

void CNamedMutexManager::IncCount()
{
    boost::unique_lock<boost::shared_mutex> lock(m_countMutex);
    ++m_count;
}

void CNamedMutexManager::DecCount()
{
    boost::unique_lock<boost::shared_mutex> lock(m_countMutex);
    --m_count;
}

// ---- CNamedMutexRegistry ----

CNamedMutexRegistry::CNamedMutexRegistry() = default;

CNamedMutexRegistry::~CNamedMutexRegistry() = default;

CNamedMutexManagerPtr CNamedMutexRegistry::Take(const std::wstring& path)
{
    boost::lock_guard<boost::mutex> lock(m_guard);
    CNamedMutexManagerPtr& entry = m_entries[path];
    if (!entry)
        entry.reset(new CNamedMutexManager());
    entry->IncCount();
    return entry;
}

void CNamedMutexRegistry::GiveBack(const std::wstring& path)
{
    boost::lock_guard<boost::mutex> lock(m_guard);
    auto it = m_entries.find(path);
    if (it == m_entries.end())
        return;
    it->second->DecCount();
    if (it->second->GetCount() <= 0)
        m_entries.erase(it);
}

size_t CNamedMutexRegistry::Size() const
{
    boost::lock_guard<boost::mutex> lock(m_guard);
    return m_entries.size();
}

CNamedMutexManagerPtr CNamedMutexRegistry::Find(const std::wstring& path) const
{
    boost::lock_guard<boost::mutex> lock(m_guard);
    auto it = m_entries.find(path);
    return it == m_entries.end() ? CNamedMutexManagerPtr() : it->second;
}

// ---- CNamedPathLock ----

CNamedPathLock::CNamedPathLock(CNamedMutexRegistry& registry, const std::wstring& path)
    : m_registry(registry), m_path(path), m_manager(registry.Take(path))
{
    try {
        m_manager->GetMutex().lock();
    } catch (...) {
        m_registry.GiveBack(m_path);
        throw;
    }
}

CNamedPathLock::~CNamedPathLock()
{
    m_manager->GetMutex().unlock();
    m_registry.GiveBack(m_path);
}
