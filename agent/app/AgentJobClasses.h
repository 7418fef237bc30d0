// The registry of the agent's job classes: which job class runs which request record, and
// where the scheduled records' schedules are looked up.
#pragma once

#include "agent/jobmanager/BuiltInJobClasses.h"

// Registers the factories of the scheduled, folder-monitoring, daily-backup and send jobs'
// classes and the two schedule sources; start-up calls it before the schedule manager is
// made.
void RegisterScheduleJobClasses();
