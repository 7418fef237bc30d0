#include "agent/jobs/CJobTrayWatch.h"

#include <chrono>

#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/engine/EngineThread.h"

namespace {

std::atomic<int> g_periodMs{1000};
std::mutex g_probeLock;
CJobTrayWatch::TrayProbe g_probe;

}  // namespace

CJobTrayWatch::CJobTrayWatch(std::function<void()> onTrayGone) : m_onTrayGone(std::move(onTrayGone)), m_stop(false) {}

CJobTrayWatch::~CJobTrayWatch()
{
    Stop();
    Join();
}

bool CJobTrayWatch::Run()
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_thread)
        return true;
    try {
        m_thread = std::make_shared<boost::thread>(engine_thread::Start([this]() { Loop(); }));
    } catch (const boost::thread_resource_error&) {
        return false;
    }
    return true;
}

void CJobTrayWatch::Stop()
{
    m_stop = true;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_wake.notify_all();
    }
    // Waits for a reaction in progress (never from the watch thread itself).
    if (!IsWatchThread())
        std::lock_guard<std::mutex> callback(m_callbackLock);
}

bool CJobTrayWatch::IsWatchThread() const
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    return m_thread && m_thread->get_id() == boost::this_thread::get_id();
}

void CJobTrayWatch::Reset() { m_stop = false; }

void CJobTrayWatch::Join()
{
    std::shared_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        thread = m_thread;
    }
    if (thread && thread->joinable() && thread->get_id() != boost::this_thread::get_id())
        thread->join();
}

bool CJobTrayWatch::IsStarted() const
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    return m_thread != nullptr;
}

void CJobTrayWatch::SetPeriodMs(int milliseconds) { g_periodMs = milliseconds > 0 ? milliseconds : 1000; }

void CJobTrayWatch::SetTrayProbe(TrayProbe probe)
{
    std::lock_guard<std::mutex> lock(g_probeLock);
    g_probe = std::move(probe);
}

bool CJobTrayWatch::TrayRuns()
{
    TrayProbe probe;
    {
        std::lock_guard<std::mutex> lock(g_probeLock);
        probe = g_probe;
    }
    if (probe)
        return probe();
    return CCorvIotTrayManager::Instance()->IsExistProcess();
}

void CJobTrayWatch::Loop()
{
    while (!m_stop) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait_for(lock, std::chrono::milliseconds(g_periodMs.load()), [this]() { return m_stop.load(); });
        }
        if (m_stop)
            return;
        if (!TrayRuns()) {
            std::lock_guard<std::mutex> callback(m_callbackLock);
            if (!m_stop && m_onTrayGone)
                m_onTrayGone();
            return;
        }
    }
}
