// Delivers the stored MFT report rows of one transfer: one loader thread keeps up to
// 384 rows loaded into the send queue (polling the store every 200 ms) and starts up to
// 128 sender threads, which post the rows in the order the gates allow, delete the
// delivered ones and retry the failed ones.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "shared/schedule/CMFTInfoQueue.h"

class CCorvCURL;
class CPropertyDataBase;

class CMFTTransferThread : public std::enable_shared_from_this<CMFTTransferThread> {
public:
    static constexpr int MAX_LOADED_ROWS = 384;
    static constexpr int MIN_FREE_TO_LOAD = 128;
    static constexpr int MAX_SENDERS = 128;
    static constexpr int MAX_SEND_RETRIES = 100;
    static constexpr int LOADER_ROUND_MS = 200;
    // Pause before a row that was held back or failed is taken again.
    static constexpr int REQUEUE_PAUSE_MS = 100;
    // Longest wait of a row held back by the start gate before the store is asked again;
    // the delivery of the start row ends it at once.
    static constexpr int START_GATE_WAIT_MS = 1000;

    // Held by shared pointer only (the loader keeps its object alive while it runs).
    explicit CMFTTransferThread(std::string transferId);
    ~CMFTTransferThread();
    CMFTTransferThread(const CMFTTransferThread&) = delete;
    CMFTTransferThread& operator=(const CMFTTransferThread&) = delete;

    // Clears the error and terminate flags, sets the running flag and starts the loader
    // unless one was started before; false when the thread cannot be started.
    bool Run();
    // Waits for the loader when it is joinable.
    void join();

    bool IsTerminate();
    // True also queues 128 stop entries and wakes the loader.
    void IsTerminate(bool terminate);
    bool IsCanTerminate();
    // True ends the reporting at once when nothing is in flight, stored or sending.
    void IsCanTerminate(bool canTerminate);
    bool IsRunning();
    void IsRunning(bool running);
    bool IsMFTTransferError();
    void IsMFTTransferError(bool error);
    bool IsSendStartTransfer();
    void IsSendStartTransfer(bool sent);
    std::size_t GetTransferThreadCount();
    // The loader has ended (its entry may be replaced).
    bool IsLoaderFinished();

    std::string GetTransferId() const { return m_transferId; }

    // Posts one row; true on a 2xx answer.
    static bool Send(CCorvCURL& client, const std::shared_ptr<CPropertyDataBase>& settings, const std::wstring& action,
                     const std::wstring& contents);

private:
    bool RunTransferThread();
    void EntryLoadMftInfo();
    void EntryTransfer(std::string key);
    // Leaves when the sender-map lock is free; otherwise queues a stop entry.
    bool TryLeave(const std::string& key);
    // Puts a row back after the re-queue pause.
    void Requeue(const CMFTInfoPtr& row, bool front);
    // Waits up to the re-queue pause; a terminate request cuts it short.
    void Pause();
    // Waits for the start row's delivery (or terminate), at most START_GATE_WAIT_MS.
    void WaitForStartRow();
    // A final-status row held back: waits at most REQUEUE_PAUSE_MS, less once a delivery
    // after the look-up (count deliveries) has left no other row in flight below index
    // below (no other row in flight at all for below < 0).
    void WaitForOlderRows(uint64_t deliveries, int below);
    uint64_t Deliveries();
    void CountDelivery();
    // Starts the loader's next round now (kept until the loader waits again).
    void WakeLoader();
    // A final report was delivered. Its reporting ends (settings deleted) when no other row
    // of the transfer is stored or in flight and may-end is set or always is true; false
    // when it goes on. Decided under the may-end lock, so that a new run that clears
    // may-end before it stores its settings never has them deleted.
    bool FinalReportDelivered(bool always);
    // Drained with may-end set: the reporting ends (its settings deleted when its final
    // report went out); false when it goes on.
    bool EndIfDrained();
    // Joins the senders that have left.
    void JoinFinishedSenders();
    // Drops the stop entries left in the queue by an earlier terminate request.
    void DropStopEntries();

    std::mutex m_senderMapMutex;
    std::shared_ptr<boost::thread> m_loader;
    std::map<std::string, std::shared_ptr<boost::thread>> m_senders;
    CMFTInfoQueue m_queue;
    bool m_terminate = false;
    std::shared_mutex m_terminateLock;
    bool m_error = false;
    std::mutex m_errorMutex;
    bool m_running = false;
    std::mutex m_runningMutex;
    const std::string m_transferId;
    bool m_sendStartTransfer = false;
    std::shared_mutex m_sendStartLock;
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCondition;
    bool m_wakePending = false;  // under m_wakeMutex
    bool m_canTerminate = true;
    std::mutex m_canTerminateMutex;
    // Senders that have left, joined by the loader.
    std::vector<std::shared_ptr<boost::thread>> m_finishedSenders;
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseCondition;
    uint64_t m_deliveries = 0;  // under m_pauseMutex
    int m_deliveryWaiters = 0;  // under m_pauseMutex
    // A final status row (cancel, error, pause) was delivered while may-end was clear.
    std::atomic<bool> m_finalStatusDelivered{false};
    // The completion went out while other rows were still in flight: the loader ends the
    // reporting once they are delivered, without waiting for may-end.
    bool m_finalEndsReporting = false;  // under m_canTerminateMutex
    std::atomic<bool> m_loaderFinished{false};
    // A sender has asked the loader for an early round.
    std::atomic<bool> m_loadRequested{false};
};
