// The agent's job for one run of a scheduled upload (and the base of the daily-backup and
// folder-monitoring jobs): settings with the date sub-folder and the schedule id, a file
// list of local paths (folders with contents walked by the pipeline), the schedule's file
// rules, a schedule-store row per finished file, and the scheduled result and file-list
// reports.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/jobs/CActivateTransferThread.h"
#include "agent/schedule/CScheduleJob.h"

class CScheduleTransferInfo;
class CTransferBaseInfo;

class CScheduleTransferThread : public CScheduleJob<CActivateTransferThread, CScheduleTransferInfo> {
public:
    explicit CScheduleTransferThread(const boost::shared_ptr<CScheduleTransferInfo>& transferInfo);
    ~CScheduleTransferThread() override;

    void MakePropertyData() override;
    bool MakeFileList() override;
    void Entry() override;
    void SendFileInfoList() override;
    std::wstring MakeTransferResultQuery(const std::wstring& result, FileInfoListPtr fileList, bool withFiles) override;
    void PushTermainteEvent() override;

    void SetRestartTransferInfo(const boost::shared_ptr<CTransferBaseInfo>& request) override;
    boost::shared_ptr<CTransferBaseInfo> GetRestartTransferInfo() override;

protected:
    // A fresh settings record of the current request (date sub-folder, schedule id).
    void MakeScheduleSettings();

private:
    boost::shared_ptr<CTransferBaseInfo> m_restartTransferInfo;
};
