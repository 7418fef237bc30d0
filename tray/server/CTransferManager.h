// The tray's single owner of transfer jobs: ten maps by record kind, one manager thread
// for erase and terminate-all items, the record factory, the schedule and MFT-report
// stores and the schedule skip rules.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "shared/requests/CActivateTransferQueue.h"
#include "shared/store/CMFTDBManager.h"
#include "shared/store/CScheduleDBManager.h"
#include "tray/server/CTrayTransferJob.h"

class CFileInfo;
class CMFTTransferInfo;
class CPropertyDataBase;
class CTransferBaseInfo;

class CTransferManager {
public:
    static std::shared_ptr<CTransferManager> Instance();
    static void FreeInstance();

    ~CTransferManager();
    CTransferManager(const CTransferManager&) = delete;
    CTransferManager& operator=(const CTransferManager&) = delete;

    // Job kinds plug in here; a kind without a factory is not started.
    static void RegisterJobFactory(int kind, TrayJobFactory factory);

    bool StartTransfer(int kind, const std::string& transferId, const std::wstring& param, bool isRetry,
                       int retryCount);
    bool PauseTransfer(int kind, const std::string& id);
    bool CancelTransfer(int kind, const std::string& id);
    void CancelAllUploadThread();
    void CancelAllScheduleUploadThread();
    void CancelAllDownloadThread();
    void CancelAllScheduleDownloadThread();
    void CancelAllWebpageUploadThread();
    void CancelAllWebpageDownloadThread();
    void CancelAllTransfer();
    void PushEraseTransfer(const boost::shared_ptr<CTransferBaseInfo>& record);
    // Runs the paused web-page job of the record again (a start met its run while it ended).
    void PushResumeTransfer(const boost::shared_ptr<CTransferBaseInfo>& record);
    bool GetWebpageUploadTransferState(const std::string& transferId, std::string& answer);
    bool GetWebpageDownloadTransferState(const std::string& transferId, std::string& answer);
    void join();

    // Record factory and stores.
    boost::shared_ptr<CTransferBaseInfo> CreateTransferBaseInfo(int kind, const std::string& transferId,
                                                                const std::wstring& param, bool isRetry,
                                                                int retryCount);
    bool CreateSceduleDB(const std::string& databaseDirectory);
    bool CreateMftDB(const std::string& databaseDirectory);
    bool InsertPropertyData(const std::string& transferId, const std::shared_ptr<CPropertyDataBase>& settings,
                            bool transferError);
    bool PushMftTransferInfo(const boost::shared_ptr<CMFTTransferInfo>& report);
    void InsertTransferCompletedFileDB(const std::wstring& scheduleId, const boost::shared_ptr<CFileInfo>& file);
    bool IsMftTransferId(const std::string& transferId);

    // Schedule skip rules: true when the file is to be left out.
    bool ExcludeFile(const boost::shared_ptr<CTransferBaseInfo>& record, const std::wstring& scheduleId,
                     const std::wstring& serverUrl, const std::wstring& filePath, const std::wstring& fileName,
                     uint64_t fileSize, std::wstring& integrityOut);
    // The name rule alone: true when the name fits the pattern (a regular-expression
    // search, else the ";"-separated wildcards).
    static bool NameFitsPattern(const std::wstring& name, const std::wstring& pattern, bool ignoreCase);

    // Attempts and pause of the erase report to the agent.
    static constexpr int ERASE_REPORT_ATTEMPTS = 3;
    static constexpr int ERASE_REPORT_PAUSE_MS = 1000;
    // Longest pattern used as a regular expression.
    static constexpr std::size_t MAX_PATTERN_LENGTH = 1024;

    // Kinds with a job map, in the order cancel-all walks them.
    static const std::vector<int>& MapKinds();
    // The number of jobs held (all maps).
    std::size_t JobCount();

    // Makes text (UTF-8 JSON) {"webpageTransferState":state,"transferStateString":text}.
    static void WriteStateAnswer(int state, std::string& text);

private:
    using JobMap = std::map<std::string, std::shared_ptr<CTrayTransferJob>>;

    CTransferManager();
    void Entry();
    static std::string KeyOf(const boost::shared_ptr<CTransferBaseInfo>& record);
    static bool IsScheduleKind(int kind);
    static bool IsWebpageKind(int kind);
    JobMap* MapOf(int kind);
    // The job of the kind and id, none when it is not in its map (under m_threadMapMutex).
    CTrayTransferJob* JobOf(int kind, const std::string& id);
    void CancelAllOfKind(int kind);
    // Runs a paused web-page job again, or notes that it runs again once its run has ended
    // (under m_threadMapMutex); false when it could not be started.
    static bool ResumePaused(CTrayTransferJob& job);
    void ResumeTransfer(const boost::shared_ptr<CTransferBaseInfo>& record);
    bool GetWebpageTransferState(int kind, const std::string& transferId, std::string& answer);
    // Erase report, outside the map lock.
    static void ReportErase(int kind, const std::string& id);

    std::mutex m_threadMapMutex;
    std::map<int, JobMap> m_maps;
    boost::thread m_managerThread;
    CActivateTransferQueue m_activateTransferQueue;
    std::atomic<bool> m_isExit{false};
    CScheduleDBManager m_scheduleDB;
    CMFTDBManager m_mftDB;

    static std::shared_ptr<CTransferManager> s_instance;
    static std::mutex s_instanceLock;
    static std::mutex s_factoryLock;
    static std::map<int, TrayJobFactory> s_factories;
};
