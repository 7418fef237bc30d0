// A field of a record, guarded by the lock its record keeps for all of its changing fields.
//
// A record keeps one CRecordMutex. Get, Set and Exchange take it for themselves (shared to
// read, exclusive to write); Ref is for a caller that already holds it. A holder of the lock
// never calls a getter or setter of the same record, another component or a callback.
#pragma once

#include <mutex>
#include <shared_mutex>

typedef std::shared_mutex CRecordMutex;
typedef std::shared_lock<CRecordMutex> CRecordReadLock;
typedef std::unique_lock<CRecordMutex> CRecordWriteLock;

template <class T>
class CGuardedField {
public:
    CGuardedField() : m_value() {}
    explicit CGuardedField(const T& value) : m_value(value) {}
    CGuardedField(const CGuardedField&) = delete;
    CGuardedField& operator=(const CGuardedField&) = delete;

    T Get(CRecordMutex& mutex) const
    {
        CRecordReadLock lock(mutex);
        return m_value;
    }
    void Set(CRecordMutex& mutex, T value)
    {
        // The old value is released after the lock.
        {
            CRecordWriteLock lock(mutex);
            std::swap(m_value, value);
        }
    }
    // Stores value and returns the previous one, under one exclusive lock.
    T Exchange(CRecordMutex& mutex, T value)
    {
        CRecordWriteLock lock(mutex);
        std::swap(m_value, value);
        return value;
    }

    // For a caller that holds the record's lock.
    T& Ref() { return m_value; }
    const T& Ref() const { return m_value; }

private:
    T m_value;
};
