// Partial-file and numbered names of download records, and the download base's
// duplicate-name rule.
#include "agent/jobs/CActivateDownloadTransferThread.h"

#include "agent/jobmanager/JobManagerCalls.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/store/CTransferInfoDBManager.h"

namespace {

// Whether a directory entry of any kind (a dangling link included) holds the name in the
// folder; a file-system error answers through error.
bool Taken(const std::wstring& folder, const std::wstring& name, bool& error)
{
    bool failed = false;
    const bool exists = EntryExists(AppendPath(folder, name), failed);
    if (failed) {
        error = true;
        return false;
    }
    return exists;
}

}  // namespace

std::wstring CActivateDownloadTransferThread::GetCvnFileName(const std::wstring& folder, const std::wstring& fileName)
{
    std::wstring candidate = fileName + L".cvn";
    bool error = false;
    for (unsigned long n = 1; Taken(folder, candidate, error) && !error; ++n)
        candidate = fileName + L".cvn" + std::to_wstring(n);
    return candidate;
}

std::wstring CActivateDownloadTransferThread::GetAutoFileName(const std::wstring& folder, const std::wstring& fileName)
{
    const std::size_t dot = fileName.rfind(L'.');
    const std::wstring stem = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : fileName.substr(dot);
    std::wstring candidate = fileName;
    bool error = false;
    for (unsigned long n = 1; !error; ++n) {
        const bool taken = Taken(folder, candidate, error) || (!error && Taken(folder, candidate + L".cvn", error));
        if (!taken || error)
            break;
        candidate = stem + L"(" + std::to_wstring(n) + L")" + extension;
    }
    return candidate;
}

std::wstring CActivateDownloadTransferThread::RecordFolder(const boost::shared_ptr<CDownloadFileInfo>& file)
{
    const std::wstring folderName = file->GetFolderName();
    return folderName.empty() ? file->GetDownloadPath() : AppendPath(file->GetDownloadPath(), folderName);
}

std::string CActivateDownloadTransferThread::FindResumableDownload(const FileInfoListPtr& fileList,
                                                                   const FileInfoPtr& file)
{
    const std::string others = job_calls::GetDownloadTransferIds(GetTransferId());
    // Without waiting for this run's queued rows: they are of other targets (a target is one
    // record of the run), and the rows of earlier runs are in the store.
    return CTransferInfoDBManager::Instance()->GetUniqueIdOfResumeDownloadFileInfo(fileList, file, others);
}

void CActivateDownloadTransferThread::ResumeEarlierDownload(const FileInfoListPtr&,
                                                            const boost::shared_ptr<CDownloadFileInfo>& file,
                                                            bool& resumed, bool pageVariant, const std::string& foundId)
{
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    const std::wstring cvnName = GetCvnFileName(RecordFolder(file), file->GetFileName());
    if (foundId.empty() || !store->LoadDownloadFileInfoByUniqueId(foundId, file)) {
        file->SetCorvaneFileName(cvnName);
        return;
    }
    FileInfoPtr record = file;
    if (store->LoadDownloadFileSlice(foundId, record)) {
        resumed = true;
        return;
    }
    const std::wstring stalePartial = file->GetCorvaneFilePath();
    file->SetFirstSchedule(false);
    file->SetCreatedSliceSize(0);
    file->SetTransferBytes(0);
    if (!pageVariant)
        file->SetCorvaneFileName(cvnName);
    if (!stalePartial.empty()) {
        store->RemoveDownloadFileInfo(stalePartial);
        store->RemoveDownloadFileSlice(stalePartial);
    }
}

bool CActivateDownloadTransferThread::DuplicateFile(FileInfoListPtr fileList, FileInfoPtr file, bool& resumed, bool&)
{
    boost::shared_ptr<CDownloadFileInfo> download = boost::dynamic_pointer_cast<CDownloadFileInfo>(file);
    if (!download)
        return true;
    const std::wstring folder = RecordFolder(download);
    const std::wstring cvnName = GetCvnFileName(folder, download->GetFileName());
    const std::wstring autoName = GetAutoFileName(folder, download->GetFileName());
    switch (m_transferInfo->GetDuplicationFile()) {
    case DUPLICATION_FILE_OVERWRITE:
        download->SetCorvaneFileName(cvnName);
        return true;
    case DUPLICATION_FILE_NOSEND: {
        bool failed = false;
        const bool exists = EntryExists(download->GetDownloadFullPath(), failed);
        return failed || !exists;
    }
    case DUPLICATION_FILE_RELAY:
        ResumeEarlierDownload(fileList, download, resumed, false, FindResumableDownload(fileList, file));
        return true;
    default:
        download->SetNewFileName(autoName);
        return true;
    }
}
