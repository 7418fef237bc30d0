#include "agent/jobmanager/JobManagerCalls.h"

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobmanager/CMFTManager.h"
#include "agent/jobmanager/CRetryTransferManagerThread.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"
#include "shared/requests/CTransferBaseInfo.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"

namespace job_calls {
namespace {

// The request modules' manager: made by the first call.
std::shared_ptr<CActivateTransferManagerThread> MadeManager() { return CActivateTransferManagerThread::Instance(); }

// Runs fn on the request modules' manager; false when there is none.
template <class Fn>
bool WithJobs(Fn fn)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = MadeManager();
    if (!jobs)
        return false;
    fn(*jobs);
    return true;
}

// Jobs run under a manager and a retry scheduler made at start-up: a job's late call (at
// shut-down, after they were freed) never makes new ones.
std::shared_ptr<CActivateTransferManagerThread> Manager() { return CActivateTransferManagerThread::Existing(); }

std::shared_ptr<CMFTManager> Mft() { return CMFTManager::Instance(); }

}  // namespace

// ======== Request modules ===============================================================

bool PushStartWebpageUpload(const boost::shared_ptr<CWebpageTransferInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushStartWebpageUpload(record); });
}

bool PushStartWebpageDownload(const boost::shared_ptr<CWebpageDownloadTransferInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushStartWebpageDownload(record); });
}

bool PushPauseWebpageUpload(const boost::shared_ptr<CWebpageTransferInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushPauseWebpageUpload(record); });
}

bool PushPauseWebpageDownload(const boost::shared_ptr<CWebpageDownloadTransferInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushPauseWebpageDownload(record); });
}

bool PushTerminateWebpageUpload(const boost::shared_ptr<CWebpageTransferInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushTerminateWebpageUpload(record); });
}

bool PushTerminateWebpageDownload(const boost::shared_ptr<CWebpageDownloadTransferInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushTerminateWebpageDownload(record); });
}

bool HasWebpageUploadTransferID(const std::string& transferId)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = MadeManager();
    return jobs && jobs->HasWebpageUploadTransferID(transferId);
}

bool HasWebpageDownloadTransferID(const std::string& transferId)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = MadeManager();
    return jobs && jobs->HasWebpageDownloadTransferID(transferId);
}

bool GetWebpageUploadTransferState(const std::string& transferId, std::string& state)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = MadeManager();
    return jobs && jobs->GetWebpageUploadTransferState(transferId, state);
}

bool GetWebpageDownloadTransferState(const std::string& transferId, std::string& state)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = MadeManager();
    return jobs && jobs->GetWebpageDownloadTransferState(transferId, state);
}

bool PushStartSendTransfer(const boost::shared_ptr<CSendTransferInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushStartSendTransfer(record); });
}

bool PushTerminateSendTransfer(const boost::shared_ptr<CSendTransferInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushTerminateSendTransfer(record); });
}

bool PushStartSendDownloadTransfer(const boost::shared_ptr<CSendDownloadTransferInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushStartSendDownloadTransfer(record); });
}

bool PushTerminateSendDownloadTransfer(const boost::shared_ptr<CSendDownloadTransferInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushTerminateSendDownloadTransfer(record); });
}

void PushAllTerminateSendTransfer()
{
    WithJobs([](CActivateTransferManagerThread& jobs) { jobs.PushAllTerminateSendTransfer(); });
}

void PushAllTerminateSendDownloadTransfer()
{
    WithJobs([](CActivateTransferManagerThread& jobs) { jobs.PushAllTerminateSendDownloadTransfer(); });
}

int GetSendTransferTransferCount()
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = MadeManager();
    return jobs ? static_cast<int>(jobs->GetSendTransferTransferCount()) : 0;
}

bool PushStartRestore(const boost::shared_ptr<CRestoreTransferInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushStartRestore(record); });
}

void NotifyRetry()
{
    if (std::shared_ptr<CRetryTransferManagerThread> retry = CRetryTransferManagerThread::Existing())
        retry->Notify();
}

bool DeliveryTransferCompleted(int kind, const std::string& transferId, const std::wstring& result)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = MadeManager();
    return jobs && jobs->DeliveryTransferCompleted(static_cast<eTransferInfoType>(kind), transferId, result);
}

bool DeliveryTransferCancel(int kind, const std::string& transferId, const std::wstring& result)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = MadeManager();
    return jobs && jobs->DeliveryTransferCancel(static_cast<eTransferInfoType>(kind), transferId, result);
}

bool DeliveryTransferError(int kind, const std::string& transferId, const std::wstring& result)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = MadeManager();
    return jobs && jobs->DeliveryTransferError(static_cast<eTransferInfoType>(kind), transferId, result);
}

bool PushEraseTransfer(const boost::shared_ptr<CTransferBaseInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushEraseTransfer(record); });
}

void TerminateSendJobs()
{
    if (std::shared_ptr<CActivateTransferManagerThread> jobs = MadeManager()) {
        jobs->PushAllTerminateSendTransfer();
        jobs->PushAllTerminateSendDownloadTransfer();
        jobs->PushAllTerminateDailyBackup();
    }
}

bool SetAskResumeResult(const std::string& transferId, const std::wstring& answer)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = MadeManager();
    return jobs && jobs->SetAskResumeResult(transferId, answer);
}

// ======== Running jobs ==================================================================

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

// ======== Both ==========================================================================

std::string GetDownloadTransferIds(const std::string& transferId)
{
    auto manager = Manager();
    return manager ? manager->GetDownloadTransferIds(transferId) : std::string();
}

}  // namespace job_calls
