#include "agent/jobs/CWebpageUploadTransferThread.h"

#include <cstddef>

#include <boost/filesystem.hpp>

#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/JobManagerCalls.h"
#include "agent/jobs/CActivateTransferThreadReports.h"
#include "agent/jobs/JobReportJson.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/core/RecentLocalIP.h"
#include "common/datamodel/CAdditionFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/engine/CCreateMFTTransferInfo.h"
#include "common/upload/CUploadManagerThread.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "shared/store/CTransferInfoDBManager.h"

CWebpageUploadTransferThread::CWebpageUploadTransferThread(const boost::shared_ptr<CWebpageTransferInfo>& transferInfo)
    : CWebpageJob(transferInfo, {L"CWebpageUploadTransferThread", L"ExecuteTransferThread", L"WebpageUpload"})
{
}

CWebpageUploadTransferThread::~CWebpageUploadTransferThread() {}

bool CWebpageUploadTransferThread::UseSmoothGraph() const { return m_webpageInfo->UseSmoothGraph(); }

void CWebpageUploadTransferThread::PushPageTerminate() { job_calls::PushTerminateWebpageUpload(m_transferInfo); }

void CWebpageUploadTransferThread::MakePropertyData()
{
    CActivateTransferThread::MakePropertyData();
    // The key and IV of encrypted content or metadata are the settings' own (all zero
    // unless the settings give others).
    ApplyPageSettings();
}

bool CWebpageUploadTransferThread::MakeFileList()
{
    const std::wstring transferServer = m_webpageInfo->GetTransferServer();
    if (m_fileList && m_additionQueue)
        return true;
    EnsureFileList();
    const WValue& files = m_webpageInfo->GetFiles();
    if (!files.IsArray())
        return false;
    const eTransferMode mode = m_webpageInfo->GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    static const WValue nullValue;
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            break;
        if (!it->IsObject())
            continue;
        const WValue& entry = *it;
        const std::wstring filePath = JsonValueToWideString(corvjson::Member(entry, L"filePath"), std::wstring());
        const std::wstring basePath = JsonValueToWideString(corvjson::Member(entry, L"basePath"), std::wstring());
        const std::wstring rootName = JsonValueToWideString(corvjson::Member(entry, L"rootName"), std::wstring());
        const std::wstring uniqueName =
            JsonValueToWideString(corvjson::Member(entry, L"uniqueFileName"), std::wstring());
        const std::string rowId = JsonValueToString(corvjson::Member(entry, L"rowID"), std::string());
        const std::string controlId = JsonValueToString(corvjson::Member(entry, L"controlId"), std::string());
        const std::wstring uploadUrl = JsonValueToWideString(corvjson::Member(entry, L"uploadUrl"), transferServer);
        const std::wstring viaUrl = JsonValueToWideString(corvjson::Member(entry, L"viaUrl"), std::wstring());
        const uint64_t fileSize = static_cast<uint64_t>(JsonValueToUIntmax_t(corvjson::Member(entry, L"fileSize"), 0));
        const WValue& postData = entry.HasMember(L"postData") ? entry[L"postData"] : nullValue;
        const WValue& mrtInfo = entry.HasMember(L"mrtInfo") ? entry[L"mrtInfo"] : nullValue;
        if (uploadUrl.empty())
            continue;
        if (m_settings->IsDisableClientIO()) {
            m_fileList->InsertVirtualUploadFileInfo(mode, uploadUrl, fileSize, m_settings->GetCryptKey(),
                                                    m_settings->GetCryptIV());
            continue;
        }
        const std::string local = WideToUtf8(filePath);
        boost::system::error_code ec;
        const bool folderWithContent = !local.empty() && boost::filesystem::is_directory(local, ec) &&
                                       !boost::filesystem::is_empty(local, ec) && !ec;
        if (folderWithContent) {
            boost::shared_ptr<CAdditionFileInfo> item(new CAdditionFileInfo(
                uploadUrl, filePath, mode, false, m_webpageInfo->IsSliceTransfer(), rowId, controlId));
            item->SetRootFolderName(rootName);
            item->SetPostData(postData);
            item->SetMrtInfo(mrtInfo);
            QueueAdditionItem(item);
        } else {
            m_fileList->InsertUploadFileInfo(mode, uploadUrl, viaUrl, filePath, uniqueName, postData, mrtInfo, false,
                                             m_webpageInfo->IsSliceTransfer(), m_settings->GetCryptKey(),
                                             m_settings->GetCryptIV(), basePath, rootName, rowId, controlId);
        }
    }
    m_fileList->IsFinishAdditionFile(true);
    return true;
}

bool CWebpageUploadTransferThread::LoadFromFileInfo(FileInfoPtr file)
{
    if (!m_settings)
        return false;
    return LoadStoredFile(file, m_settings->GetResume());
}

void CWebpageUploadTransferThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    const bool retry = IsRetryTransfer();
    if (IsTerminate())
        return;
    const std::string transferId = GetTransferId();
    if (!m_webpageInfo->GetMonitorServer().empty()) {
        job_calls::MftInsertPropertyData(transferId, m_settings, false);
        job_calls::MftRunTransferThread(transferId, false);
    }
    boost::shared_ptr<CUploadManagerThread> engine(new CUploadManagerThread(
        m_settings, m_fileList, m_additionQueue, m_settings->GetSpeedCheckData(), m_stringTable));
    FileInfoListPtr list = m_fileList;
    engine->SetFileTransferCompletedCallback([this](FileInfoPtr file) { FileTransferCompleted(file); });
    engine->SetTransferStatusCallback([this](CTransferStatus* status) { CheckTimeout(status); });
    RegisterStoreCallbacks(*engine);
    engine->SetPushMftInfoCallback([this](boost::shared_ptr<CMFTTransferInfo> info) { return InsertMftInfoDB(info); });
    engine->SetTransferStartCallback([this]() { return TransferStart(); });
    engine->SetTransferCompletedCallback([this, list]() { TransferCompleted(list); });
    engine->SetTransferErrorCallback([this, list]() { TransferError(list); });
    engine->SetTransferCancelCallback([this, list]() { TransferCancel(list); });
    engine->SetTransferPauseCallback([this, list]() { TransferPause(list); });
    engine->SetTransferErrorConfirmCallback([this](CTransferError& error) { return TransferErrorConfirm(error); });
    engine->SetTransferStatusIdCallback([this](eTRANSFER_STATUS_ID id) { SetTransferStatusId(id); });
    SetEngine(engine);
    RunEngine(*engine, retry, false);
}

std::wstring CWebpageUploadTransferThread::FilesJson(const FileInfoListPtr& fileList, eWebpageTransferState state,
                                                     bool live)
{
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    WValue files = upload_reports::UploadItems(fileList, allocator,
                                               [&](WValue& item, const boost::shared_ptr<CUploadFileInfo>& file) {
                                                   PageItem(item, *file, state, live, allocator);
                                               });
    document.AddMember(WValue(L"files", allocator), files, allocator);
    return JsonToWideString(document);
}

void CWebpageUploadTransferThread::PageItem(WValue& item, CUploadFileInfo& file, eWebpageTransferState state, bool live,
                                            WAllocator& allocator)
{
    const std::wstring word = CWebpageJobState::FileStateWord(file, state, live);
    job_json::AddString(item, L"rowID", Utf8ToWide(file.GetRowId()), allocator);
    job_json::AddString(item, L"controlId", Utf8ToWide(file.GetControlId()), allocator);
    job_json::AddString(item, L"uploadUrl", file.GetUrlToString(), allocator);
    job_json::AddString(item, L"clientFilePath", file.GetFilePath(), allocator);
    job_json::AddString(item, L"clientFileName", file.GetFileName(), allocator);
    job_json::AddString(item, L"rootName", file.GetRootFolderName(), allocator);
    job_json::AddString(item, L"fileState", word, allocator);
    job_json::AddUint64(item, L"fileSize", file.GetFileSize(), allocator);
    job_json::AddString(item, L"serverFilePath", file.GetServerFilePath(), allocator);
    job_json::AddString(item, L"serverFileName", file.GetNewFileName(), allocator);
    job_json::AddBool(item, L"isFolder", file.IsFolder(), allocator);
    AddFileEnd(item, file, state, file.IsTransferCompleted(), file.IsTransferError(), allocator);
    for (const auto& custom : file.GetCustomValue())
        job_json::AddString(item, custom.first.c_str(), custom.second, allocator);
}

std::string CWebpageUploadTransferThread::EndFilesValue(const FileInfoListPtr& fileList, eWebpageTransferState state)
{
    // Item by item into the UTF-8 text: the list is never held whole as a wide document.
    alignas(std::max_align_t) char block[8192];
    WAllocator allocator(block, sizeof(block));
    job_json::Utf8ArrayWriter files;
    upload_reports::ForEachUploadItem(
        fileList, allocator,
        [&](WValue& item, const boost::shared_ptr<CUploadFileInfo>& file) {
            PageItem(item, *file, state, false, allocator);
        },
        [&](WValue& item) {
            files.Item(item);
            allocator.Clear();
        });
    return files.Finish();
}

void CWebpageUploadTransferThread::EndRun(const FileInfoListPtr& fileList, eWebpageTransferState state)
{
    // The rows written behind the engine are in the store before the end's own writes.
    Store();
    if (state != WEBPAGE_TRANSFER_COMPLETE)
        RecordDomainRow();
    m_page.SetFilesValue(state, EndFilesValue(fileList, state));
    // The rows go before the page can see Complete (its resume list no longer offers it).
    if (state == WEBPAGE_TRANSFER_COMPLETE) {
        RemoveTransferInfoDB();
        CTransferInfoDBManager::Instance()->RemoveDomainInfo(m_webpageInfo->GetDomain(), m_webpageInfo->IsUpload());
    }
    m_page.SetTransferState(state);
}
