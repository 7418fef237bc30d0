#include "agent/schedule/ScheduleJobQueue.h"

#include <mutex>

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "common/core/CCorvLog.h"

IScheduleJobQueue::~IScheduleJobQueue() = default;

namespace {

// Forwards to the agent's job manager.
class CJobManagerQueue : public IScheduleJobQueue {
public:
    void PushStartScheduleTransfer(boost::shared_ptr<CScheduleTransferInfo> info) override
    {
        if (auto jobs = Jobs())
            jobs->PushStartScheduleTransfer(info);
    }
    void PushStartScheduleDownloadTransfer(boost::shared_ptr<CScheduleDownloadTransferInfo> info) override
    {
        if (auto jobs = Jobs())
            jobs->PushStartScheduleDownloadTransfer(info);
    }
    void PushTerminateScheduleTransfer(boost::shared_ptr<CScheduleTransferInfo> info) override
    {
        if (auto jobs = Jobs())
            jobs->PushTerminateScheduleTransfer(info);
    }
    void PushTerminateScheduleDownloadTransfer(boost::shared_ptr<CScheduleDownloadTransferInfo> info) override
    {
        if (auto jobs = Jobs())
            jobs->PushTerminateScheduleDownloadTransfer(info);
    }
    void PushAllTerminateScheduleTransfer() override
    {
        if (auto jobs = Jobs())
            jobs->PushAllTerminateScheduleTransfer();
    }
    void PushAllTerminateScheduleDownloadTransfer() override
    {
        if (auto jobs = Jobs())
            jobs->PushAllTerminateScheduleDownloadTransfer();
    }
    void PushStartDirectoryMonitoringTransfer(boost::shared_ptr<CDirectoryMonitoringTransferInfo> info) override
    {
        if (auto jobs = Jobs())
            jobs->PushStartDirectoryMonitoringTransfer(info);
    }
    void PushTerminateDirectoryMonitoringTransfer(boost::shared_ptr<CDirectoryMonitoringTransferInfo> info) override
    {
        if (auto jobs = Existing())
            jobs->PushTerminateDirectoryMonitoringTransfer(info);
    }
    void PushStartDailyBackup(boost::shared_ptr<CDailyBackupTransferInfo> info) override
    {
        if (auto jobs = Jobs())
            jobs->PushStartDailyBackup(info);
    }

private:
    static std::shared_ptr<CActivateTransferManagerThread> Jobs()
    {
        std::shared_ptr<CActivateTransferManagerThread> jobs = CActivateTransferManagerThread::Instance();
        if (!jobs)
            CCorvLog().Write(LOG_LEVEL_ERROR, std::wstring(L"schedule request dropped: no job manager\r\n"),
                             LOG_LAYOUT_TIME);
        return jobs;
    }
    // Stops go only to a manager that exists (at shut-down it may be gone already).
    static std::shared_ptr<CActivateTransferManagerThread> Existing()
    {
        return CActivateTransferManagerThread::Existing();
    }
};

}  // namespace

namespace {

std::mutex g_queueMutex;
std::shared_ptr<IScheduleJobQueue> g_queue;

}  // namespace

std::shared_ptr<IScheduleJobQueue> GetScheduleJobQueue()
{
    std::lock_guard<std::mutex> lock(g_queueMutex);
    if (!g_queue)
        g_queue = std::make_shared<CJobManagerQueue>();
    return g_queue;
}

void SetScheduleJobQueue(std::shared_ptr<IScheduleJobQueue> queue)
{
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g_queue = std::move(queue);
}
