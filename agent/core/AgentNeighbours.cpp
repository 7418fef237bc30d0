#include "agent/core/AgentNeighbours.h"

namespace agent_neighbours {

void CreateScheduleManager(const std::string&) {}
void ResumeMftReports() {}
void ReceiveSchedules(const std::wstring&) {}
void LoadLocalSchedules() {}
void ReloadTransfersForRetry() {}
void RunScheduleManager() {}

void FreeDailyBackupManager() {}
void FreeUpdateManager() {}
void FreeScheduleManager() {}
void FreeRetryManager() {}
void FreeJobManager() {}
void StopMftReporter() {}

void FreeRelayTransfers() {}

void TerminateSendJobs() {}
bool SetAskResumeResult(const std::string&, const std::wstring&) { return false; }

std::wstring GetDailyBackupScheduleText() { return L"[]"; }

}  // namespace agent_neighbours
