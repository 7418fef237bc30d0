// A scheduled download: asks the transfer server for the schedule's files, lets the
// schedule's file rule skip what earlier runs fetched and records every finished file.
#pragma once

#include "tray/download/CDownloadThread.h"

class CScheduleDownloadTransferInfo;

class CScheduleDownloadThread : public CDownloadThread {
public:
    CScheduleDownloadThread(const boost::shared_ptr<CScheduleDownloadTransferInfo>& record,
                            const std::wstring& agentFolder, const std::wstring& databaseFolder);

    bool ExcludeFile(const std::wstring& url, const std::wstring& fullPath, const std::wstring& fileName,
                     const std::wstring& downloadFolder, uint64_t size, std::wstring& message) override;
    void FileTransferCompleted(FileInfoPtr file) override;
    void TransferError(FileListPtr list) override;
    std::wstring MakeTransferResultQuery(const std::wstring& kind, FileListPtr list, bool withFiles) override;
    bool RecieveDownloadFileInfo();
    void InsertTransferCompletedFileDBCallback(FileInfoPtr file);

protected:
    bool CopiesResume() const override { return false; }
    void BeforeUserPart() override;
    bool MakeFileList() override;
    void ReportSetupFailure() override;
    std::wstring LogName() const override { return L"CScheduleDownloadThread"; }
    std::wstring LogRunName() const override { return L"CScheduleDownloadThread"; }

private:
    boost::shared_ptr<CScheduleDownloadTransferInfo> Record() const;
    std::string ScheduleId() const;
};
