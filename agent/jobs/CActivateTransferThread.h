// The agent's upload job: one object and one thread per upload request. It builds the
// job's settings ("property.conf" overlaid by the request) and file list, stores the
// request, runs the upload engine with its callbacks, reports to the request's callback,
// response and file-list URLs, and ends by queueing its erase item with the job manager.
// Base of every agent upload job (web-page, scheduled, daily-backup, folder-monitoring,
// send): derived jobs replace the virtual operations.
//
// Life cycle (driven by the job manager): construct, Run, Terminate as needed, join, and
// destruction once the job's erase item is handled. Run may be called again on a paused
// job: the file list and addition queue of the first run are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "agent/jobs/CJobBase.h"

class CAdditionFileInfo;
class CAdditionFileInfoQueue;
class CFileInfo;
class CFileInfoList;
class CFileSlice;
class CStoreWriteBehind;
class CTransferInfo;
class CTransferInfoDBManager;
class CTransferStatus;
class CUploadManagerThread;

class CActivateTransferThread : public CJobBase {
public:
    typedef boost::shared_ptr<CFileInfo> FileInfoPtr;
    typedef boost::shared_ptr<CFileSlice> FileSlicePtr;
    typedef boost::shared_ptr<CFileInfoList> FileInfoListPtr;

    // Longest "send-filetype-cus" expression compiled as a regular expression.
    static constexpr size_t MAX_REGULAR_EXPRESSION_LENGTH = 1024;

    explicit CActivateTransferThread(const boost::shared_ptr<CTransferInfo>& transferInfo);
    ~CActivateTransferThread() override;

    // ---- virtual slots ----
    // The file list's exclude test: only the name rule 3 ("send-filetype" "name").
    virtual bool ExcludeFile(std::wstring url, std::wstring path, std::wstring name, std::wstring folder, uint64_t size,
                             std::wstring& message);
    void Init() override;
    virtual bool LoadFromFileInfo(FileInfoPtr file);
    virtual bool LoadResumeFileInfo(FileInfoPtr file);
    virtual bool LoadNewFileName(FileInfoPtr file);
    void MakePropertyData() override;
    bool MakeFileList() override;
    void ExecuteTransferThread() override;
    void Entry() override;
    virtual void SendExecuteFile();
    virtual bool TransferStart();
    virtual void TransferCompleted(FileInfoListPtr fileList);
    virtual void FileTransferCompleted(FileInfoPtr file);
    virtual void SendFileInfoList();
    virtual bool TransferErrorConfirm(CTransferError& error);
    std::wstring MakeTransferResultQuery(const std::wstring& result, FileInfoListPtr fileList, bool withFiles) override;
    void PushTermainteEvent() override;

    // ---- store rows ----
    void RemoveTransferInfoDB() override;
    void InsertTransferInfoDB();
    bool InsertFileInfoDB(FileInfoPtr file);
    bool InsertFileSlicesDB(FileInfoPtr file);
    bool InsertFileSliceDB(FileInfoPtr file, FileSlicePtr slice);
    // The engine's store callbacks: the rows are written behind the engine (see
    // CStoreWriteBehind); they are in the store once the run ends or the job uses Store().
    void QueueFileInfoDB(FileInfoPtr file);
    void QueueFileSlicesDB(FileInfoPtr file);
    void QueueFileSliceDB(FileInfoPtr file, FileSlicePtr slice);
    // The transfer store, once the rows queued so far are written.
    boost::shared_ptr<CTransferInfoDBManager> Store();

    // ---- reports ----
    // The callback URL; a relative one is joined to host.conf's origCallbackUrl.
    std::wstring GetCallbackUrl() override;
    // The engine's status callback: one "transferStatus" post to the response URL.
    void TransferStatus(CTransferStatus* status);

    FileInfoListPtr GetFileInfoList() const { return m_fileList; }
    CPropertyDataBasePtr GetPropertyData() const { return m_settings; }

protected:
    // Registers the base's callbacks (as ExecuteTransferThread does) on an upload engine.
    void RegisterCallbacks(CUploadManagerThread& engine);
    // The store callbacks of RegisterCallbacks: row writes, resume rows and stored names.
    void RegisterStoreCallbacks(CUploadManagerThread& engine);
    // Starts a run's engine and waits for its end; the run's rows are then in the store.
    void RunEngine(CUploadManagerThread& engine, bool retry, bool waitMft);
    // The save path of the request with its data sub-folder (written back to the request).
    std::wstring MakeSavePath();
    // Compact wide JSON of the "_param" of the progress and per-file posts.
    std::wstring MakeStatusParam() const;
    // The run's addition queue and file list, each made when missing.
    void EnsureFileList();
    // Queues an addition item with the settings' key, IV and other-process check and the
    // job's exclude test.
    void QueueAdditionItem(const boost::shared_ptr<CAdditionFileInfo>& item);
    // With resume, the file's stored row and slices: false without a row, true when its
    // slices load. Else, or when no slices load, the file's row is written anew (false).
    bool LoadStoredFile(FileInfoPtr file, bool resume);
    // The file-list report (once per request): the transfer id, key with value, the files.
    void PostFileInfoList(const wchar_t* key, const std::wstring& value);
    // One url-encoded post of `_action` and `_param` to the response URL (nothing when empty).
    void PostResponseServer(const std::wstring& action, const std::wstring& param) const;

    std::wstring m_requestText;
    FileInfoListPtr m_fileList;
    boost::shared_ptr<CAdditionFileInfoQueue> m_additionQueue;

private:
    std::unique_ptr<CStoreWriteBehind> m_storeWrites;
};

typedef std::shared_ptr<CActivateTransferThread> CActivateTransferThreadPtr;
