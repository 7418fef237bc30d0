// The tray watch of a job that depends on the tray program: a thread (64 KiB stack) that
// checks once a second whether a tray process runs and, when none does, calls the job's
// reaction once and ends. Started at most once per job; Stop asks it to end without
// waiting; the destructor stops it and waits for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/thread/thread.hpp>

class CJobTrayWatch {
public:
    // Whether a tray process runs (tests replace it); by default the tray supervisor's scan.
    typedef std::function<bool()> TrayProbe;

    explicit CJobTrayWatch(std::function<void()> onTrayGone);
    ~CJobTrayWatch();
    CJobTrayWatch(const CJobTrayWatch&) = delete;
    CJobTrayWatch& operator=(const CJobTrayWatch&) = delete;

    // Starts the watch unless it was started before; false when the thread cannot start.
    bool Run();
    // Sets the stop mark and wakes the watch; waits only for a reaction in progress.
    void Stop();
    // Clears the stop mark (a new run of the job).
    void Reset();
    // Waits for the watch thread when it is joinable (never from the watch itself).
    void Join();
    bool IsStarted() const;

    // The period of the checks (1 s); tests may shorten it.
    static void SetPeriodMs(int milliseconds);
    static void SetTrayProbe(TrayProbe probe);
    static bool TrayRuns();

private:
    void Loop();
    bool IsWatchThread() const;

    std::function<void()> m_onTrayGone;
    std::atomic<bool> m_stop;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::mutex m_callbackLock;
    mutable std::mutex m_threadLock;
    std::shared_ptr<boost::thread> m_thread;
};
