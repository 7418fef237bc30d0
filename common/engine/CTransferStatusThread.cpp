#include "common/engine/CTransferStatusThread.h"

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>

#include "common/core/CPropertyDataBase.h"
#include "common/engine/CTransferManagerBaseThread.h"
#include "common/engine/EngineThread.h"

CTransferStatusThread::CTransferStatusThread(CTransferManagerBaseThread* manager, const CPropertyDataBasePtr& settings)
    : m_manager(manager), m_settings(settings), m_terminate(false)
{
}

CTransferStatusThread::~CTransferStatusThread()
{
    if (m_statusThread)
        engine_thread::DetachIfRunning(*m_statusThread);
    if (m_mftStatusThread)
        engine_thread::DetachIfRunning(*m_mftStatusThread);
}

bool CTransferStatusThread::Start(boost::shared_ptr<boost::thread>& slot, void (CTransferStatusThread::*entry)())
{
    try {
        boost::shared_ptr<boost::thread> thread(
            new boost::thread(engine_thread::Start([this, entry] { (this->*entry)(); })));
        if (slot)
            engine_thread::DetachIfRunning(*slot);
        slot = thread;
        return true;
    } catch (const boost::thread_resource_error&) {
        return false;
    }
}

bool CTransferStatusThread::RunTransferStatus()
{
    return Start(m_statusThread, &CTransferStatusThread::EntryTransferStatus);
}

bool CTransferStatusThread::RunMftStatus() { return Start(m_mftStatusThread, &CTransferStatusThread::EntryMftStatus); }

void CTransferStatusThread::EntryTransferStatus() { Loop(m_statusMutex, m_statusCondition, false); }

void CTransferStatusThread::EntryMftStatus() { Loop(m_mftMutex, m_mftCondition, true); }

bool CTransferStatusThread::IsTerminate() const
{
    boost::lock_guard<boost::mutex> lock(m_flagMutex);
    return m_terminate;
}

void CTransferStatusThread::Loop(boost::mutex& mutex, boost::condition_variable_any& condition, bool mft)
{
    for (;;) {
        if (IsTerminate())
            return;
        int period = 0;
        if (m_settings)
            period = mft ? m_settings->GetMFTSendingInterval() : m_settings->GetTransferStatusDelay();
        if (period < MIN_PERIOD_MS)
            period = MIN_PERIOD_MS;
        const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(period);
        boost::unique_lock<boost::mutex> lock(mutex);
        // The flag is set before Terminate takes this mutex, so its signal cannot be missed.
        condition.wait_until(lock, deadline, [this] { return IsTerminate(); });
        if (IsTerminate())
            return;
        if (m_manager) {
            if (mft)
                m_manager->PushMFTTransferStatus(TRANSFER_STATE_TRANSFERRING);
            else
                m_manager->CallTransferStatus();
        }
    }
}

void CTransferStatusThread::Terminate()
{
    {
        boost::lock_guard<boost::mutex> lock(m_flagMutex);
        m_terminate = true;
    }
    {
        boost::lock_guard<boost::mutex> lock(m_statusMutex);
        m_statusCondition.notify_all();
    }
    {
        boost::lock_guard<boost::mutex> lock(m_mftMutex);
        m_mftCondition.notify_all();
    }
}

void CTransferStatusThread::join()
{
    if (m_statusThread && m_statusThread->joinable())
        m_statusThread->join();
    if (m_mftStatusThread && m_mftStatusThread->joinable())
        m_mftStatusThread->join();
}
