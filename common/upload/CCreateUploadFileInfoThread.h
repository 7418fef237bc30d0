// Turns the paths a job adds to a running upload into file records: one record per file,
// one per empty folder found under a folder, handed to the manager as they are made.
//
// Records made for a path the file system refuses carry the pass mark and a file-access
// error (SetTransferError), so the scheduler ends the job as Error instead of counting
// them as sent.
#pragma once

#include <atomic>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "common/engine/EngineTypes.h"

class CAdditionFileInfo;
class CTransferManagerBaseThread;
class CUploadManagerThread;

class CCreateUploadFileInfoThread {
public:
    // Pause after an empty pop before looking again.
    static constexpr int EMPTY_POP_SLEEP_MS = 1000;

    // Starts the thread at once; throws boost::thread_resource_error when it cannot.
    CCreateUploadFileInfoThread(CTransferManagerBaseThread* manager, const CPropertyDataBasePtr& settings);
    ~CCreateUploadFileInfoThread();
    CCreateUploadFileInfoThread(const CCreateUploadFileInfoThread&) = delete;
    CCreateUploadFileInfoThread& operator=(const CCreateUploadFileInfoThread&) = delete;

    void Terminate() { m_terminate = true; }
    bool IsCreatedUploadFileInfo() const { return m_created; }
    void IsCreatingUploadFileInfo(bool creating);
    bool IsCreatingUploadFileInfo() const;
    void join();

    // Path normalisation of an added item ("/a/b/" -> "/a/b", "name" -> "name/").
    static std::wstring NormalizePath(const std::wstring& path);

private:
    void Entry();
    void HandleItem(const boost::shared_ptr<CAdditionFileInfo>& item, const std::wstring& itemPath);
    // False when the walk stopped for a terminate.
    bool MakeRecord(const boost::shared_ptr<CAdditionFileInfo>& item, int kind, const std::wstring& itemPath,
                    const std::string& path, const std::string& base, uint64_t size);
    void Debug(const std::wstring& text);

    mutable boost::shared_mutex m_creatingMutex;
    boost::thread m_thread;
    CUploadManagerThread* m_manager;
    CCorvLogPtr m_log;
    std::atomic<bool> m_terminate;
    bool m_creating;
    std::atomic<bool> m_created;
};

typedef boost::shared_ptr<CCreateUploadFileInfoThread> CCreateUploadFileInfoThreadPtr;
