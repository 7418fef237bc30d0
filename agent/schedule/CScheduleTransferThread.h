// The agent's job for one run of a scheduled upload (and the base of the daily-backup and
// folder-monitoring jobs): settings with the date sub-folder and the schedule id, a file
// list of local paths (folders with contents walked by the pipeline), the schedule's file
// rules, a schedule-store row per finished file, and the scheduled result and file-list
// reports.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/jobs/CActivateTransferThread.h"

class CScheduleFileNameRule;
class CScheduleTransferInfo;
class CTransferBaseInfo;

class CScheduleTransferThread : public CActivateTransferThread {
public:
    explicit CScheduleTransferThread(const boost::shared_ptr<CScheduleTransferInfo>& transferInfo);
    ~CScheduleTransferThread() override;

    bool ExcludeFile(std::wstring url, std::wstring path, std::wstring name, std::wstring folder, uint64_t size,
                     std::wstring& message) override;
    bool CheckUserPermission() override;
    void MakePropertyData() override;
    bool MakeFileList() override;
    void Entry() override;
    void FileTransferCompleted(FileInfoPtr file) override;
    void SendFileInfoList() override;
    std::wstring MakeTransferResultQuery(const std::wstring& result, FileInfoListPtr fileList, bool withFiles) override;
    void PushTermainteEvent() override;

    // Stops the job: the terminate mark and, while it runs, the engine as a cancel (the
    // job manager always asks for a cancel); never a tray call.
    void Terminate(bool pause) override;
    void InsertTransferCompletedFileDBCallback(FileInfoPtr file);

    void SetRestartTransferInfo(const boost::shared_ptr<CTransferBaseInfo>& request) override;
    boost::shared_ptr<CTransferBaseInfo> GetRestartTransferInfo() override;

    std::wstring GetScheduleId() const;

protected:
    // A fresh settings record of the current request (date sub-folder, schedule id).
    void MakeScheduleSettings();
    // Compiles the schedule's name rule once for the job.
    void PrepareNameRule();

    boost::shared_ptr<CScheduleTransferInfo> m_scheduleInfo;

private:
    boost::shared_ptr<CTransferBaseInfo> m_restartTransferInfo;
    std::once_flag m_ruleOnce;
    std::unique_ptr<CScheduleFileNameRule> m_nameRule;
};
