// The agent's entry point for MFT reports: stores each report as a row of the MFT
// store and runs, per transfer with reports to deliver, one report thread that posts
// the rows to the transfer's MFT server. Resumes every transfer whose sending settings
// are stored at start-up and stops all report threads at shut-down.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "shared/store/CMFTDBManager.h"

class CMFTTransferInfo;
class CMFTTransferThread;
class CPropertyDataBase;

class CMFTManager {
public:
    // Creates the manager (opening the store under the configured database directory) on
    // first use.
    static std::shared_ptr<CMFTManager> Instance();
    // As Instance, with the store under the given directory (tests and tools).
    static std::shared_ptr<CMFTManager> Instance(const std::string& databaseDirectory);
    // The manager when it exists; never creates one.
    static std::shared_ptr<CMFTManager> Existing();
    // Releases the manager when no report thread is left.
    static void FreeInstance();

    ~CMFTManager();
    CMFTManager(const CMFTManager&) = delete;
    CMFTManager& operator=(const CMFTManager&) = delete;

    // Gets or creates the transfer's report thread, sets its may-end flag and starts it
    // unless it runs; false when it was running or could not be started.
    bool RunMftTransferThread(std::string transferId, bool canTerminate);
    void CanTerminateMftTransferThread(std::string transferId, bool canTerminate);
    void TerminateMftTransferThread(std::string transferId);
    void TerminateAllMftTransferThread();
    // A report thread's self-removal at its end: only when the map lock is free.
    void EraseMftTransferThread(std::string transferId);
    std::shared_ptr<CMFTTransferThread> GetMftTransferThread(std::string transferId);
    std::size_t MftTransferThreadCount();
    // Runs a report thread (may-end set) for every transfer with stored settings.
    void SendAllMftInfo();
    bool PushMftTransferInfo(boost::shared_ptr<CMFTTransferInfo> report);
    // Stores a run's sending settings; the transfer's reporter no longer may end, and one
    // that is ending is joined first.
    bool InsertPropertyData(std::string transferId, std::shared_ptr<CPropertyDataBase> settings, bool transferError);
    // Does nothing (the engine's wait-for-MFT callback never waits).
    void WaitMftTransferThread(std::string transferId);

    // Store pass-throughs.
    std::shared_ptr<CPropertyDataBase> GetPropertyData(std::string transferId);
    bool RemovePropertyData(std::string transferId);
    bool InsertTransferError(std::string transferId, bool transferError);
    bool UpdateEnableSend(std::string transferId, std::string fileId, bool enable);
    bool UpdateTransferStatus(std::string transferId, bool enable);
    bool ExistStartTransfer(std::string transferId);
    bool RemoveMftInfo(int index);
    std::vector<CMFTInfoPtr> GetMftInfo(std::string transferId, std::string inFlightIndexList, int count);
    CMFTInfoPtr GetFirstMftInfo(std::string transferId, std::string excludedIndexList);
    int GetMftInfoCount(std::string transferId, std::string excludedIndexList);

private:
    explicit CMFTManager(const std::string& databaseDirectory);
    static std::shared_ptr<CMFTManager> Create(const std::string* databaseDirectory);

    // Steps of RunMftTransferThread with the map lock held.
    bool RunLocked(const std::string& transferId, bool canTerminate);
    // Drops the entries whose loader has ended but could not remove itself (the map was
    // busy); m_mapMutex held.
    void DropEndedLocked();

    static std::mutex s_instanceMutex;
    static std::shared_ptr<CMFTManager> m_mftTransferManager;

    std::mutex m_mapMutex;
    std::map<std::string, std::shared_ptr<CMFTTransferThread>> m_threads;
    CMFTDBManager m_store;

    // Row removals of concurrent deliveries, committed together (RemoveMftInfo).
    std::mutex m_removeMutex;
    std::condition_variable m_removeCondition[2];  // by batch parity
    std::vector<int> m_pendingRemovals;
    uint64_t m_collectingBatch = 1;  // the batch new removals join
    uint64_t m_removedBatch = 0;     // the last batch committed
    bool m_removing = false;
    std::multiset<int> m_failedRemovals;
};
