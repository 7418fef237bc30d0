// A scheduled upload: the schedule's local paths to the transfer server, with the
// schedule's skip rules and a completed-file row for every file sent.
#pragma once

#include "tray/upload/CUploadThread.h"

class CScheduleTransferInfo;

class CScheduleUploadThread : public CUploadThread {
public:
    CScheduleUploadThread(const boost::shared_ptr<CScheduleTransferInfo>& record, const std::wstring& agentFolder,
                          const std::wstring& databaseFolder);

    bool ExcludeFile(const std::wstring& url, const std::wstring& fullPath, const std::wstring& fileName,
                     const std::wstring& subFolder, uint64_t size, std::wstring& message) override;
    void FileTransferCompleted(FileInfoPtr file) override;
    void InsertTransferCompletedFileDBCallback(FileInfoPtr file);
    void TransferError(FileListPtr list) override;
    std::wstring MakeTransferResultQuery(const std::wstring& kind, FileListPtr list, bool withFiles) override;
    void SendFileInfoList() override;

protected:
    bool MakeFileList() override;
    std::wstring LogName() const override { return L"CScheduleUploadThread"; }
    bool CheckTerminateAfterSettings() const override { return false; }
    bool CopiesResume() const override { return false; }
    bool SubDirAlways() const override { return true; }
    void BeforeUserPart() override;
    void MakeKindValues() override;

    boost::shared_ptr<CScheduleTransferInfo> Record() const;
};
