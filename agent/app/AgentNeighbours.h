// The agent's calls into subsystems that are built in their own folders (job manager,
// web modules, schedules, relay). Start-up, shut-down and the request modules call them
// here, in the order their steps require; each body is the one call that the subsystem's
// singleton takes, and does nothing while that subsystem is not part of the agent.
#pragma once

#include <string>

namespace agent_neighbours {

// ---- Start-up (in this order) -----------------------------------------------------
void CreateScheduleManager(const std::string& databasePath);  // CScheduleManagerThread::Instance(databasePath)
void ResumeMftReports();                                      // CMFTManager::Instance()->SendAllMftInfo()
void ReceiveSchedules(const std::wstring& host);             // CScheduleManagerThread::ReceiveScheduleInfo(host)
void LoadLocalSchedules();                                    // CScheduleManagerThread::LoadLocalScheduleDB()
void ReloadTransfersForRetry();                               // CRetryTransferManagerThread::Instance()->LoadTransferInfoDB()
void RunScheduleManager();                                    // CScheduleManagerThread::Run(), then CDailyBackupManager::Run()

// ---- Shut-down (in this order, after the tray supervisor and the local server) ----------
void FreeDailyBackupManager();   // CDailyBackupManager::FreeInstance()
void FreeUpdateManager();        // CUpdateTransferManager::FreeInstance()
void FreeScheduleManager();      // CScheduleManagerThread::FreeInstance()
void FreeRetryManager();         // CRetryTransferManagerThread::FreeInstance()
void FreeJobManager();           // CActivateTransferManagerThread::FreeInstance()
// (the transfer store is released by the agent core itself)
void StopMftReporter();          // CMFTManager::Instance()->TerminateAllMftTransferThread(), then FreeInstance()

// ---- Local server -----------------------------------------------------------------
void FreeRelayTransfers();       // CViaTransferInfoList::FreeInstance(), when the server object goes

// ---- /response ------------------------------------------------------------------
// "exitTray": ends every send upload, send download and daily backup.
void TerminateSendJobs();        // CActivateTransferManagerThread::Instance()->PushAllTerminate...()
// "resultResumeDialog": hands the answer to the waiting web-page download job.
bool SetAskResumeResult(const std::string& transferId, const std::wstring& answer);

// ---- Tray commands -------------------------------------------------------------
// The daily-backup schedules as JSON array text (CDailyBackupManager::GetScheduleInfoToString()).
std::wstring GetDailyBackupScheduleText();

}  // namespace agent_neighbours
