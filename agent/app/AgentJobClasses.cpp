#include "agent/app/AgentJobClasses.h"

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobs/TransferJobFactories.h"

// One line per job class: RegisterJobFactory(class, function building the job from its record).
void RegisterAgentJobClasses()
{
    RegisterTransferJobFactories();
}
