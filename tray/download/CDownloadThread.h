// The tray's download job: one thread that runs one download request on the engine's
// download pipeline, keeps the request and its files in the transfer store while it runs
// and reports to the request's callback URL. Base of the web-page, scheduled, send and
// restore downloads.
//
// The job's thread and control are CTrayJobThread's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include <boost/shared_ptr.hpp>

#include "common/core/CorvJson.h"
#include "tray/jobs/CTrayJobThread.h"

class CDownloadManagerThread;
class CFileInfo;
class CFileSlice;
class CStringTable;
class CTransferDownloadInfo;
class CTransferError;

class CDownloadThread : public CTrayJobThread<CDownloadManagerThread, CTransferDownloadInfo>,
                        public std::enable_shared_from_this<CDownloadThread> {
public:
    // Attempts of one result report.
    static constexpr int REPORT_ATTEMPTS = 5;

    CDownloadThread(const boost::shared_ptr<CTransferDownloadInfo>& record, const std::wstring& agentFolder,
                    const std::wstring& databaseFolder);

    // ---- file list and names ----
    virtual bool ExcludeFile(const std::wstring& url, const std::wstring& fullPath, const std::wstring& fileName,
                             const std::wstring& downloadFolder, uint64_t size, std::wstring& message);
    virtual bool LoadFromFileInfo(FileInfoPtr file);
    // The size of a HEAD answer's Content-Length; false without one that is a size.
    bool GetFileSizeFromUrl(const std::wstring& url, uint64_t& size);
    static std::wstring GetCvnFileName(const std::wstring& folder, const std::wstring& fileName);
    static std::wstring GetAutoFileName(const std::wstring& folder, const std::wstring& fileName);
    virtual bool DuplicateFile(FileListPtr list, FileInfoPtr file, bool& resumed, bool& cancelAll);

    // ---- reports ----
    std::wstring GetCallbackUrl() const;
    // Joins a relative URL to a base with one "/" (see GetCallbackUrl).
    static std::wstring JoinCallbackUrl(const std::wstring& base, const std::wstring& url);
    virtual std::wstring MakeTransferResultQuery(const std::wstring& kind, FileListPtr list, bool withFiles);
    // The result JSON: the body's members (those named like an appended one dropped), then
    // the appended ones in order.
    // The refused records follow the list's files.
    static std::wstring ComposeResult(const std::wstring& body, const std::wstring& kind,
                                      const std::wstring* scheduleId, const std::string& transferId,
                                      const FileListPtr& list, bool withFiles,
                                      const FileListPtr& refused = FileListPtr());
    bool TransferStart() override;
    void TransferCompleted(FileListPtr list) override;
    void TransferCancel(FileListPtr list) override;
    void TransferError(FileListPtr list) override;
    void FileTransferCompleted(FileInfoPtr file) override;
    bool HasRefusedFiles() const override;

    // ---- store ----
    void RemoveTransferInfoDB();
    bool InsertFileInfoDB(FileInfoPtr file);
    void QueueFileInfoDB(FileInfoPtr file) override;
    void QueueFileSliceDB(FileInfoPtr file, boost::shared_ptr<CFileSlice> slice) override;
    void QueueFileSlicesDB(FileInfoPtr file) override;
    // The transfer store for a look-up of the rows of a file's target path: the queued rows
    // are written first only when this run has queued rows of that path.
    boost::shared_ptr<CTransferInfoDBManager> StoreForTarget(const FileInfoPtr& file);
    void WaitMftCompleted() {}

protected:
    std::shared_ptr<CTrayTransferJob> Self() override { return shared_from_this(); }
    void MakePropertyData() override;
    bool MakeFileList() override;
    virtual void ExecuteTransferThread();
    void RunTransfer() override { ExecuteTransferThread(); }
    virtual void SendTermainteEvent() {}
    // A run that ended before its engine ran (no file list, or the engine did not start):
    // the base posts "transferError" without files and tells the agent.
    void ReportSetupFailure() override;
    // Text after "C...Thread" in the log lines of Entry; the kinds give their own.
    std::wstring LogName() const override { return L"CDownloadThread"; }
    std::wstring LogRunName() const override { return L"CDownloadThread"; }

    // The settings' copy of the request values (the base table), with the kinds' hooks.
    void CopyRequestValues();
    virtual bool CopiesResume() const { return true; }
    virtual void BeforeUserPart() {}
    // Values a kind adds after the request values, before the post data.
    virtual void MakeKindValues() {}
    // Adds the files of a JSON array to the list; the kinds choose what they read.
    struct FileElementRules {
        bool rowAndControl = true;
        bool servers = true;
        bool sliceTransfer = false;
        bool execute = false;
    };
    void AddFileElement(const WValue& element, int mode, const std::wstring& viaUrl, const std::wstring& folder,
                        const FileElementRules& rules);
    // The base MakeFileList with the kind's rules: the request's files in the download
    // folder (with its data folder), each read by AddFileElement.
    bool AddRequestFiles(const FileElementRules& rules);
    // Works out the data folder and returns the download folder (base steps 4 and 5).
    std::wstring DownloadFolderWithDataFolder();
    // Wires the base callbacks on a new engine and runs it; waits for it.
    void RunEngine(const boost::shared_ptr<CDownloadManagerThread>& engine, bool passMftStart, bool waitMft);
    // Installs a new engine under the terminate lock; null when terminated.
    boost::shared_ptr<CDownloadManagerThread> InstallEngine(const std::shared_ptr<CStringTable>& strings);
    // Posts one result report (up to REPORT_ATTEMPTS tries); true when delivered.
    bool PostResult(const std::wstring& kind, FileListPtr list, bool withFiles);
    // Loads stored progress of a file (base and web-page kinds): the stored row of this
    // transfer, its slices, or a clean start when the partial file is gone.
    bool LoadStoredProgress(const FileInfoPtr& file);
    // The "relay" rule's resume step; true when the file resumes from stored slices.
    void ResumeEarlierDownload(const FileListPtr& list, const FileInfoPtr& file, const std::wstring& partialName,
                               bool& resumed);
    void NoteQueuedTarget(const FileInfoPtr& file);
    // Records of the request that never reach the engine (a size that is not one, or none
    // from the server): state "error" in the reports, after the list's files.
    FileListPtr RefusedFiles() const { return m_refused; }

    // Target paths of the rows queued during the run.
    std::mutex m_queuedTargetLock;
    std::unordered_set<std::wstring> m_queuedTargets;
    FileListPtr m_refused;
};
