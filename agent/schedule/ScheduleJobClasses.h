// Plugs the scheduled, folder-monitoring, daily-backup and send jobs and the two schedule
// sources into the agent's job manager.
#pragma once

void RegisterScheduleJobClasses();
