// The tray's upload job: one thread that runs one upload request on the engine's upload
// pipeline, keeps the request and its files in the transfer store while it runs and
// reports to the request's callback, response and file-list URLs. Base of the web-page,
// scheduled, send and daily-backup uploads.
//
// The job's thread and control are CTrayJobThread's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "common/core/CorvJson.h"
#include "tray/jobs/CTrayJobThread.h"

class CAdditionFileInfoQueue;
class CFileInfo;
class CFileSlice;
class CStringTable;
class CTransferError;
class CTransferInfo;
class CUploadManagerThread;
class CTransferStatus;

class CUploadThread : public CTrayJobThread<CUploadManagerThread, CTransferInfo>,
                      public std::enable_shared_from_this<CUploadThread> {
public:
    static constexpr int REPORT_ATTEMPTS = 5;

    CUploadThread(const boost::shared_ptr<CTransferInfo>& record, const std::wstring& agentFolder,
                  const std::wstring& databaseFolder);

    // ---- file list ----
    virtual bool ExcludeFile(const std::wstring& url, const std::wstring& fullPath, const std::wstring& fileName,
                             const std::wstring& subFolder, uint64_t size, std::wstring& message);
    virtual bool LoadFromFileInfo(FileInfoPtr file);
    virtual bool LoadResumeFileInfo(FileInfoPtr file);
    virtual bool LoadNewFileName(FileInfoPtr file);

    // ---- reports ----
    std::wstring GetCallbackUrl() const;
    virtual std::wstring MakeTransferResultQuery(const std::wstring& kind, FileListPtr list, bool withFiles);
    static std::wstring ComposeResult(const std::wstring& body, const std::wstring& kind,
                                      const std::wstring* scheduleId, const std::string& transferId,
                                      const FileListPtr& list, bool withFiles);
    std::wstring MakeFileListJson(bool withTargetDevice, const std::wstring* scheduleId);
    // The files' entries of the result report and the send's description ("fileId" in the
    // result only).
    static void AddReportEntries(WValue& files, const FileListPtr& list, bool withFileId, WAllocator& a);
    bool TransferStart() override;
    void TransferCompleted(FileListPtr list) override;
    void TransferCancel(FileListPtr list) override;
    void TransferError(FileListPtr list) override;
    void FileTransferCompleted(FileInfoPtr file) override;
    virtual void TransferStatus(CTransferStatus* status);
    virtual void SendFileInfoList();
    virtual void SendExecuteFile();

    // ---- store ----
    void RemoveTransferInfoDB();
    bool InsertFileInfoDB(FileInfoPtr file);
    void QueueFileInfoDB(FileInfoPtr file) override;
    void QueueFileSliceDB(FileInfoPtr file, boost::shared_ptr<CFileSlice> slice) override;
    void QueueFileSlicesDB(FileInfoPtr file) override;

protected:
    std::shared_ptr<CTrayTransferJob> Self() override { return shared_from_this(); }
    void MakePropertyData() override;
    bool MakeFileList() override;
    virtual void ExecuteTransferThread(bool waitMft);
    void RunTransfer() override { ExecuteTransferThread(WaitsForMft()); }
    virtual void SendTermainteEvent() {}
    // A run that ended before its engine ran (the web-page kind tells its page).
    void ReportSetupFailure() override {}
    std::wstring LogName() const override { return L"CUploadThread"; }
    std::wstring LogRunName() const override { return L"CUploadManagerThread"; }
    virtual bool WaitsForMft() const { return true; }
    // Settings hooks: the data folder of the run, the resume copy, pairs before "UserPart",
    // whether the save path becomes the sub-folder also for slice transfers.
    virtual std::wstring MakeDataSubDir(const std::wstring& current);
    virtual bool CopiesResume() const { return true; }
    virtual void BeforeUserPart() {}
    virtual bool SubDirAlways() const { return false; }
    virtual void MakeKindValues() {}

    // Posts (a new client each): a result JSON (up to 5 tries), form fields (one try).
    bool PostResult(const std::wstring& kind, FileListPtr list, bool withFiles);
    bool PostJson(const std::wstring& url, const std::wstring& body, bool json, int attempts);
    bool PostForm(const std::wstring& url, const std::vector<std::pair<std::wstring, std::wstring>>& fields,
                  bool multipart, int attempts, bool withAnswer);
    // Adds one path (file or folder) of the request.
    void AddPath(const std::wstring& path, int mode, const std::wstring& url, const std::wstring& via,
                 const std::wstring& uniqueName, const WValue* postData, const WValue* mrtInfo, bool slice,
                 const std::string& rowId, const std::string& controlId, const std::wstring& baseFolder,
                 const std::wstring& rootName);
    void CreateListAndQueue();
    // Adds plain paths (the scheduled kinds): an array of texts, or one text when allowed.
    bool AddPathList(const WValue& files, bool oneTextAllowed, bool slice);
    // The sign-in check of the daily backup and the send: false, with the run failed as
    // "Runtime" 8 "Invalid sign-in ID" when an engine runs, when the ids differ.
    bool CheckSignIn(const std::wstring& expected);
    void InstallCallbacks(const boost::shared_ptr<CUploadManagerThread>& engine, bool fileListCallback);
    boost::shared_ptr<CUploadManagerThread> InstallEngine(const std::shared_ptr<CStringTable>& strings);
    void RunEngine(const boost::shared_ptr<CUploadManagerThread>& engine, bool first, bool waitMft);
    bool IsRetryMode();
    // With a store: the file resumes from its stored row and slices (false without its
    // row). Otherwise, or without stored slices, the file's row is written.
    bool ResumeStoredFile(const FileInfoPtr& file, const boost::shared_ptr<CTransferInfoDBManager>& store);

    boost::shared_ptr<CAdditionFileInfoQueue> m_additionQueue;
};
