#include "agent/jobs/TransferJobFactories.h"

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobs/CActivateDownloadTransferThread.h"
#include "agent/jobs/CActivateTransferThread.h"
#include "agent/jobs/CRestoreTransferThread.h"
#include "agent/jobs/CWebpageDownloadTransferThread.h"
#include "agent/jobs/CWebpageUploadTransferThread.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"

namespace {

// A factory of Job for records of class Record; an empty handle for another record.
template <class Job, class Record>
AgentJobFactory Factory()
{
    return [](const boost::shared_ptr<CTransferBaseInfo>& record) -> CAgentTransferJobPtr {
        boost::shared_ptr<Record> typed = boost::dynamic_pointer_cast<Record>(record);
        if (!typed)
            return CAgentTransferJobPtr();
        return std::make_shared<Job>(typed);
    };
}

}  // namespace

void RegisterTransferJobFactories()
{
    CActivateTransferManagerThread::RegisterJobFactory(AGENT_JOB_UPLOAD, Factory<CActivateTransferThread, CTransferInfo>());
    CActivateTransferManagerThread::RegisterJobFactory(
        AGENT_JOB_DOWNLOAD, Factory<CActivateDownloadTransferThread, CTransferDownloadInfo>());
    CActivateTransferManagerThread::RegisterJobFactory(
        AGENT_JOB_WEBPAGE_UPLOAD, Factory<CWebpageUploadTransferThread, CWebpageTransferInfo>());
    CActivateTransferManagerThread::RegisterJobFactory(
        AGENT_JOB_WEBPAGE_DOWNLOAD, Factory<CWebpageDownloadTransferThread, CWebpageDownloadTransferInfo>());
    CActivateTransferManagerThread::RegisterJobFactory(AGENT_JOB_RESTORE,
                                                       Factory<CRestoreTransferThread, CRestoreTransferInfo>());
}
