#include "agent/web/CUpdateTransferManager.h"

#include "agent/web/CUpdateFileDownloadTransferThread.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"

std::mutex CUpdateTransferManager::s_instanceLock;
std::shared_ptr<CUpdateTransferManager> CUpdateTransferManager::m_updateManager;

CUpdateTransferManager::CUpdateTransferManager() {}

CUpdateTransferManager::~CUpdateTransferManager()
{
    std::lock_guard<std::mutex> guard(m_jobMutex);
    DropJob();
}

std::shared_ptr<CUpdateTransferManager> CUpdateTransferManager::Instance()
{
    std::lock_guard<std::mutex> guard(s_instanceLock);
    if (!m_updateManager)
        m_updateManager = std::make_shared<CUpdateTransferManager>();
    return m_updateManager;
}

void CUpdateTransferManager::FreeInstance()
{
    std::shared_ptr<CUpdateTransferManager> manager;
    {
        std::lock_guard<std::mutex> guard(s_instanceLock);
        manager.swap(m_updateManager);
    }
    if (!manager)
        return;
    // The shut-down waits for a running download here, not where the last holder lets go.
    std::lock_guard<std::mutex> guard(manager->m_jobMutex);
    manager->DropJob();
}

boost::shared_ptr<CUpdateFileDownloadTransferThread> CUpdateTransferManager::HeldJob() const
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    return m_job;
}

void CUpdateTransferManager::SetHeldJob(const boost::shared_ptr<CUpdateFileDownloadTransferThread>& job)
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    m_job = job;
}

void CUpdateTransferManager::DropJob()
{
    boost::shared_ptr<CUpdateFileDownloadTransferThread> job = HeldJob();
    if (job) {
        if (job->IsActive())
            job->Terminate(false);
        // Released only after its thread has ended.
        job->join();
    }
    SetHeldJob(boost::shared_ptr<CUpdateFileDownloadTransferThread>());
    m_transferId.clear();
}

bool CUpdateTransferManager::Run(const std::string& transferId, const std::wstring& param, const std::wstring& version)
{
    std::lock_guard<std::mutex> guard(m_jobMutex);
    boost::shared_ptr<CUpdateFileDownloadTransferThread> held = HeldJob();
    if (held && held->IsActive())
        return false;
    m_transferId = transferId;
    boost::shared_ptr<CWebpageDownloadTransferInfo> record(new CWebpageDownloadTransferInfo(transferId));
    record->SetRequestParams(param);
    if (!record->LoadFromParams()) {
        m_transferId.clear();
        return false;
    }
    if (held)
        held->join();
    boost::shared_ptr<CUpdateFileDownloadTransferThread> job(
        new CUpdateFileDownloadTransferThread(record, shared_from_this()));
    job->SetUpdateFileDownloadVersion(version);
    SetHeldJob(job);
    // A failed start leaves a held job that is not running: the next start is accepted.
    job->Start();
    return true;
}

bool CUpdateTransferManager::IsRunning() const
{
    boost::shared_ptr<CUpdateFileDownloadTransferThread> job = HeldJob();
    return job && job->IsActive();
}

std::wstring CUpdateTransferManager::GetUpdateFileDownloadVersion() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_downloadVersion;
}

void CUpdateTransferManager::SetUpdateFileDownloadVersion(const std::wstring& version)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    m_downloadVersion = version;
}

std::wstring CUpdateTransferManager::GetFileName() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_fileName;
}

void CUpdateTransferManager::SetFileName(const std::wstring& name)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    m_fileName = name;
}

std::wstring CUpdateTransferManager::GetFilePath() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_filePath;
}

void CUpdateTransferManager::SetFilePath(const std::wstring& path)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    m_filePath = path;
}

void CUpdateTransferManager::SetFileFullPath(const std::wstring& path)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    m_fileFullPath = path;
}

std::wstring CUpdateTransferManager::GetFileFullPath()
{
    std::lock_guard<std::mutex> guard(m_textLock);
    if (!m_fileName.empty() && !m_filePath.empty()) {
        // A completed file's path already ends in its name.
        const std::wstring tail = L"/" + m_fileName;
        const bool named = m_filePath.size() > tail.size() &&
                           m_filePath.compare(m_filePath.size() - tail.size(), tail.size(), tail) == 0;
        m_fileFullPath = named ? m_filePath : AppendPath(m_filePath, m_fileName);
    }
    return m_fileFullPath;
}

void CUpdateTransferManager::ClearData()
{
    std::lock_guard<std::mutex> guard(m_textLock);
    m_fileName.clear();
    m_filePath.clear();
    m_fileFullPath.clear();
}

void CUpdateTransferManager::SetCompletedFile(const std::wstring& name, const std::wstring& path,
                                              const std::wstring& version)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    m_fileName = name;
    m_filePath = path;
    m_downloadVersion = version;
}

bool CUpdateTransferManager::UpdateFileDownloadCancel(const std::string& transferId)
{
    std::lock_guard<std::mutex> guard(m_jobMutex);
    if (!HeldJob() || m_transferId != transferId)
        return false;
    DropJob();
    return true;
}

int CUpdateTransferManager::UpdateFileDownloadState(const std::string& transferId, std::string& text)
{
    std::lock_guard<std::mutex> guard(m_jobMutex);
    boost::shared_ptr<CUpdateFileDownloadTransferThread> job = HeldJob();
    if (!job || m_transferId != transferId)
        return 5;
    const int state = job->GetWebpageTransferState(text);
    if (state == 2) {
        SetFileName(job->GetCompletedFileName());
        DropJob();
    }
    return state;
}
