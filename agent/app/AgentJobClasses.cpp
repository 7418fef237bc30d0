#include "agent/app/AgentJobClasses.h"

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobs/CActivateDownloadTransferThread.h"
#include "agent/jobs/CActivateTransferThread.h"
#include "agent/jobs/CRestoreTransferThread.h"
#include "agent/jobs/CWebpageDownloadTransferThread.h"
#include "agent/jobs/CWebpageUploadTransferThread.h"
#include "agent/schedule/CDailyBackupManager.h"
#include "agent/schedule/CDailyBackupTransferThread.h"
#include "agent/schedule/CDirectorMonitoringTransferThread.h"
#include "agent/schedule/CScheduleDownloadTransferThread.h"
#include "agent/schedule/CScheduleManagerThread.h"
#include "agent/schedule/CScheduleTransferThread.h"
#include "agent/schedule/CSendDownloadTransferThread.h"
#include "agent/schedule/CSendTransferThread.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CDirectoryMonitoringTransferInfo.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "shared/schedule/CDailyBackupScheduleInfo.h"
#include "shared/schedule/CScheduleBaseInfo.h"

namespace {

// Job runs the records of class Record; another record gets an empty handle.
template <class Job, class Record>
void Register(eAgentJobClass jobClass)
{
    CActivateTransferManagerThread::RegisterJobFactory(
        jobClass, [](const boost::shared_ptr<CTransferBaseInfo>& record) -> CAgentTransferJobPtr {
            boost::shared_ptr<Record> request = boost::dynamic_pointer_cast<Record>(record);
            if (!request)
                return CAgentTransferJobPtr();
            return std::make_shared<Job>(request);
        });
}

}  // namespace

void RegisterAgentJobClasses()
{
    Register<CActivateTransferThread, CTransferInfo>(AGENT_JOB_UPLOAD);
    Register<CActivateDownloadTransferThread, CTransferDownloadInfo>(AGENT_JOB_DOWNLOAD);
    Register<CWebpageUploadTransferThread, CWebpageTransferInfo>(AGENT_JOB_WEBPAGE_UPLOAD);
    Register<CWebpageDownloadTransferThread, CWebpageDownloadTransferInfo>(AGENT_JOB_WEBPAGE_DOWNLOAD);
    Register<CRestoreTransferThread, CRestoreTransferInfo>(AGENT_JOB_RESTORE);
}

void RegisterScheduleJobClasses()
{
    Register<CScheduleTransferThread, CScheduleTransferInfo>(AGENT_JOB_SCHEDULE_UPLOAD);
    Register<CScheduleDownloadTransferThread, CScheduleDownloadTransferInfo>(AGENT_JOB_SCHEDULE_DOWNLOAD);
    Register<CDirectorMonitoringTransferThread, CDirectoryMonitoringTransferInfo>(AGENT_JOB_DIRECTORY_MONITORING);
    Register<CDailyBackupTransferThread, CDailyBackupTransferInfo>(AGENT_JOB_DAILY_BACKUP);
    Register<CSendTransferThread, CSendTransferInfo>(AGENT_JOB_SEND);
    Register<CSendDownloadTransferThread, CSendDownloadTransferInfo>(AGENT_JOB_SEND_DOWNLOAD);
    CActivateTransferManagerThread::RegisterScheduleLookup(
        SCHEDULE_SOURCE_SCHEDULES, [](const std::wstring& scheduleId) -> std::shared_ptr<CScheduleBaseInfo> {
            std::shared_ptr<CScheduleManagerThread> schedules = CScheduleManagerThread::Existing();
            return schedules ? schedules->GetScheduleInfo(scheduleId) : std::shared_ptr<CScheduleBaseInfo>();
        });
    CActivateTransferManagerThread::RegisterScheduleLookup(
        SCHEDULE_SOURCE_DAILY_BACKUP, [](const std::wstring& scheduleId) -> std::shared_ptr<CScheduleBaseInfo> {
            return CDailyBackupManager::Instance()->GetScheduleInfo(scheduleId);
        });
}
