// The timing thread of a schedule list (the schedule manager, the daily-backup manager):
// start, stop, wake-up and the wait for the list's first time (GetScheduleNow). The
// derived loop calls WaitForFirst, then checks what is due.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <boost/thread/thread.hpp>

class CScheduleInfoList;

class CScheduleTimerThread {
public:
    CScheduleTimerThread();
    virtual ~CScheduleTimerThread();
    CScheduleTimerThread(const CScheduleTimerThread&) = delete;
    CScheduleTimerThread& operator=(const CScheduleTimerThread&) = delete;

    // Starts the timing thread (64 KiB stack) on Entry; true when started or already running.
    bool Run();
    bool IsRunning();
    // Sets the stop flag and wakes the thread.
    virtual void Terminate();
    // Terminate(), then waits for the thread (never from the thread itself).
    void join();
    // Wakes the timing thread so that it reads the list and the clock again.
    void Notify();
    virtual void Entry() = 0;

protected:
    enum WaitResult { WAIT_STOPPED, WAIT_AGAIN, WAIT_CHECK_DUE };

    // One wait of the loop: without a first time (empty list, never due) until a wake
    // (WAIT_AGAIN); else until that time or a wake, at most a day (WAIT_CHECK_DUE).
    // WAIT_STOPPED once the stop flag is set (after the timed wait too when stopAfterWait).
    WaitResult WaitForFirst(CScheduleInfoList& list, bool stopAfterWait);
    bool IsStopped();
    void SetStopped();

private:
    boost::thread m_thread;
    std::mutex m_threadMutex;  // guards m_thread
    std::mutex m_wakeMutex;    // pairs with m_wakeCondition; m_terminate and m_wakeCount under it
    std::condition_variable m_wakeCondition;
    bool m_terminate;
    uint64_t m_wakeCount;
};
