// The two periodic progress threads of one job: the status thread (job's status callback
// every GetTransferStatusDelay ms) and the MFT status thread (an in-progress MFT report
// every GetMFTSendingInterval ms). A period below MIN_PERIOD_MS counts as MIN_PERIOD_MS.
//
// Terminate ends both loops at once (also when it comes between a loop's flag test and
// its wait) and returns only after a running report call returned. The destructor
// detaches threads that still run: the manager calls Terminate and join first.
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "common/engine/EngineTypes.h"

class CTransferManagerBaseThread;

class CTransferStatusThread {
public:
    static constexpr int MIN_PERIOD_MS = 10;

    CTransferStatusThread(CTransferManagerBaseThread* manager, const CPropertyDataBasePtr& settings);
    ~CTransferStatusThread();
    CTransferStatusThread(const CTransferStatusThread&) = delete;
    CTransferStatusThread& operator=(const CTransferStatusThread&) = delete;

    // False when the thread cannot be started.
    bool RunTransferStatus();
    bool RunMftStatus();
    void EntryTransferStatus();
    void EntryMftStatus();
    void Terminate();
    void join();
    bool IsTerminate() const;

private:
    // One loop: wait the period (or until terminated), then report.
    void Loop(boost::mutex& mutex, boost::condition_variable_any& condition, bool mft);
    bool Start(boost::shared_ptr<boost::thread>& slot, void (CTransferStatusThread::*entry)());

    boost::shared_ptr<boost::thread> m_statusThread;
    boost::shared_ptr<boost::thread> m_mftStatusThread;
    CTransferManagerBaseThread* m_manager;
    CPropertyDataBasePtr m_settings;
    mutable boost::mutex m_flagMutex;
    bool m_terminate;  // guarded by m_flagMutex; also read under each loop's mutex
    boost::mutex m_statusMutex;
    boost::condition_variable_any m_statusCondition;
    boost::mutex m_mftMutex;
    boost::condition_variable_any m_mftCondition;
};

typedef boost::shared_ptr<CTransferStatusThread> CTransferStatusThreadPtr;
