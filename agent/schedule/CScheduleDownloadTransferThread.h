// The agent's job for one run of a download schedule: asks the transfer server for the
// file list when the request brings none, applies the schedule's file rules, records each
// finished file in the schedule store, and names the schedule in its result report.
#pragma once

#include <memory>
#include <mutex>

#include "agent/jobs/CActivateDownloadTransferThread.h"

class CScheduleDownloadTransferInfo;
class CScheduleFileNameRule;

class CScheduleDownloadTransferThread : public CActivateDownloadTransferThread {
public:
    explicit CScheduleDownloadTransferThread(const boost::shared_ptr<CScheduleDownloadTransferInfo>& transferInfo);
    ~CScheduleDownloadTransferThread() override;

    bool ExcludeFile(std::wstring url, std::wstring path, std::wstring name, std::wstring folder, uint64_t size,
                     std::wstring& message) override;
    bool CheckUserPermission() override;
    void MakePropertyData() override;
    bool MakeFileList() override;
    void Entry() override;
    void FileTransferCompleted(FileInfoPtr file) override;
    std::wstring MakeTransferResultQuery(const std::wstring& result, FileInfoListPtr fileList, bool withFiles) override;
    void PushTermainteEvent() override;
    // The terminate mark and, while it runs, the engine as a cancel.
    void Terminate(bool pause) override;

    // Asks the transfer server for the file list: `_path` = the first server path, no
    // `_action` (no path: no field, a GET). Only a 2xx JSON array becomes the list.
    bool RecieveDownloadFileInfo();
    void InsertTransferCompletedFileDBCallback(FileInfoPtr file);

private:
    boost::shared_ptr<CScheduleDownloadTransferInfo> m_scheduleInfo;
    std::once_flag m_ruleOnce;
    std::unique_ptr<CScheduleFileNameRule> m_nameRule;
};
