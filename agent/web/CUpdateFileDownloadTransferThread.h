// The update-package download: a web-page download job that fetches the files of the
// update request into the agent folder with the download engine and hands each completed
// file (name, path, package version) to the update manager. It is not one of the job
// manager's jobs: nothing queues its erase, retries it or receives reports from it.
//
// A package never replaces a file: the engine writes it into its partial file
// ("<name>.cvn", numbered while taken) and reserves nothing under its name; the completed
// partial file takes its own name by a link that fails when that name exists (the file then
// ends as failed and the partial file is removed). Nor does a package take a name of the
// installation's own files and folders, present or not.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "agent/jobs/CWebpageDownloadTransferThread.h"

class CUpdateTransferManager;

class CUpdateFileDownloadTransferThread : public CWebpageDownloadTransferThread {
public:
    CUpdateFileDownloadTransferThread(const boost::shared_ptr<CWebpageDownloadTransferInfo>& record,
                                      const std::weak_ptr<CUpdateTransferManager>& manager);
    ~CUpdateFileDownloadTransferThread() override;

    void SetUpdateFileDownloadVersion(const std::wstring& version);
    std::wstring GetUpdateFileDownloadVersion() const;
    std::wstring GetCompletedFileName() const;

    // Run with the mark that the job's thread lives (from before it starts to its end).
    bool Start();
    bool IsActive() const { return m_active; }

    bool CheckUserPermission() override;
    bool MakeFileList() override;
    void ExecuteTransferThread() override;
    void Entry() override;
    void TransferCompleted(FileInfoListPtr fileList) override;
    void FileTransferCompleted(FileInfoPtr file) override;
    bool DuplicateFile(FileInfoListPtr fileList, FileInfoPtr file, bool& resumed, bool& cancel) override;
    void PushEraseTransferThreadEvent() override;

    // Whether name is one of the installation's own files or folders (programs, settings,
    // stores and their key, the certificate and log folders, pid and port files).
    static bool IsInstallationName(const std::wstring& name);

private:
    bool IsFailed(const std::string& uniqueId) const;

    std::weak_ptr<CUpdateTransferManager> m_manager;
    mutable std::mutex m_textLock;
    std::wstring m_completedFileName;
    std::wstring m_downloadVersion;
    std::set<std::string> m_failedIds;  // guarded by m_textLock
    std::atomic<bool> m_active;
};
