#include "agent/schedule/CScheduleTimerThread.h"

#include <chrono>
#include <exception>
#include <utility>

#include "common/engine/EngineThread.h"
#include "shared/schedule/CScheduleInfoList.h"
#include "shared/schedule/ScheduleClock.h"

namespace {

// Longest single wait; a longer way to the next run is waited in several steps, so that
// a far-away time point never overflows the steady clock.
const std::chrono::hours MAX_WAIT(24);

}  // namespace

CScheduleTimerThread::CScheduleTimerThread() : m_terminate(false), m_wakeCount(0) {}

CScheduleTimerThread::~CScheduleTimerThread() = default;

bool CScheduleTimerThread::Run()
{
    std::lock_guard<std::mutex> guard(m_threadMutex);
    if (m_thread.joinable())
        return true;
    try {
        m_thread = engine_thread::Start([this]() { Entry(); });
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool CScheduleTimerThread::IsRunning()
{
    std::lock_guard<std::mutex> guard(m_threadMutex);
    return m_thread.joinable();
}

void CScheduleTimerThread::Terminate()
{
    SetStopped();
    Notify();
}

void CScheduleTimerThread::join()
{
    boost::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        if (!m_thread.joinable() || m_thread.get_id() == boost::this_thread::get_id())
            return;  // joining itself would deadlock
        thread = std::move(m_thread);
    }
    Terminate();
    thread.join();
}

void CScheduleTimerThread::Notify()
{
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    ++m_wakeCount;
    m_wakeCondition.notify_all();
}

bool CScheduleTimerThread::IsStopped()
{
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    return m_terminate;
}

void CScheduleTimerThread::SetStopped()
{
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_terminate = true;
}

CScheduleTimerThread::WaitResult CScheduleTimerThread::WaitForFirst(CScheduleInfoList& list, bool stopAfterWait)
{
    using boost::posix_time::ptime;
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    if (m_terminate)
        return WAIT_STOPPED;
    const uint64_t seen = m_wakeCount;
    auto woken = [this, seen]() { return m_terminate || m_wakeCount != seen; };
    if (list.Count() == 0) {
        m_wakeCondition.wait(lock, woken);
        return WAIT_AGAIN;
    }
    const ptime first = list.GetFirstScheduleTime();
    if (first.is_special()) {
        // never due (no valid next run): only a change or the stop ends the wait
        m_wakeCondition.wait(lock, woken);
        return WAIT_AGAIN;
    }
    const ptime now = GetScheduleNow();
    if (first > now) {
        std::chrono::microseconds wait((first - now).total_microseconds());
        if (wait > MAX_WAIT)
            wait = MAX_WAIT;
        m_wakeCondition.wait_for(lock, wait, woken);
    }
    return stopAfterWait && m_terminate ? WAIT_STOPPED : WAIT_CHECK_DUE;
}
