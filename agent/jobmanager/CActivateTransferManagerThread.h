// The agent's single owner of transfer jobs. Every start, pause, cancel and erase
// request becomes one item on the request queue; the manager thread takes the items in
// order and creates, runs, stops, joins and drops the jobs, held in eleven maps (one per
// job class) keyed by transfer id or, for the schedule-driven jobs, by schedule id.
//
// Lock order: map lock, then page-map lock, then the creating-id or the download-id
// lock; the request queue's lock is innermost.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "agent/jobmanager/CAgentTransferJob.h"
#include "shared/requests/CActivateTransferQueue.h"
#include "shared/requests/TransferInfoTypes.h"

class CScheduleBaseInfo;
class CTransferBaseInfo;
class CTransferInfo;
class CTransferDownloadInfo;
class CScheduleTransferInfo;
class CScheduleDownloadTransferInfo;
class CDirectoryMonitoringTransferInfo;
class CRealTimeTransferInfo;
class CDailyBackupTransferInfo;
class CRestoreTransferInfo;

// Where a schedule start reads its definition.
enum eScheduleSource : int {
    SCHEDULE_SOURCE_SCHEDULES = 0,     // CScheduleManagerThread::GetScheduleInfo (kinds 6 and 9)
    SCHEDULE_SOURCE_DAILY_BACKUP = 1,  // CDailyBackupManager::GetScheduleInfo (kind 32)
    SCHEDULE_SOURCE_COUNT
};

// The schedule definition with that id; empty when there is none.
using ScheduleLookup = std::function<std::shared_ptr<CScheduleBaseInfo>(const std::wstring& scheduleId)>;

class CActivateTransferManagerThread {
public:
    // Creates the manager (and starts its thread) on first use; empty when it cannot be
    // created (the next call tries again).
    static std::shared_ptr<CActivateTransferManagerThread> Instance();
    // The manager when it exists; never creates one.
    static std::shared_ptr<CActivateTransferManagerThread> Existing();
    // Queues AllTerminateTransfer, joins the manager thread and releases the instance.
    static void FreeInstance();

    // Job classes and schedule sources plug in here (an empty function removes one); a
    // class without a factory is not started.
    static void RegisterJobFactory(eAgentJobClass jobClass, AgentJobFactory factory);
    static void RegisterScheduleLookup(eScheduleSource source, ScheduleLookup lookup);

    virtual ~CActivateTransferManagerThread();
    CActivateTransferManagerThread(const CActivateTransferManagerThread&) = delete;
    CActivateTransferManagerThread& operator=(const CActivateTransferManagerThread&) = delete;

    // Waits for the manager thread; from the manager thread itself it throws
    // boost::thread_resource_error instead.
    void join();
    // Sets the stop flag only; the loop ends after the item in hand or the next one.
    virtual void Terminate();

    // ---- Queueing (no manager lock; returns at once) -----------------------------------
    void PushStartActivateTransfer(const boost::shared_ptr<CTransferInfo>& record);
    void PushTerminateActivateTransfer(const boost::shared_ptr<CTransferInfo>& record);
    void PushAllTerminateActivateTransfer();
    void PushStartActivateDownloadTransfer(const boost::shared_ptr<CTransferDownloadInfo>& record);
    void PushTerminateActivateDownloadTransfer(const boost::shared_ptr<CTransferDownloadInfo>& record);
    void PushAllTerminateActivateDownloadTransfer();
    void PushStartScheduleTransfer(const boost::shared_ptr<CScheduleTransferInfo>& record);
    void PushTerminateScheduleTransfer(const boost::shared_ptr<CScheduleTransferInfo>& record);
    void PushAllTerminateScheduleTransfer();
    void PushStartScheduleDownloadTransfer(const boost::shared_ptr<CScheduleDownloadTransferInfo>& record);
    void PushTerminateScheduleDownloadTransfer(const boost::shared_ptr<CScheduleDownloadTransferInfo>& record);
    void PushAllTerminateScheduleDownloadTransfer();
    void PushStartDirectoryMonitoringTransfer(const boost::shared_ptr<CDirectoryMonitoringTransferInfo>& record);
    void PushTerminateDirectoryMonitoringTransfer(const boost::shared_ptr<CDirectoryMonitoringTransferInfo>& record);
    void PushAllTerminateDirectoryMonitoringTransfer();
    void PushStartRealTimeTransfer(const boost::shared_ptr<CRealTimeTransferInfo>& record);
    void PushTerminateRealTimeTransfer(const boost::shared_ptr<CRealTimeTransferInfo>& record);
    void PushAllTerminateRealTimeTransfer();
    void PushStartSendTransfer(const boost::shared_ptr<CTransferInfo>& record);
    void PushTerminateSendTransfer(const boost::shared_ptr<CTransferInfo>& record);
    void PushAllTerminateSendTransfer();
    void PushStartSendDownloadTransfer(const boost::shared_ptr<CTransferInfo>& record);
    void PushTerminateSendDownloadTransfer(const boost::shared_ptr<CTransferInfo>& record);
    void PushAllTerminateSendDownloadTransfer();
    // The page starts first enter the id in the creating-id set.
    void PushStartWebpageUpload(const boost::shared_ptr<CTransferInfo>& record);
    void PushPauseWebpageUpload(const boost::shared_ptr<CTransferInfo>& record);
    void PushTerminateWebpageUpload(const boost::shared_ptr<CTransferInfo>& record);
    void PushAllTerminateWebpageUpload();
    void PushStartWebpageDownload(const boost::shared_ptr<CTransferInfo>& record);
    void PushPauseWebpageDownload(const boost::shared_ptr<CTransferInfo>& record);
    void PushTerminateWebpageDownload(const boost::shared_ptr<CTransferInfo>& record);
    void PushAllTerminateWebpageDownload();
    void PushStartDailyBackup(const boost::shared_ptr<CDailyBackupTransferInfo>& record);
    void PushTerminateDailyBackup(const boost::shared_ptr<CDailyBackupTransferInfo>& record);
    void PushAllTerminateDailyBackup();
    void PushStartRestore(const boost::shared_ptr<CRestoreTransferInfo>& record);
    void PushTerminateRestore(const boost::shared_ptr<CRestoreTransferInfo>& record);
    void PushAllTerminateRestore();
    void PushAllTerminateTransfer();
    // A job's record of any kind, at the job's end.
    void PushEraseTransfer(const boost::shared_ptr<CTransferBaseInfo>& record);

    // ---- Id sets ---------------------------------------------------------------------------
    void InsertCreatingWebpageTransferId(std::string transferId);
    void EraseCreatingWebpageTransferId(std::string transferId);
    bool FindCreatingWebpageTransferId(std::string transferId);
    void InsertDownloadTransferId(std::string transferId);
    void EraseDownloadTransferId(std::string transferId);
    // The held download ids other than the given one: 'id1','id2' (empty for none).
    std::string GetDownloadTransferIds(std::string transferId);

    // ---- Look-ups -----------------------------------------------------------------------------
    bool HasActivateTransferId(std::string transferId);
    bool HasActivateDownloadTransferId(std::string transferId);
    bool HasWebpageUploadTransferID(std::string transferId);
    bool HasWebpageDownloadTransferID(std::string transferId);
    std::size_t GetSendTransferTransferCount();
    // Jobs of schedules and daily backups listed (a schedule with one listed skips its next run).
    std::size_t GetScheduleJobCount();

    // ---- Browser-page state polls: true with the state document when the job is held,
    // true with the text unchanged while its start is queued, false when unknown ----------
    bool GetWebpageUploadTransferState(std::string transferId, std::string& text);
    bool GetWebpageDownloadTransferState(std::string transferId, std::string& text);

    // ---- Tray results for the held job of a record kind; true when it was found ----------
    bool DeliveryTransferCompleted(eTransferInfoType kind, std::string transferId, std::wstring message);
    bool DeliveryTransferCancel(eTransferInfoType kind, std::string transferId, std::wstring message);
    bool DeliveryTransferError(eTransferInfoType kind, std::string transferId, std::wstring message);
    // The ask-resume answer for the waiting page download; true when it was found.
    bool SetAskResumeResult(std::string transferId, std::wstring answer);

    // Items waiting on the request queue; items queued and items handled so far.
    std::size_t QueuedItemCount();
    uint64_t PushedItemCount() const { return m_pushedItems.load(); }
    uint64_t HandledItemCount() const { return m_handledItems.load(); }

private:
    CActivateTransferManagerThread();

    typedef std::map<std::string, CAgentTransferJobPtr> IdJobMap;
    typedef std::map<std::wstring, CAgentTransferJobPtr> ScheduleJobMap;
    typedef boost::shared_ptr<CTransferBaseInfo> RecordPtr;
    enum eDeliveryResult { DELIVERY_COMPLETED, DELIVERY_CANCEL, DELIVERY_ERROR };

    void Entry();
    // After the manager thread has ended: joins the jobs the shut-down leaves.
    void JoinRemainingJobs();
    void HandleItem(const CActivateTransferItem& item);
    void Queue(eActivateTransferType kind, const RecordPtr& record);

    // Item patterns; the map lock is held exclusively by the caller.
    template <class Map>
    void StartJob(Map& map, const typename Map::key_type& key, eAgentJobClass jobClass, const RecordPtr& record,
                  const std::string* downloadId);
    template <class Map>
    void AllTerminate(Map& map, int trayKind, bool downloadKind);
    // Joins every job, stops its tray watch (unless watchesStopped) and releases it.
    template <class Map>
    void JoinAndEmpty(Map& map, bool downloadKind, bool watchesStopped = false);
    template <class Map>
    void DropAllWithoutTerminate(Map& map, bool downloadKind);
    template <class Map>
    bool DropEnded(Map& map, typename Map::iterator found, bool downloadKind, const std::string& downloadId);
    void ScheduleStart(ScheduleJobMap& map, eAgentJobClass jobClass, eScheduleSource source, const RecordPtr& record,
                       bool downloadKind);
    void PageStart(IdJobMap& map, eAgentJobClass jobClass, const RecordPtr& record, bool downloadKind);
    void PageTerminate(IdJobMap& map, const RecordPtr& record);
    void ShutDown();
    void Erase(const RecordPtr& record);

    bool PageState(IdJobMap& map, const std::string& transferId, std::string& text, bool downloadKind);
    bool Deliver(eTransferInfoType kind, const std::string& transferId, const std::wstring& message,
                 eDeliveryResult result);

    // A copy of the published slot; false (manager untouched) when none is published.
    static bool CopyPublished(std::shared_ptr<CActivateTransferManagerThread>& manager);

    static std::mutex s_instanceMutex;
    static bool s_releasing;
    static std::shared_ptr<CActivateTransferManagerThread> m_activateTransferManagerThread;
    static std::atomic<int> s_pins;
    static std::atomic<bool> s_published;

    boost::thread m_thread;
    CActivateTransferQueue m_queue;
    std::atomic<bool> m_terminate{false};
    std::atomic<uint64_t> m_pushedItems{0};
    std::atomic<uint64_t> m_handledItems{0};
    IdJobMap m_uploadMap;
    IdJobMap m_downloadMap;
    ScheduleJobMap m_scheduleUploadMap;
    ScheduleJobMap m_scheduleDownloadMap;
    ScheduleJobMap m_directoryMonitoringMap;
    IdJobMap m_sendMap;
    IdJobMap m_sendDownloadMap;
    IdJobMap m_webpageUploadMap;
    IdJobMap m_webpageDownloadMap;
    ScheduleJobMap m_dailyBackupMap;
    IdJobMap m_restoreMap;
    std::mutex m_creatingIdMutex;
    std::set<std::string> m_creatingIds;
    std::mutex m_downloadIdMutex;
    std::set<std::string> m_downloadIds;
    std::mutex m_pageMapMutex;
    std::shared_mutex m_mapLock;
};
