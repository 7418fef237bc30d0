// The agent's job for one run of a download schedule: asks the transfer server for the
// file list when the request brings none, applies the schedule's file rules, records each
// finished file in the schedule store, and names the schedule in its result report.
#pragma once

#include "agent/jobs/CActivateDownloadTransferThread.h"
#include "agent/schedule/CScheduleJob.h"

class CScheduleDownloadTransferInfo;

class CScheduleDownloadTransferThread
    : public CScheduleJob<CActivateDownloadTransferThread, CScheduleDownloadTransferInfo> {
public:
    explicit CScheduleDownloadTransferThread(const boost::shared_ptr<CScheduleDownloadTransferInfo>& transferInfo);
    ~CScheduleDownloadTransferThread() override;

    void MakePropertyData() override;
    bool MakeFileList() override;
    void Entry() override;
    std::wstring MakeTransferResultQuery(const std::wstring& result, FileInfoListPtr fileList, bool withFiles) override;
    void PushTermainteEvent() override;

    // Asks the transfer server for the file list: `_path` = the first server path, no
    // `_action` (no path: no field, a GET). Only a 2xx JSON array becomes the list.
    bool RecieveDownloadFileInfo();
};
