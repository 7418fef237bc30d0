// One value guarded by its own reader-writer lock: reads shared and copied out, writes exclusive.
#pragma once

#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

template <class T>
class CGuardedField {
public:
    typedef boost::shared_lock<boost::shared_mutex> ReadLock;
    typedef boost::unique_lock<boost::shared_mutex> WriteLock;

    CGuardedField() : m_value() {}
    explicit CGuardedField(const T& value) : m_value(value) {}
    CGuardedField(const CGuardedField&) = delete;
    CGuardedField& operator=(const CGuardedField&) = delete;

    T Get() const
    {
        ReadLock lock(m_mutex);
        return m_value;
    }
    void Set(const T& value)
    {
        WriteLock lock(m_mutex);
        m_value = value;
    }
    // Stores value and returns the previous one, under one exclusive lock.
    T Exchange(const T& value)
    {
        WriteLock lock(m_mutex);
        T old = m_value;
        m_value = value;
        return old;
    }

    // For operations that hold several locks: the caller locks Mutex() and then uses Ref().
    boost::shared_mutex& Mutex() const { return m_mutex; }
    T& Ref() { return m_value; }
    const T& Ref() const { return m_value; }

private:
    mutable boost::shared_mutex m_mutex;
    T m_value;
};
