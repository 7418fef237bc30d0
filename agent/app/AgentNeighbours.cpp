#include "agent/app/AgentNeighbours.h"

#include "agent/app/AgentJobClasses.h"
#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobmanager/CMFTManager.h"
#include "agent/jobmanager/CRetryTransferManagerThread.h"
#include "agent/relay/CViaTransferInfoList.h"
#include "agent/schedule/CDailyBackupManager.h"
#include "agent/schedule/CScheduleManagerThread.h"
#include "agent/web/CUpdateTransferManager.h"

namespace agent_neighbours {

void CreateScheduleManager(const std::string& path)
{
    RegisterScheduleJobClasses();
    CScheduleManagerThread::Instance(path);
}
void ResumeMftReports()
{
    if (std::shared_ptr<CMFTManager> reporter = CMFTManager::Instance())
        reporter->SendAllMftInfo();
}
void ReceiveSchedules(const std::wstring& host) { CScheduleManagerThread::Instance()->ReceiveScheduleInfo(host); }
void LoadLocalSchedules() { CScheduleManagerThread::Instance()->LoadLocalScheduleDB(); }
void ReloadTransfersForRetry()
{
    if (std::shared_ptr<CRetryTransferManagerThread> retry = CRetryTransferManagerThread::Instance())
        retry->LoadTransferInfoDB();
}
void RunScheduleManager()
{
    CScheduleManagerThread::Instance()->Run();
    CDailyBackupManager::Instance()->Run();
}

void FreeDailyBackupManager() { CDailyBackupManager::FreeInstance(); }
void FreeUpdateManager() { CUpdateTransferManager::FreeInstance(); }
void FreeScheduleManager() { CScheduleManagerThread::FreeInstance(); }
void FreeRetryManager() { CRetryTransferManagerThread::FreeInstance(); }
void FreeJobManager() { CActivateTransferManagerThread::FreeInstance(); }
void StopMftReporter()
{
    if (std::shared_ptr<CMFTManager> reporter = CMFTManager::Existing())
        reporter->TerminateAllMftTransferThread();
    CMFTManager::FreeInstance();
}

void FreeRelayTransfers() { CViaTransferInfoList::FreeInstance(); }

std::wstring GetDailyBackupScheduleText() { return CDailyBackupManager::Instance()->GetScheduleInfoToString(); }

}  // namespace agent_neighbours
