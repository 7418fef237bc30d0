// The upload job's reports: result JSON to the callback URL, progress and per-file posts
// to the response server, the file list to the file-list URL, and the execute request.
#include "agent/jobs/CActivateTransferThread.h"
#include "agent/jobs/CActivateTransferThreadReports.h"

#include "agent/core/CIotConfig.h"
#include "agent/jobs/JobReportJson.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/engine/CTransferManagerBaseThread.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/store/CTransferInfoDBManager.h"

namespace upload_reports {

namespace {

void AddEncryptFileSize(WValue& item, const boost::shared_ptr<CUploadFileInfo>& file, WAllocator& allocator)
{
    if (!file->IsCrypt())
        return;
    boost::shared_ptr<CEncryptFileInfo> crypt = boost::dynamic_pointer_cast<CEncryptFileInfo>(file);
    job_json::AddUint64(item, L"encryptFileSize", crypt ? crypt->GetEncryptFileSize() : 0, allocator);
}

}  // namespace

void ForEachUploadItem(const boost::shared_ptr<CFileInfoList>& fileList, WAllocator& allocator,
                       const std::function<void(WValue&, const boost::shared_ptr<CUploadFileInfo>&)>& fill,
                       const std::function<void(WValue&)>& take)
{
    const int count = fileList ? fileList->FileInfoListCount() : 0;
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<CUploadFileInfo> file =
            boost::dynamic_pointer_cast<CUploadFileInfo>(fileList->GetFileInfo(i));
        if (!file)
            continue;
        WValue item(rapidjson::kObjectType);
        fill(item, file);
        AddEncryptFileSize(item, file, allocator);
        take(item);
    }
}

WValue UploadItems(const boost::shared_ptr<CFileInfoList>& fileList, WAllocator& allocator,
                   const std::function<void(WValue&, const boost::shared_ptr<CUploadFileInfo>&)>& fill)
{
    WValue files(rapidjson::kArrayType);
    ForEachUploadItem(fileList, allocator, fill, [&](WValue& item) { files.PushBack(item, allocator); });
    return files;
}

WValue ResultFiles(const boost::shared_ptr<CFileInfoList>& fileList, bool withFileId, WAllocator& allocator)
{
    return UploadItems(fileList, allocator, [&](WValue& item, const boost::shared_ptr<CUploadFileInfo>& file) {
        job_json::AddString(item, L"rowID", Utf8ToWide(file->GetRowId()), allocator);
        if (withFileId)
            job_json::AddString(item, L"fileId", Utf8ToWide(file->GetUniqueId()), allocator);
        job_json::AddString(item, L"clientFilePath", file->GetFilePath(), allocator);
        job_json::AddString(item, L"clientFileName", file->GetFileName(), allocator);
        job_json::AddString(item, L"rootName", file->GetRootFolderName(), allocator);
        job_json::AddString(item, L"fileState", job_json::EndFileState(*file), allocator);
        job_json::AddUint64(item, L"fileSize", file->GetFileSize(), allocator);
        job_json::AddString(item, L"serverFilePath", file->GetServerFilePath(), allocator);
        job_json::AddString(item, L"serverFileName", file->GetNewFileName(), allocator);
    });
}

WValue FileListFiles(const boost::shared_ptr<CFileInfoList>& fileList, WAllocator& allocator)
{
    return UploadItems(fileList, allocator, [&](WValue& item, const boost::shared_ptr<CUploadFileInfo>& file) {
        job_json::AddString(item, L"fullPath", file->GetFilePath(), allocator);
        job_json::AddString(item, L"fileName", file->GetFileName(), allocator);
        job_json::AddUint64(item, L"fileSize", file->GetFileSize(), allocator);
        job_json::AddString(item, L"subFolder", file->GetFolderName(), allocator);
        job_json::AddString(item, L"fileId", Utf8ToWide(file->GetUniqueId()), allocator);
        job_json::AddBool(item, L"isFolder", file->IsFolder(), allocator);
    });
}

}  // namespace upload_reports

std::wstring CActivateTransferThread::GetCallbackUrl()
{
    return JoinCallbackUrl(m_transferInfo->GetCallbackUrl(), CIotConfig::Instance()->GetOriginCallbackUrl());
}

std::wstring CActivateTransferThread::MakeTransferResultQuery(const std::wstring& result, FileInfoListPtr fileList,
                                                              bool withFiles)
{
    return job_json::TransferResultQuery(
        m_transferInfo->GetCallbackRequestBody(), result, GetTransferId(), withFiles,
        [&](WAllocator& allocator) { return upload_reports::ResultFiles(fileList, true, allocator); });
}

bool CActivateTransferThread::TransferStart()
{
    SendResultReport(L"transferStart", m_fileList, false);
    return true;
}

void CActivateTransferThread::TransferCompleted(FileInfoListPtr fileList)
{
    SendExecuteFile();
    SendResultReport(L"transferCompleted", fileList, true);
    RemoveTransferInfoDB();
    PushTermainteEvent();
}

std::wstring CActivateTransferThread::MakeStatusParam() const
{
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    EnginePtr engine = GetEngine();
    const uint64_t transferred = engine ? engine->GetTransferTotalBytes() : 0;
    job_json::AddUint64(document, L"transferBytes", transferred, allocator);
    job_json::AddUint64(document, L"totalBytes", engine ? engine->GetTotalBytes() : 0, allocator);
    job_json::AddUint64(document, L"transferSpeed", engine ? engine->GetTransferSpeed(transferred, false, 0) : 0,
                        allocator);
    job_json::AddInt(document, L"totalFileCount", engine ? engine->GetTotalFileCount() : 0, allocator);
    job_json::AddInt(document, L"transferCompletedFileCount", engine ? engine->GetTransferCompletedFileCount() : 0,
                     allocator);
    return JsonToWideString(document);
}

void CActivateTransferThread::PostResponseServer(const std::wstring& action, const std::wstring& param) const
{
    if (!m_settings)
        return;
    const std::wstring url = m_settings->GetResponseUrl();
    if (url.empty())
        return;
    std::unique_ptr<CCorvCURL> client = MakeReportClient(url, false);
    client->SetPostData(L"_action", action);
    client->SetPostData(L"_param", param);
    PerformReport(*client);
}

void CActivateTransferThread::TransferStatus(CTransferStatus*)
{
    PostResponseServer(L"transferStatus", MakeStatusParam());
}

void CActivateTransferThread::FileTransferCompleted(FileInfoPtr file)
{
    if (!m_settings || m_settings->GetResponseUrl().empty() || !file)
        return;
    boost::shared_ptr<CUploadFileInfo> upload = boost::dynamic_pointer_cast<CUploadFileInfo>(file);
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    job_json::AddString(document, L"filePath", file->GetFilePath(), allocator);
    job_json::AddString(document, L"fileName", file->GetFileName(), allocator);
    job_json::AddUint64(document, L"fileSize", file->GetFileSize(), allocator);
    job_json::AddString(document, L"serverFileName", upload ? upload->GetNewFileName() : std::wstring(), allocator);
    job_json::AddString(document, L"serverFilePath", upload ? upload->GetServerFilePath() : std::wstring(), allocator);
    PostResponseServer(L"fileTransferCompleted", JsonToWideString(document));
}

void CActivateTransferThread::SendFileInfoList()
{
    PostFileInfoList(L"targetDeviceId", m_transferInfo->GetTargetDeviceId());
}

void CActivateTransferThread::PostFileInfoList(const wchar_t* key, const std::wstring& value)
{
    const std::wstring url = m_transferInfo->GetFileListUrl();
    if (url.empty() || m_transferInfo->IsSentFileInfoList() || !m_fileList)
        return;
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    job_json::AddString(document, L"transferId", Utf8ToWide(GetTransferId()), allocator);
    job_json::AddString(document, key, value, allocator);
    WValue files = upload_reports::FileListFiles(m_fileList, allocator);
    document.AddMember(WValue(L"files", allocator), files, allocator);
    if (PostJsonBody(url, JsonToWideString(document), 1, false)) {
        m_transferInfo->IsSentFileInfoList(true);
        CTransferInfoDBManager::Instance()->InsertSentFileInfoList(GetTransferId(), true);
    }
}

void CActivateTransferThread::SendExecuteFile()
{
    const std::wstring execute = m_transferInfo->GetCallbackExecute();
    if (execute.empty() || !m_settings)
        return;
    std::unique_ptr<CCorvCURL> client = MakeReportClient(m_transferInfo->GetTransferServer(), true);
    client->SetPostData(L"_action", std::wstring(L"execute"));
    client->SetPostData(L"_filepath", execute);
    PerformReport(*client);
}
