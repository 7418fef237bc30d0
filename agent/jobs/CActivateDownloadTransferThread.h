// The agent's download job base: one object and one thread per download request. It
// builds the job's settings and its list of download records from the request's `files`,
// stores the request, runs the download engine with its callbacks (file and slice rows,
// the duplicate-name rule, MFT rows), and posts the start and result reports to the
// request's callback URL. Base of the web-page, restore, update, scheduled and send
// download jobs, which replace the virtual operations.
//
// Names from outside (a file name, a sub-folder, a virtual entry's answer) must name a
// place under the download folder: a file that breaks the rule is not downloaded, ends
// as "error" in the reports, and its reason goes to the error log.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "agent/jobs/CJobBase.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvJson.h"

class CDownloadFileInfo;
class CDownloadManagerThread;
class CFileInfo;
class CFileInfoList;
class CFileSlice;
class CStoreWriteBehind;
class CTransferDownloadInfo;
class CTransferInfoDBManager;

class CActivateDownloadTransferThread : public CJobBase {
public:
    typedef boost::shared_ptr<CFileInfo> FileInfoPtr;
    typedef boost::shared_ptr<CFileSlice> FileSlicePtr;
    typedef boost::shared_ptr<CFileInfoList> FileInfoListPtr;

    explicit CActivateDownloadTransferThread(const boost::shared_ptr<CTransferDownloadInfo>& transferInfo);
    ~CActivateDownloadTransferThread() override;

    // ---- virtual slots ----
    // Keeps every file.
    virtual bool ExcludeFile(std::wstring url, std::wstring path, std::wstring name, std::wstring folder, uint64_t size,
                             std::wstring& message);
    void Init() override;
    virtual bool LoadFromFileInfo(FileInfoPtr file);
    void MakePropertyData() override;
    bool MakeFileList() override;
    void ExecuteTransferThread() override;
    void Entry() override;
    virtual bool TransferStart();
    virtual void TransferCompleted(FileInfoListPtr fileList);
    virtual void FileTransferCompleted(FileInfoPtr file);
    virtual bool TransferErrorConfirm(CTransferError& error);
    std::wstring MakeTransferResultQuery(const std::wstring& result, FileInfoListPtr fileList, bool withFiles) override;
    // The engine's duplicate-file callback: the request's duplicate-name rule.
    virtual bool DuplicateFile(FileInfoListPtr fileList, FileInfoPtr file, bool& resumed, bool& cancel);
    void PushTermainteEvent() override;

    // ---- store rows ----
    // The file and slice rows of a run are written behind the engine in batches (see
    // CStoreWriteBehind): they are in the store once the run ends or the job uses Store().
    void InsertTransferInfoDB();
    void RemoveTransferInfoDB() override;
    // Queues the file's row, written after removing every other stored row of its partial file.
    bool InsertFileInfoDB(FileInfoPtr file);
    bool InsertFileSlicesDB(FileInfoPtr file);
    bool InsertFileSliceDB(FileInfoPtr file, FileSlicePtr slice);
    // The transfer store, once the rows queued so far are written.
    boost::shared_ptr<CTransferInfoDBManager> Store();

    // ---- file list and names ----
    // Size from a HEAD request's Content-Length; 0 when it cannot be had.
    uint64_t GetFileSizeFromUrl(const std::wstring& url);
    // The same probe; false (size 0) when the request fails, the answer is not 2xx or
    // its Content-Length is missing or not a number.
    bool GetFileSizeFromUrl(const std::wstring& url, uint64_t& size);
    // A partial-file name that nothing in the folder has: "<name>.cvn", "<name>.cvn1", ...
    static std::wstring GetCvnFileName(const std::wstring& folder, const std::wstring& fileName);
    // A final name not taken in the folder (by a file or its ".cvn"): "a.txt", "a(1).txt", ...
    static std::wstring GetAutoFileName(const std::wstring& folder, const std::wstring& fileName);

    // The callback URL; a relative one is joined to host.conf's destCallbackUrl.
    std::wstring GetCallbackUrl() override;

    FileInfoListPtr GetFileInfoList() const { return m_fileList; }
    CPropertyDataBasePtr GetPropertyData() const { return m_settings; }
    boost::shared_ptr<CTransferDownloadInfo> GetDownloadInfo() const { return m_downloadInfo; }

    // Checks of the names that come from outside (the path rule of the system).
    static bool IsValidFileName(const std::wstring& name);
    static bool IsValidSubFolder(const std::wstring& folder);

protected:
    // Reads one `files` element (an object) into a download record of the list; a record
    // whose names break the path rule, or whose size probe fails, is kept apart as failed.
    void InsertDownloadElement(const WValue& element, eTransferMode mode, const std::wstring& viaUrl,
                               const std::wstring& targetFolder, bool execute);
    // Takes up the file's stored row of this transfer (a retry or a resumed page download);
    // a stored row whose partial file is gone starts the file afresh.
    bool LoadStoredDownload(const FileInfoPtr& file);
    // The target folder of the base: the root path with the dated data sub-folder.
    bool MakeTargetFolder(std::wstring& targetFolder);
    // Registers the base's callbacks (as ExecuteTransferThread does) on a download engine.
    void RegisterCallbacks(CDownloadManagerThread& engine);
    // The callbacks of every download run: file and run ends, row writes, the start, error
    // confirmations and duplicate files (RegisterCallbacks adds the MFT ones).
    void RegisterRunCallbacks(CDownloadManagerThread& engine);
    // Marks a record as failed by the path rule (error log, file state "error").
    void RejectFile(const FileInfoPtr& file, const std::wstring& reason);
    bool IsRejected(const std::string& uniqueId) const;
    // Whether any record of the job was refused: the job then ends as failed.
    bool HasRejectedFiles() const;
    // Records that never reached the engine's list (their names broke the path rule).
    std::vector<FileInfoPtr> GetRejectedFiles() const;
    // The records a report lists: the list's, then the rejected ones.
    std::vector<FileInfoPtr> ReportRecords(const FileInfoListPtr& fileList) const;
    // The file state word of the reports: "complete", "cancel", "error", "wait".
    std::wstring FileStateWord(const FileInfoPtr& file) const;
    // The "files" array of a result report: the list's download records, then the rejected ones.
    WValue ResultFiles(const FileInfoListPtr& fileList, WAllocator& allocator) const;
    // Start a download record afresh (no progress, new partial file) and drop the stored
    // rows of the partial file it named.
    static void StartAfresh(const boost::shared_ptr<CDownloadFileInfo>& file, bool clearNewFileName);
    // The target folder of a record: download folder joined with its folder name.
    static std::wstring RecordFolder(const boost::shared_ptr<CDownloadFileInfo>& file);
    // Takes up an earlier unfinished download of the record's target (the "relay" rule).
    void ResumeEarlierDownload(const FileInfoListPtr& fileList, const boost::shared_ptr<CDownloadFileInfo>& file,
                               bool& resumed, bool pageVariant, const std::string& foundId);
    std::string FindResumableDownload(const FileInfoListPtr& fileList, const FileInfoPtr& file);

    FileInfoListPtr m_fileList;
    boost::shared_ptr<CTransferDownloadInfo> m_downloadInfo;

private:
    std::unique_ptr<CStoreWriteBehind> m_storeWrites;
    mutable std::mutex m_rejectedLock;
    std::set<std::string> m_rejectedIds;
    std::vector<FileInfoPtr> m_rejectedFiles;
};

typedef std::shared_ptr<CActivateDownloadTransferThread> CActivateDownloadTransferThreadPtr;
