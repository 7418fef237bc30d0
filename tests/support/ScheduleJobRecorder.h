// Stand-in for the job manager in tests of the schedule manager, the daily-backup manager
// and the folder watchers: records every request they queue (header only; programs that
// link agent_core include it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "agent/schedule/ScheduleJobQueue.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CDirectoryMonitoringTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"

namespace testutil {

struct RecordedJob {
    std::string kind;  // "start", "startDownload", "terminate", "terminateDownload", "allTerminate",
                       // "allTerminateDownload", "monitor", "monitorStop", "dailyBackup"
    std::wstring scheduleId;
    std::string transferId;
    std::wstring transferServer;
    CChangedFileInfo change;  // folder monitoring
    boost::shared_ptr<CTransferBaseInfo> request;
};

class ScheduleJobRecorder : public IScheduleJobQueue {
public:
    void PushStartScheduleTransfer(boost::shared_ptr<CScheduleTransferInfo> info) override
    {
        Add({"start", info->GetScheduleId(), info->GetTransferId(), info->GetTransferServer(), {}, info});
    }
    void PushStartScheduleDownloadTransfer(boost::shared_ptr<CScheduleDownloadTransferInfo> info) override
    {
        Add({"startDownload", info->GetScheduleId(), info->GetTransferId(), info->GetTransferServer(), {}, info});
    }
    void PushTerminateScheduleTransfer(boost::shared_ptr<CScheduleTransferInfo> info) override
    {
        Add({"terminate", info->GetScheduleId(), info->GetTransferId(), info->GetTransferServer(), {}, info});
    }
    void PushTerminateScheduleDownloadTransfer(boost::shared_ptr<CScheduleDownloadTransferInfo> info) override
    {
        Add({"terminateDownload", info->GetScheduleId(), info->GetTransferId(), info->GetTransferServer(), {}, info});
    }
    void PushAllTerminateScheduleTransfer() override { Add({"allTerminate", L"", "", L"", {}, nullptr}); }
    void PushAllTerminateScheduleDownloadTransfer() override
    {
        Add({"allTerminateDownload", L"", "", L"", {}, nullptr});
    }
    void PushStartDirectoryMonitoringTransfer(boost::shared_ptr<CDirectoryMonitoringTransferInfo> info) override
    {
        Add({"monitor", info->GetScheduleId(), info->GetTransferId(), info->GetTransferServer(),
             info->GetChangedFileInfo(), info});
    }
    void PushTerminateDirectoryMonitoringTransfer(boost::shared_ptr<CDirectoryMonitoringTransferInfo> info) override
    {
        Add({"monitorStop", info->GetScheduleId(), info->GetTransferId(), info->GetTransferServer(),
             info->GetChangedFileInfo(), info});
    }
    void PushStartDailyBackup(boost::shared_ptr<CDailyBackupTransferInfo> info) override
    {
        Add({"dailyBackup", info->GetScheduleId(), info->GetTransferId(), info->GetTransferServer(), {}, info});
    }

    std::vector<RecordedJob> Jobs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_jobs;
    }
    std::vector<RecordedJob> Jobs(const std::string& kind)
    {
        std::vector<RecordedJob> out;
        for (const RecordedJob& job : Jobs())
            if (job.kind == kind)
                out.push_back(job);
        return out;
    }
    // Waits until at least count jobs of that kind were queued.
    bool WaitFor(const std::string& kind, size_t count, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&]() {
            size_t n = 0;
            for (const RecordedJob& job : m_jobs)
                n += job.kind == kind ? 1 : 0;
            return n >= count;
        });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.clear();
    }

private:
    void Add(RecordedJob job)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_condition.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<RecordedJob> m_jobs;
};

}  // namespace testutil
