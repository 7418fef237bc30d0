// The one writer of a download job: takes one command per received (or decrypted) chunk,
// grows the partial file ahead of the slice, writes the chunk at its offset, completes
// slices and files and gives the finished partial file its final name.
//
// No virtual destructor: hold it through a shared pointer made from this class. The
// owner queues PushTerminate and joins before releasing it.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include "common/datamodel/CDownloadBuffer.h"
#include "common/engine/EngineTypes.h"

class CDownloadFileInfo;
class CDownloadFileSlice;
class CDownloadManagerThread;
class CNamedMutexManager;
class CTransferManagerBaseThread;

enum eFileCommandItemType : int {
    FILE_COMMAND_TERMINATE = 0,
    FILE_COMMAND_WRITE_DOWNLOAD = 1,
    FILE_COMMAND_WRITE_DECRYPT = 2,
    // A file whose slices are all done (restored as done, or written meanwhile) is finished.
    FILE_COMMAND_COMPLETE_FILE = 3,
};

class CFileCommandItem {
public:
    CFileCommandItem() : m_type(FILE_COMMAND_WRITE_DOWNLOAD), m_counted(false) {}
    explicit CFileCommandItem(eFileCommandItemType type) : m_type(type), m_counted(false) {}
    eFileCommandItemType GetFileCommandItemType() const { return m_type; }
    void SetFileCommandItemType(eFileCommandItemType type) { m_type = type; }
    std::string GetUniqueId() const { return m_uniqueId; }
    void SetUniqueId(const std::string& id) { m_uniqueId = id; }
    // A chunk command counted in the manager's fetch backlog until the writer is done with it.
    bool IsCounted() const { return m_counted; }
    void SetCounted(bool counted) { m_counted = counted; }

private:
    eFileCommandItemType m_type;
    bool m_counted;
    std::string m_uniqueId;
};

// Blocking FIFO of writer commands.
class CFileCommandQueue {
public:
    CFileCommandQueue();
    ~CFileCommandQueue();
    void Push(const CFileCommandItem& item);
    // Dropped once PushTerminate was called.
    void PushFront(const CFileCommandItem& item);
    // A terminate item at the head.
    void PushTerminate();
    // Waits without limit for an item.
    CFileCommandItem Pop();
    int Count() const;
    void Clear();

private:
    std::deque<CFileCommandItem> m_items;
    mutable boost::mutex m_dataMutex;
    boost::mutex m_popMutex;
    boost::condition_variable m_signal;
    bool m_terminate;
};

class CFileWriteThread final {
public:
    // Starts the writer thread (64 KiB stack); throws boost::thread_resource_error.
    CFileWriteThread(CTransferManagerBaseThread* manager, const CPropertyDataBasePtr& property,
                     const engine::FileInfoListPtr& fileList);
    ~CFileWriteThread();
    CFileWriteThread(const CFileWriteThread&) = delete;
    CFileWriteThread& operator=(const CFileWriteThread&) = delete;

    virtual void Entry();

    void PushFileCommand(const CFileCommandItem& item);
    void PushTerminate();
    void join();
    int GetCommandCount() const { return m_queue.Count(); }

    // Process-wide named locks of partial and final paths.
    static boost::shared_ptr<CNamedMutexManager> GetFileMutex(const std::wstring& path);
    static void RemoveFileMutex(const std::wstring& path);
    static size_t GetFileMutexCount();

    // Relay progress reports (relay transfers only; results are not used). True on 2xx.
    bool SendDownloadFileSliceCompleted(const boost::shared_ptr<CDownloadFileInfo>& file,
                                        const boost::shared_ptr<CDownloadFileSlice>& slice);
    bool SendDownloadFileCompleted(const boost::shared_ptr<CDownloadFileInfo>& file);

    // Outcome of one relay report.
    struct RelayAnswer {
        int curlCode = 0;
        int status = 0;
        bool ok = false;  // transfer done and a 2xx status
        std::wstring body;
    };
    typedef std::vector<std::pair<std::wstring, std::wstring>> FieldList;
    // `_action` and the file fields every relay report starts with.
    static FieldList RelayFileFields(const wchar_t* action, const boost::shared_ptr<CDownloadFileInfo>& file,
                                     const CPropertyDataBasePtr& settings);
    // Posts one relay report on a client of its own: fields, then the job's and the file's
    // post data. Logs name + "\t" + url + details as the request line and, when the
    // exchange took place, the HTTP dump under name and a line for a non-2xx status.
    static RelayAnswer PostRelayReport(CTransferManagerBaseThread* manager, const CPropertyDataBasePtr& settings,
                                       const boost::shared_ptr<CDownloadFileInfo>& file, const std::wstring& url,
                                       const FieldList& fields, const std::wstring& name, const std::wstring& details);

#ifdef CORVANE_TEST_HOOKS
    // Test builds: called by the writer thread before each chunk command it takes.
    static std::atomic<void (*)(CFileWriteThread&, CDownloadManagerThread&)> s_beforeWriteHook;
#endif

private:
    // false when the command went back to the queue (it is taken again later).
    bool WriteDownloadChunk(const CFileCommandItem& item);
    void WriteDecryptChunk(const CFileCommandItem& item);
    void CompleteDoneFile(const std::string& uniqueId);
#ifdef CORVANE_TEST_HOOKS
    // Stores the file's rows as they are, then passes the kill point.
    void KillWithRowsStored(const boost::shared_ptr<CDownloadFileInfo>& file, const char* point);
#endif
    // decrypted: kind-2 completion (truncate to the plaintext size, strip the extension).
    void CompleteFile(const boost::shared_ptr<CDownloadFileInfo>& file, bool decrypted);
    // Runs the error protocol of a file-access failure; true when the command should be retried.
    bool FileAccessFailed(const boost::shared_ptr<CDownloadFileInfo>& file, const std::wstring& logLine,
                          const std::wstring& path, const std::wstring& function);
    void WriteBasic(const std::wstring& text);
    CDownloadManagerThread* DownloadManager() const;

    boost::thread m_thread;
    CFileCommandQueue m_queue;
    CPropertyDataBasePtr m_settings;
    engine::FileInfoListPtr m_fileList;
    CTransferManagerBaseThread* m_manager;
    CCorvLogPtr m_log;
    // A chunk whose write failed, kept for its retry (key: unique id + slice start).
    std::map<std::pair<std::string, uint64_t>, CDownloadBufferPtr> m_failedChunks;
    // The same for decrypted chunks.
    std::map<std::pair<std::string, uint64_t>, CDecryptBufferPtr> m_failedDecryptChunks;
    // Files whose completion steps failed and wait for a retry.
    std::map<std::string, bool> m_pendingCompletion;

    static boost::mutex m_fileMutex;
    static std::map<std::wstring, boost::shared_ptr<CNamedMutexManager>> m_fileMutexList;
};
typedef boost::shared_ptr<CFileWriteThread> CFileWriteThreadPtr;
