// The job classes and schedule sources built into the agent, registered with the job
// manager before its first item is handled.
#pragma once

// Registers the factory of every job class that is built in and the schedule look-ups.
void RegisterAgentJobClasses();
