// The owner of the agent's update-package download: at most one
// CUpdateFileDownloadTransferThread at a time, and what the last completed file left (its
// name, path and package version). Nothing of it is stored on disk.
//
// Locks: the job lock serialises Run, the cancel and the state query, which join the job
// while holding it; the texts and the held job pointer have short locks of their own, so
// the job's thread (which writes the texts) never waits for the job lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

class CUpdateFileDownloadTransferThread;

class CUpdateTransferManager : public std::enable_shared_from_this<CUpdateTransferManager> {
public:
    CUpdateTransferManager();
    ~CUpdateTransferManager();
    CUpdateTransferManager(const CUpdateTransferManager&) = delete;
    CUpdateTransferManager& operator=(const CUpdateTransferManager&) = delete;

    static std::shared_ptr<CUpdateTransferManager> Instance();
    // Stops and waits for a running download, then empties the slot.
    static void FreeInstance();

    // Starts the download job of the request (the `_param` document as text); false while
    // a job runs or when the request does not load.
    bool Run(const std::string& transferId, const std::wstring& param, const std::wstring& version);
    bool IsRunning() const;

    std::wstring GetUpdateFileDownloadVersion() const;
    void SetUpdateFileDownloadVersion(const std::wstring& version);
    std::wstring GetFileName() const;
    void SetFileName(const std::wstring& name);
    std::wstring GetFilePath() const;
    void SetFilePath(const std::wstring& path);
    void SetFileFullPath(const std::wstring& path);
    // The file's full path: the file path when it already names the file, else path and
    // name joined.
    std::wstring GetFileFullPath();
    void ClearData();
    // Records a completed package (name, full path, version) at once.
    void SetCompletedFile(const std::wstring& name, const std::wstring& path, const std::wstring& version);

    // Stops and drops the job of that transfer id; false when none is held.
    bool UpdateFileDownloadCancel(const std::string& transferId);
    // The job's page-visible state and document; 5 (error) without such a job.
    int UpdateFileDownloadState(const std::string& transferId, std::string& text);

private:
    boost::shared_ptr<CUpdateFileDownloadTransferThread> HeldJob() const;
    void SetHeldJob(const boost::shared_ptr<CUpdateFileDownloadTransferThread>& job);
    // Stops (when running) and waits for the held job, then drops it.
    void DropJob();

    std::mutex m_jobMutex;
    mutable std::mutex m_heldLock;  // guards m_job
    boost::shared_ptr<CUpdateFileDownloadTransferThread> m_job;
    std::string m_transferId;       // guarded by m_jobMutex
    mutable std::mutex m_textLock;  // guards the texts
    std::wstring m_fileName;
    std::wstring m_filePath;
    std::wstring m_fileFullPath;
    std::wstring m_downloadVersion;

    static std::mutex s_instanceLock;
    static std::shared_ptr<CUpdateTransferManager> m_updateManager;
};
