/*
 * Forwards calls from the web modules to the job manager, the retry scheduler and the daily-backup
 * manager, fetching the singleton anew each time, so no pointer is kept between calls. Calls that
 * hand over a record go through WithJobs, where true means only that a manager was there to take
 * the call. Queries and the Delivery calls test the pointer themselves and pass the manager's own
 * answer back. Without a job manager the answer is false, 0 or an empty string, which a caller
 * cannot tell from a real negative answer.
 */
#include "agent/web/WebJobs.h"

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobmanager/CRetryTransferManagerThread.h"
#include "agent/schedule/CDailyBackupManager.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"
#include "shared/requests/CTransferBaseInfo.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"

namespace webjobs {

namespace {

// Returns by value, so the caller shares ownership and the manager stays alive until the call on
// it is over, even if the singleton slot is emptied meanwhile.
std::shared_ptr<CActivateTransferManagerThread> Jobs() { return CActivateTransferManagerThread::Instance(); }

// Runs fn on the job manager; false when there is none.
template <class Fn>
bool WithJobs(Fn fn)
{
    // This local keeps the manager alive while fn runs; fn gets a plain reference and must not
    // keep it beyond the call.
    std::shared_ptr<CActivateTransferManagerThread> jobs = Jobs();
    if (!jobs)
        return false;
    // Whatever fn returns is dropped, so the true below says that the call was made, not that the
    // manager accepted the record.
    fn(*jobs);
    return true;
}

}  // namespace

bool PushStartWebpageUpload(const boost::shared_ptr<CWebpageTransferInfo>& record)
{
    // Capturing record by reference is enough, because WithJobs runs the lambda before it returns;
    // a deferred call would need a copy.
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
    std::shared_ptr<CActivateTransferManagerThread> jobs = Jobs();
    // The null test has to come first. False means either an unknown id or no manager.
    return jobs && jobs->HasWebpageUploadTransferID(transferId);
}

bool HasWebpageDownloadTransferID(const std::string& transferId)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = Jobs();
    return jobs && jobs->HasWebpageDownloadTransferID(transferId);
}

bool GetWebpageUploadTransferState(const std::string& transferId, std::string& state)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = Jobs();
    // Without a manager the right side is not evaluated and state keeps what the caller put in it,
    // so read state only after true.
    return jobs && jobs->GetWebpageUploadTransferState(transferId, state);
}

bool GetWebpageDownloadTransferState(const std::string& transferId, std::string& state)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = Jobs();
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
    // The result of WithJobs is dropped on purpose of the void signature: without a manager the
    // call does nothing and the caller is not told.
    WithJobs([](CActivateTransferManagerThread& jobs) { jobs.PushAllTerminateSendTransfer(); });
}

void PushAllTerminateSendDownloadTransfer()
{
    WithJobs([](CActivateTransferManagerThread& jobs) { jobs.PushAllTerminateSendDownloadTransfer(); });
}

int GetSendTransferTransferCount()
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = Jobs();
    // The manager's count is narrowed to int for the callers; no manager counts as no transfers.
    return jobs ? static_cast<int>(jobs->GetSendTransferTransferCount()) : 0;
}

bool PushStartRestore(const boost::shared_ptr<CRestoreTransferInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushStartRestore(record); });
}

void NotifyRetry()
{
    // The pointer is declared in the condition, so the scheduler is held until Notify returns, and
    // a null one is skipped without a word to the caller.
    if (std::shared_ptr<CRetryTransferManagerThread> retry = CRetryTransferManagerThread::Existing())
        retry->Notify();
}

bool DeliveryTransferCompleted(int kind, const std::string& transferId, const std::wstring& result)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = Jobs();
    // The cast checks nothing, so kind must already be a valid eTransferInfoType number when it
    // gets here; the same holds for the cancel and error variants below.
    return jobs && jobs->DeliveryTransferCompleted(static_cast<eTransferInfoType>(kind), transferId, result);
}

bool DeliveryTransferCancel(int kind, const std::string& transferId, const std::wstring& result)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = Jobs();
    return jobs && jobs->DeliveryTransferCancel(static_cast<eTransferInfoType>(kind), transferId, result);
}

bool DeliveryTransferError(int kind, const std::string& transferId, const std::wstring& result)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = Jobs();
    return jobs && jobs->DeliveryTransferError(static_cast<eTransferInfoType>(kind), transferId, result);
}

bool PushEraseTransfer(const boost::shared_ptr<CTransferBaseInfo>& record)
{
    return WithJobs([&](CActivateTransferManagerThread& jobs) { jobs.PushEraseTransfer(record); });
}

std::string GetDownloadTransferIds(const std::string& transferId)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = Jobs();
    // An empty string stands for no manager; the text is otherwise passed on as the manager built
    // it.
    return jobs ? jobs->GetDownloadTransferIds(transferId) : std::string();
}

void ClearDailyBackupSchedule() { CDailyBackupManager::Instance()->ClearSchedule(); }

bool InsertDailyBackupSchedule(const WValue& schedule)
{
    WDocument copy;
    // Copied with the new document's own allocator, because a rapidjson value must not refer to
    // memory of another document that may be freed before it.
    CopyJsonValue(copy, schedule, copy.GetAllocator());
    return CDailyBackupManager::Instance()->InsertSchedule(copy);
}

}  // namespace webjobs
