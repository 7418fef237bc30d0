// The job classes the program builds in. The manager registers them itself, once, at its
// first Instance(); the program's top floor defines them (agent/app/AgentJobClasses.cpp),
// where the job classes of every room are known.
#pragma once

// Registers the factories of the transfer jobs' classes (upload, download, web-page upload
// and download, restore).
void RegisterAgentJobClasses();
