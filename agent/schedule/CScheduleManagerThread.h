// The agent's schedule manager: the schedule store, the timed schedules and one folder
// watcher per real-time schedule. Its thread sleeps until the earliest timed schedule is
// due (GetScheduleNow), then queues a scheduled upload or download with the job manager.
// Store, timed list and watcher map change together, under the manager's change lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/schedule/CScheduleTimerThread.h"
#include "common/core/CorvJson.h"
#include "shared/schedule/CScheduleInfoList.h"

class CCorvLog;
class CDirectoryMonitoringThread;
class CFileInfo;
class CPropertyDataBase;
class CScheduleBaseInfo;
class CScheduleDBManager;
class CScheduleFileNameRule;
class CTransferBaseInfo;

class CScheduleManagerThread : public CScheduleTimerThread {
public:
    // Creates the manager with its store on first use (later calls ignore the path).
    static std::shared_ptr<CScheduleManagerThread> Instance(const std::string& databasePath);
    // The existing manager; on first use one without a store.
    static std::shared_ptr<CScheduleManagerThread> Instance();
    // The manager when it exists; never creates one.
    static std::shared_ptr<CScheduleManagerThread> Existing();
    // join(), then drops the process-wide reference.
    static void FreeInstance();

    CScheduleManagerThread();
    explicit CScheduleManagerThread(const std::string& databasePath);
    ~CScheduleManagerThread() override;

    void Entry() override;
    // Sets the stop flag, empties the timed list and wakes the thread.
    void Terminate() override;
    // Puts a record into the timed list (replacing its id) and wakes the thread.
    void PushBack(std::shared_ptr<CScheduleBaseInfo> info);
    // The stored schedule of that id (from the store); empty without a store or row.
    std::shared_ptr<CScheduleBaseInfo> GetScheduleInfo(const std::wstring& scheduleId);

    // ---- Schedule list --------------------------------------------------------
    // One record of the kind "rule-mode" names; empty for another word or no record.
    static std::shared_ptr<CScheduleBaseInfo> MakeScheduleInfoFromJson(WValue& value);
    bool InsertSchedule(std::shared_ptr<CScheduleBaseInfo> info);
    bool RemoveSchedule(const std::wstring& scheduleId);
    bool RemoveSchedule();
    bool LoadLocalScheduleDB();
    // Downloads the schedule set from the dispatch server and replaces the store with it.
    bool ReceiveScheduleInfo(const std::wstring& url);
    bool RequestScheduleInfo(CPropertyDataBase& settings);

    // ---- File rules of scheduled jobs -------------------------------------------
    // True when the file is left out of the run. rule: the job's compiled name rule
    // (built once per job); without one a rule is built for this call.
    bool ExcludeFile(const boost::shared_ptr<CTransferBaseInfo>& request, const std::wstring& scheduleId,
                     const std::wstring& url, const std::wstring& path, const std::wstring& name, uint64_t size,
                     std::wstring& integrity, const CScheduleFileNameRule* rule = nullptr);
    void InsertTransferCompletedFileDB(const std::wstring& scheduleId, const boost::shared_ptr<CFileInfo>& file);

    // Read-only views for tests and diagnostics.
    int GetScheduleCount();
    int GetMonitoringCount();
    bool HasMonitoring(const std::wstring& scheduleId);
    std::shared_ptr<CScheduleDBManager> GetScheduleDBManager() const { return m_scheduleDB; }

private:
    void ClearMonitoringLocked();
    void StartMonitoringLocked(const std::shared_ptr<CScheduleBaseInfo>& info);
    void StopMonitoringLocked(const std::wstring& scheduleId);
    bool InsertScheduleLocked(std::shared_ptr<CScheduleBaseInfo> info);

    CScheduleInfoList m_scheduleInfoList;
    std::shared_ptr<CCorvLog> m_log;
    std::recursive_mutex m_changeMutex;  // store, list and watcher map change together
    std::map<std::wstring, std::shared_ptr<CDirectoryMonitoringThread>> m_directoryMonitoringThreads;
    std::shared_ptr<CScheduleDBManager> m_scheduleDB;
    std::string m_databasePath;

    static std::shared_ptr<CScheduleManagerThread> s_instance;
};
