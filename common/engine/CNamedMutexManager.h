// Named path locks: a lock object per path text with a count of its users, kept in a
// process-wide registry while anyone uses it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>

class CNamedMutexManager {
public:
    CNamedMutexManager();
    ~CNamedMutexManager();
    CNamedMutexManager(const CNamedMutexManager&) = delete;
    CNamedMutexManager& operator=(const CNamedMutexManager&) = delete;

    std::wstring GetName() const;
    void SetName(const std::wstring& name);

    // The user count, each under the count lock.
    int GetCount() const;
    void SetCount(int count);
    void IncCount();
    void DecCount();

    // The lock users take around their work on the path.
    boost::mutex& GetMutex() { return m_pathMutex; }

private:
    std::wstring m_name;
    mutable boost::shared_mutex m_countMutex;
    int m_count;
    boost::mutex m_pathMutex;
};

typedef boost::shared_ptr<CNamedMutexManager> CNamedMutexManagerPtr;

// Maps path texts (compared character by character) to their lock objects. The guard
// mutex is held only for the map update, never while a path mutex is waited for.
class CNamedMutexRegistry {
public:
    CNamedMutexRegistry();
    ~CNamedMutexRegistry();
    CNamedMutexRegistry(const CNamedMutexRegistry&) = delete;
    CNamedMutexRegistry& operator=(const CNamedMutexRegistry&) = delete;

    // Creates the path's entry when missing, counts one more user, returns the object.
    CNamedMutexManagerPtr Take(const std::wstring& path);
    // Counts one user less; the entry leaves the map at 0 or below. An unknown path: nothing.
    void GiveBack(const std::wstring& path);

    // Number of paths in the map; the entry of a path (null when absent).
    size_t Size() const;
    CNamedMutexManagerPtr Find(const std::wstring& path) const;

private:
    mutable boost::mutex m_guard;
    std::map<std::wstring, CNamedMutexManagerPtr> m_entries;
};

// Takes the path from the registry and locks its mutex; unlocks and gives it back when
// destroyed, on every way out of the scope.
class CNamedPathLock {
public:
    CNamedPathLock(CNamedMutexRegistry& registry, const std::wstring& path);
    ~CNamedPathLock();
    CNamedPathLock(const CNamedPathLock&) = delete;
    CNamedPathLock& operator=(const CNamedPathLock&) = delete;

    const CNamedMutexManagerPtr& GetManager() const { return m_manager; }

private:
    CNamedMutexRegistry& m_registry;
    std::wstring m_path;
    CNamedMutexManagerPtr m_manager;
};
