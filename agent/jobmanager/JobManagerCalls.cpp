#include "agent/jobmanager/JobManagerCalls.h"

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobmanager/CMFTManager.h"
#include "agent/jobmanager/CRetryTransferManagerThread.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"

namespace job_calls {
namespace {

// Jobs run under a manager and a retry scheduler made at start-up: a job's late call (at
// shut-down, after they were freed) never makes new ones.
std::shared_ptr<CActivateTransferManagerThread> Manager() { return CActivateTransferManagerThread::Existing(); }

std::shared_ptr<CMFTManager> Mft() { return CMFTManager::Instance(); }

}  // namespace

void PushEraseTransfer(const Record& record)
{
    if (auto manager = Manager())
        manager->PushEraseTransfer(record);
}

void PushTerminateActivateTransfer(const Record& record)
{
    if (auto manager = Manager())
        manager->PushTerminateActivateTransfer(record);
}

void PushTerminateActivateDownloadTransfer(const Record& record)
{
    boost::shared_ptr<CTransferDownloadInfo> download = boost::dynamic_pointer_cast<CTransferDownloadInfo>(record);
    auto manager = Manager();
    if (manager && download)
        manager->PushTerminateActivateDownloadTransfer(download);
}

void PushStartWebpageUpload(const Record& record)
{
    if (auto manager = Manager())
        manager->PushStartWebpageUpload(record);
}

void PushStartWebpageDownload(const Record& record)
{
    if (auto manager = Manager())
        manager->PushStartWebpageDownload(record);
}

void PushTerminateWebpageUpload(const Record& record)
{
    if (auto manager = Manager())
        manager->PushTerminateWebpageUpload(record);
}

void PushTerminateWebpageDownload(const Record& record)
{
    if (auto manager = Manager())
        manager->PushTerminateWebpageDownload(record);
}

std::string GetDownloadTransferIds(const std::string& transferId)
{
    auto manager = Manager();
    return manager ? manager->GetDownloadTransferIds(transferId) : std::string();
}

void PushRetryTransfer(const Record& record)
{
    if (auto retry = CRetryTransferManagerThread::Existing())
        retry->Push(record);
}

bool MftInsertPropertyData(const std::string& transferId, const std::shared_ptr<CPropertyDataBase>& settings,
                           bool error)
{
    auto mft = Mft();
    return mft && mft->InsertPropertyData(transferId, settings, error);
}

bool MftRunTransferThread(const std::string& transferId, bool canTerminate)
{
    auto mft = Mft();
    return mft && mft->RunMftTransferThread(transferId, canTerminate);
}

void MftCanTerminateTransferThread(const std::string& transferId, bool canTerminate)
{
    // Only a reporter that exists: a job's end never creates one.
    if (auto mft = CMFTManager::Existing())
        mft->CanTerminateMftTransferThread(transferId, canTerminate);
}

bool MftPushTransferInfo(const boost::shared_ptr<CMFTTransferInfo>& info)
{
    auto mft = Mft();
    return mft && mft->PushMftTransferInfo(info);
}

void MftWaitTransferThread(const std::string& transferId)
{
    if (auto mft = CMFTManager::Existing())
        mft->WaitMftTransferThread(transferId);
}

}  // namespace job_calls
