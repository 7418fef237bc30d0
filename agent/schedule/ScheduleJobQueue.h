// Where the schedule manager, the daily-backup manager and the folder watchers queue their
// requests: the agent's job manager. Tests put a recorder in its place.
#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

class CDailyBackupTransferInfo;
class CDirectoryMonitoringTransferInfo;
class CScheduleDownloadTransferInfo;
class CScheduleTransferInfo;

class IScheduleJobQueue {
public:
    virtual ~IScheduleJobQueue();
    virtual void PushStartScheduleTransfer(boost::shared_ptr<CScheduleTransferInfo> info) = 0;
    virtual void PushStartScheduleDownloadTransfer(boost::shared_ptr<CScheduleDownloadTransferInfo> info) = 0;
    virtual void PushTerminateScheduleTransfer(boost::shared_ptr<CScheduleTransferInfo> info) = 0;
    virtual void PushTerminateScheduleDownloadTransfer(boost::shared_ptr<CScheduleDownloadTransferInfo> info) = 0;
    virtual void PushAllTerminateScheduleTransfer() = 0;
    virtual void PushAllTerminateScheduleDownloadTransfer() = 0;
    virtual void PushStartDirectoryMonitoringTransfer(boost::shared_ptr<CDirectoryMonitoringTransferInfo> info) = 0;
    virtual void PushTerminateDirectoryMonitoringTransfer(boost::shared_ptr<CDirectoryMonitoringTransferInfo> info) = 0;
    virtual void PushStartDailyBackup(boost::shared_ptr<CDailyBackupTransferInfo> info) = 0;
};

// The queue in use: the job manager unless a test replaced it.
std::shared_ptr<IScheduleJobQueue> GetScheduleJobQueue();
// Replaces the queue; an empty pointer restores the job manager.
void SetScheduleJobQueue(std::shared_ptr<IScheduleJobQueue> queue);
