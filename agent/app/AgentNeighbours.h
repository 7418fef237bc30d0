// The program's calls into the singletons of the rooms below (job manager, schedules, the
// update manager, relay). Start-up and shut-down (AgentMain) and the route table call them
// here, in the order their steps require; each body is the one call that the subsystem's
// singleton takes.
#pragma once

#include <string>

namespace agent_neighbours {

// ---- Start-up (in this order) -----------------------------------------------------
void CreateScheduleManager(const std::string& databasePath);  // CScheduleManagerThread::Instance(databasePath)
void ResumeMftReports();                                      // CMFTManager::Instance()->SendAllMftInfo()
void ReceiveSchedules(const std::wstring& host);              // CScheduleManagerThread::ReceiveScheduleInfo(host)
void LoadLocalSchedules();                                    // CScheduleManagerThread::LoadLocalScheduleDB()
void ReloadTransfersForRetry();  // CRetryTransferManagerThread::Instance()->LoadTransferInfoDB()
void RunScheduleManager();       // CScheduleManagerThread::Run(), then CDailyBackupManager::Run()

// ---- Shut-down (in this order, after the tray supervisor and the local server) ----------
void FreeDailyBackupManager();  // CDailyBackupManager::FreeInstance()
void FreeUpdateManager();       // CUpdateTransferManager::FreeInstance()
void FreeScheduleManager();     // CScheduleManagerThread::FreeInstance()
void FreeRetryManager();        // CRetryTransferManagerThread::FreeInstance()
void FreeJobManager();          // CActivateTransferManagerThread::FreeInstance()
// (the transfer store is released by the agent core itself)
void StopMftReporter();  // CMFTManager::Instance()->TerminateAllMftTransferThread(), then FreeInstance()

// ---- Local server -----------------------------------------------------------------
// The /viatransfer row's release: when the server object goes.
void FreeRelayTransfers();  // CViaTransferInfoList::FreeInstance()

// ---- Tray supervisor ------------------------------------------------------------
// The daily-backup schedules as JSON array text (CDailyBackupManager::GetScheduleInfoToString()),
// the supervisor's source for "setDailyBackupSchedule".
std::wstring GetDailyBackupScheduleText();

}  // namespace agent_neighbours
