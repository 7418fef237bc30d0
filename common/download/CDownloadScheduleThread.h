// Slice scheduler of one download job: prepares each file once (DownloadStart, names,
// duplicate check, partial file, rows) and queues one slice per create-slice request.
//
// No virtual destructor: hold it through a shared pointer made from this class.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include "common/engine/CScheduleBaseThread.h"

class CDownloadFileInfo;
class CNamedMutexManager;
class CTransferError;
class CTransferManagerBaseThread;

class CDownloadScheduleThread : public CScheduleBaseThread {
public:
    CDownloadScheduleThread(CTransferManagerBaseThread* manager, const CPropertyDataBasePtr& settings,
                            const engine::FileInfoListPtr& fileList, CTransferQueue* transferQueue);
    ~CDownloadScheduleThread();

    void InsertWorkingFileInfo(engine::FileInfoPtr file) override;
    void RemoveTransferCompletedFileInfo() override;
    bool LoadResumeFile(engine::TransferFileInfoPtr file, const std::wstring& resumeInfo) override;
    void CreateFileSlice(const CScheduleItem& item) override;
    void Entry() override;

    static boost::shared_ptr<CNamedMutexManager> GetDuplicateFileMutex(const std::wstring& path);
    static void RemoveDuplicateFileMutex(const std::wstring& path);
    static size_t GetDuplicateFileMutexCount();

    bool GetTransferCancel() const;
    void SetTransferCancel(bool flag);

    // Relay file-info request; true on a 2xx answer (the caller then flags the record as sent).
    bool SendDownloadFileInfo(const boost::shared_ptr<CDownloadFileInfo>& file, CTransferError& error);

    // At the job's end: removes the empty partial files made here that their records no
    // longer name.
    void RemoveUnusedPartialFiles();

    // Names from requests or servers must stay inside the download folder.
    static bool IsSafeFileName(const std::wstring& name);
    static bool IsSafeFolderName(const std::wstring& name);

private:
    void GiveBack();
    void TopUpCreateRequests();
    // Confirmation of a failure while preparing a file; skip handling when skipAllowed.
    void ConfirmFileError(const boost::shared_ptr<CDownloadFileInfo>& file, CTransferError& error, bool skipAllowed,
                          bool giveBackFirst);
    // false: the file was finished, failed or the job cancelled here (the caller returns).
    bool CheckDuplicateFile(const boost::shared_ptr<CDownloadFileInfo>& file, const std::wstring& rememberedName,
                            bool& giveBack);
    // Makes a new partial file where no directory entry holds its name (O_EXCL, so a link
    // there is never followed), taking the next free "<partial name>N" while one does. The
    // file's row naming it is stored first.
    bool CreatePartialFile(const boost::shared_ptr<CDownloadFileInfo>& file);
    // Stores the file's row and slices at once (before its partial file is made).
    void StoreFirstRow(const boost::shared_ptr<CDownloadFileInfo>& file);
    // A file that cannot be opened or made: logged, then confirmed like any file failure.
    void FileAccessError(const boost::shared_ptr<CDownloadFileInfo>& file, const std::wstring& logLine,
                         const std::wstring& path, const std::wstring& function);
    void WriteBasic(const std::wstring& text);

    CTransferManagerBaseThread* m_manager;
    mutable boost::mutex m_cancelMutex;
    bool m_transferCancel;
    // Partial files made here: unique id and path.
    boost::mutex m_madePartialMutex;
    std::vector<std::pair<std::string, std::string>> m_madePartials;

    static boost::mutex m_checkDuplicateFileMutex;
    static std::map<std::wstring, boost::shared_ptr<CNamedMutexManager>> m_checkDuplicateFileMutexList;
};
typedef boost::shared_ptr<CDownloadScheduleThread> CDownloadScheduleThreadPtr;
