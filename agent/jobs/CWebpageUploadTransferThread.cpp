#include "agent/jobs/CWebpageUploadTransferThread.h"

#include <boost/filesystem.hpp>

#include "agent/core/CIotConfig.h"
#include "agent/jobs/JobManagerCalls.h"
#include "agent/jobs/JobReportJson.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/core/RecentLocalIP.h"
#include "common/datamodel/CAdditionFileInfo.h"
#include "common/datamodel/CAdditionFileInfoQueue.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/engine/CCreateMFTTransferInfo.h"
#include "common/upload/CUploadManagerThread.h"
#include "shared/requests/CTransferInfoDBManager.h"
#include "shared/requests/CWebpageTransferInfo.h"

CWebpageUploadTransferThread::CWebpageUploadTransferThread(const boost::shared_ptr<CWebpageTransferInfo>& transferInfo)
    : CActivateTransferThread(transferInfo), m_webpageInfo(transferInfo), m_lastTransferBytes(0), m_lastShownSpeed(0)
{
}

CWebpageUploadTransferThread::~CWebpageUploadTransferThread() {}

void CWebpageUploadTransferThread::Init()
{
    CActivateTransferThread::Init();
    m_page.Reset();
    std::lock_guard<std::mutex> lock(m_pollLock);
    m_lastTransferBytes = 0;
    m_lastShownSpeed = 0;
}

bool CWebpageUploadTransferThread::CheckUserPermission() { return false; }

void CWebpageUploadTransferThread::Entry()
{
    SetRunning(true);
    m_page.SetStatusId(L"transferPreparation", std::wstring(), std::wstring());
    if (IsTerminate()) {
        SetRunning(false);
        if (IsPause()) {
            m_page.SetTransferState(WEBPAGE_TRANSFER_PAUSE);
            return;
        }
        m_page.SetTransferState(WEBPAGE_TRANSFER_CANCEL);
        PushEraseTransferThreadEvent();
        return;
    }
    SetUserPermission(CheckUserPermission());
    MakePropertyData();
    MakeStringTable();
    WriteDebug(L"CWebpageUploadTransferThread::Entry start\r\n");
    if (IsTerminate()) {
        SetRunning(false);
        if (IsPause()) {
            m_page.SetTransferState(WEBPAGE_TRANSFER_PAUSE);
            return;
        }
        m_page.SetTransferState(WEBPAGE_TRANSFER_CANCEL);
        PushEraseTransferThreadEvent();
        return;
    }
    m_page.SetStatusId(L"makeTransferList", std::wstring(), std::wstring());
    if (!MakeFileList()) {
        SetRunning(false);
        WriteDebug(L"CWebpageUploadTransferThread MakeFileList Failed\r\n");
        // The page sees the failure (with the phase's triple) and the job can be erased.
        m_page.SetTransferState(WEBPAGE_TRANSFER_ERROR);
        PushEraseTransferThreadEvent();
        return;
    }
    m_page.SetStatusId(L"finishTransferList", std::wstring(), std::wstring());
    WriteDebug(L"CWebpageUploadTransferThread ExecuteTransferThread Start\r\n");
    ExecuteTransferThread();
    // An engine that never reported leaves the page a final state too.
    if (m_page.GetTransferState() == WEBPAGE_TRANSFER_READY)
        m_page.SetTransferState(IsTerminate() ? (IsPause() ? WEBPAGE_TRANSFER_PAUSE : WEBPAGE_TRANSFER_CANCEL)
                                              : WEBPAGE_TRANSFER_ERROR);
    WriteDebug(L"CWebpageUploadTransferThread ExecuteTransferThread End\r\n");
    SetRunning(false);
    if (IsPause())
        return;
    PushEraseTransferThreadEvent();
}

void CWebpageUploadTransferThread::MakePropertyData()
{
    CActivateTransferThread::MakePropertyData();
    // The key and IV of encrypted content or metadata are the settings' own (all zero
    // unless the settings give others).
    m_settings->SetSocketTimeoutSecond(m_webpageInfo->GetSocketTimeoutSecond());
    m_settings->SetSocketTimeoutSecondsPerBytes(m_webpageInfo->GetSocketTimeoutSecondsPerBytes());
    m_settings->SetSocketTimeoutBytes(m_webpageInfo->GetSocketTimeoutBytes());
    if (m_webpageInfo->IsVirtualTransfer()) {
        m_settings->IsDisableClientIO(true);
        m_settings->IsDisableServerIO(true);
        m_settings->IsDisableDB(true);
    }
}

void CWebpageUploadTransferThread::MakeStringTable()
{
    if (!m_stringTable)
        m_stringTable = std::make_shared<CStringTable>();
    if (!m_webpageInfo->GetResource().empty())
        m_stringTable->SetStringTable(m_webpageInfo->GetLanguage(), m_webpageInfo->GetResource());
}

bool CWebpageUploadTransferThread::MakeFileList()
{
    const std::wstring transferServer = m_webpageInfo->GetTransferServer();
    if (m_fileList && m_additionQueue)
        return true;
    if (!m_additionQueue)
        m_additionQueue.reset(new CAdditionFileInfoQueue());
    if (!m_fileList) {
        m_fileList.reset(new CFileInfoList());
        m_fileList->SetExcludeFileCallback([this](std::wstring url, std::wstring path, std::wstring name,
                                                  std::wstring folder, uint64_t size, std::wstring& message) {
            return ExcludeFile(url, path, name, folder, size, message);
        });
        m_fileList->SetLoadFromFileCallback([this](boost::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); });
    }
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
        const std::wstring filePath = JsonValueToWideString(entry[L"filePath"], std::wstring());
        const std::wstring basePath = JsonValueToWideString(entry[L"basePath"], std::wstring());
        const std::wstring rootName = JsonValueToWideString(entry[L"rootName"], std::wstring());
        const std::wstring uniqueName = JsonValueToWideString(entry[L"uniqueFileName"], std::wstring());
        const std::string rowId = JsonValueToString(entry[L"rowID"], std::string());
        const std::string controlId = JsonValueToString(entry[L"controlId"], std::string());
        const std::wstring uploadUrl = JsonValueToWideString(entry[L"uploadUrl"], transferServer);
        const std::wstring viaUrl = JsonValueToWideString(entry[L"viaUrl"], std::wstring());
        const uint64_t fileSize = static_cast<uint64_t>(JsonValueToUIntmax_t(entry[L"fileSize"], 0));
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
            item->SetEncryptKey(m_settings->GetCryptKey());
            item->SetEncryptIV(m_settings->GetCryptIV());
            item->IsCheckAnotherProcess(m_settings->IsCheckAnotherProcess());
            item->SetExcludeFileCallback([this](std::wstring url, std::wstring p, std::wstring name,
                                                std::wstring folder, uint64_t size, std::wstring& message) {
                return ExcludeFile(url, p, name, folder, size, message);
            });
            m_additionQueue->Push(item);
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
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    if (m_settings->GetResume()) {
        if (!store->LoadUploadFileInfo(GetTransferId(), file))
            return false;
        if (store->LoadUploadFileSlice(file))
            return true;
    }
    InsertFileInfoDB(file);
    return false;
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

void CWebpageUploadTransferThread::RecordDomainRow()
{
    CTransferInfoDBManager::Instance()->InsertDomainInfo(m_webpageInfo->GetDomain(), GetTransferId(),
                                                         JsonToWideString(m_webpageInfo->GetFiles()),
                                                         m_webpageInfo->IsUpload());
}

bool CWebpageUploadTransferThread::TransferStart()
{
    m_page.SetTransferState(WEBPAGE_TRANSFER_TRANSFERRING, [this]() { RecordDomainRow(); });
    return true;
}

std::wstring CWebpageUploadTransferThread::FilesJson(const FileInfoListPtr& fileList, eWebpageTransferState state,
                                                     bool live)
{
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    WValue files(rapidjson::kArrayType);
    const bool endText = state == WEBPAGE_TRANSFER_COMPLETE || state == WEBPAGE_TRANSFER_CANCEL ||
                         state == WEBPAGE_TRANSFER_ERROR;
    const int count = fileList ? fileList->FileInfoListCount() : 0;
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<CUploadFileInfo> file = boost::dynamic_pointer_cast<CUploadFileInfo>(fileList->GetFileInfo(i));
        if (!file)
            continue;
        std::wstring word = L"wait";
        if (file->IsTransferCompleted())
            word = L"complete";
        else if (file->IsTransferCancel())
            word = L"cancel";
        else if (file->IsTransferError())
            word = L"error";
        else if (file->IsTransferPass())
            word = L"pass";
        else if (file->IsTransferStart() && live)
            word = L"transferring";
        else if (file->IsTransferStart() && state == WEBPAGE_TRANSFER_PAUSE)
            word = L"pause";
        WValue item(rapidjson::kObjectType);
        job_json::AddString(item, L"rowID", Utf8ToWide(file->GetRowId()), allocator);
        job_json::AddString(item, L"controlId", Utf8ToWide(file->GetControlId()), allocator);
        job_json::AddString(item, L"uploadUrl", file->GetUrlToString(), allocator);
        job_json::AddString(item, L"clientFilePath", file->GetFilePath(), allocator);
        job_json::AddString(item, L"clientFileName", file->GetFileName(), allocator);
        job_json::AddString(item, L"rootName", file->GetRootFolderName(), allocator);
        job_json::AddString(item, L"fileState", word, allocator);
        job_json::AddUint64(item, L"fileSize", file->GetFileSize(), allocator);
        job_json::AddString(item, L"serverFilePath", file->GetServerFilePath(), allocator);
        job_json::AddString(item, L"serverFileName", file->GetNewFileName(), allocator);
        job_json::AddBool(item, L"isFolder", file->IsFolder(), allocator);
        if (endText) {
            const bool first = file->IsTransferCompleted() && file->IsFirstTransferCompleted();
            job_json::AddBool(item, L"firstTransferCompleted", first, allocator);
            if (first) {
                file->IsFirstTransferCompleted(false);
                if (state != WEBPAGE_TRANSFER_COMPLETE)
                    CTransferInfoDBManager::Instance()->InsertFirstTransferCompleted(true, file->GetUniqueId(), false);
            }
        }
        if (file->IsTransferCompleted()) {
            job_json::AddInt64(item, L"totalTransferTime", file->GetTotalTransferTime().total_milliseconds(), allocator);
            job_json::AddInt64(item, L"transferTime", file->GetFileTransferTime().total_milliseconds(), allocator);
        } else if (file->IsTransferError()) {
            job_json::AddString(item, L"errorCode", file->GetErrorCode(), allocator);
            job_json::AddString(item, L"errorMessage", file->GetErrorMessage(), allocator);
            job_json::AddString(item, L"errorTitle", file->GetErrorTitle(), allocator);
        }
        for (const auto& custom : file->GetCustomValue())
            job_json::AddString(item, custom.first.c_str(), custom.second, allocator);
        if (file->IsCrypt()) {
            boost::shared_ptr<CEncryptFileInfo> crypt = boost::dynamic_pointer_cast<CEncryptFileInfo>(file);
            job_json::AddUint64(item, L"encryptFileSize", crypt ? crypt->GetEncryptFileSize() : 0, allocator);
        }
        files.PushBack(item, allocator);
    }
    document.AddMember(WValue(L"files", allocator), files, allocator);
    return JsonToWideString(document);
}

void CWebpageUploadTransferThread::EndHandler(const FileInfoListPtr& fileList, eWebpageTransferState state)
{
    // The rows written behind the engine are in the store before the end's own writes.
    Store();
    if (state != WEBPAGE_TRANSFER_COMPLETE)
        RecordDomainRow();
    m_page.SetFilesText(state, FilesJson(fileList, state, false));
    // The rows go before the page can see Complete (its resume list no longer offers it).
    if (state == WEBPAGE_TRANSFER_COMPLETE) {
        RemoveTransferInfoDB();
        CTransferInfoDBManager::Instance()->RemoveDomainInfo(m_webpageInfo->GetDomain(), m_webpageInfo->IsUpload());
    }
    m_page.SetTransferState(state);
}

void CWebpageUploadTransferThread::TransferCompleted(FileInfoListPtr fileList) { EndHandler(fileList, WEBPAGE_TRANSFER_COMPLETE); }
void CWebpageUploadTransferThread::TransferCancel(FileInfoListPtr fileList) { EndHandler(fileList, WEBPAGE_TRANSFER_CANCEL); }
void CWebpageUploadTransferThread::TransferPause(FileInfoListPtr fileList) { EndHandler(fileList, WEBPAGE_TRANSFER_PAUSE); }
void CWebpageUploadTransferThread::TransferError(FileInfoListPtr fileList) { EndHandler(fileList, WEBPAGE_TRANSFER_ERROR); }

bool CWebpageUploadTransferThread::TransferErrorConfirm(CTransferError& error)
{
    auto refuse = [this, &error](bool stopRetrying) {
        m_page.SetStopRetrying(stopRetrying);
        m_page.SetStatusId(L"errorSocket", error.GetStatusCodeString(), error.GetTitle());
        AnswerRetry(false);
        return true;
    };
    if (error.GetRetryCount() < GetRetryRounds())
        return refuse(!error.IsConfirm());
    if (!error.IsConfirm() && !m_webpageInfo->IsSkipErrorFile())
        return refuse(true);
    if (!error.IsConfirm())
        m_page.SetStopRetrying(true);
    // Another session decides: this one waits for that decision.
    if (!SetTransferErrorConfirm(true))
        return false;
    CountRetryRound(error.GetRetryDelay());
    if (m_webpageInfo->IsSkipErrorFile())
        error.IsSkip(true);
    AnswerRetry(true);
    SetTransferErrorConfirm(false);
    return true;
}

void CWebpageUploadTransferThread::CreateTransferCancelMftInfo()
{
    EnginePtr engine = GetEngine();
    if (!engine || m_webpageInfo->GetMonitorServer().empty())
        return;
    const std::string transferId = GetTransferId();
    job_calls::MftInsertPropertyData(transferId, m_settings, false);
    job_calls::MftRunTransferThread(transferId, false);
    CCreateMFTTransferInfo builder(m_settings);
    builder.SetPushMftInfoCallback([this](boost::shared_ptr<CMFTTransferInfo> info) { return InsertMftInfoDB(info); });
    builder.PushTransferStatus(TRANSFER_STATE_CANCEL, m_settings->GetServerHost(), m_settings->GetServerId(),
                               m_settings->GetServerGroupId(), engine->GetTransferStatus(), CTransferError());
}

void CWebpageUploadTransferThread::TrayTransferCompleted(const std::wstring&) { m_page.SetTransferState(WEBPAGE_TRANSFER_COMPLETE); }
void CWebpageUploadTransferThread::TrayTransferCancel(const std::wstring&) { m_page.SetTransferState(WEBPAGE_TRANSFER_CANCEL); }
void CWebpageUploadTransferThread::TrayTransferError(const std::wstring&) { m_page.SetTransferState(WEBPAGE_TRANSFER_ERROR); }

void CWebpageUploadTransferThread::CheckTimeout(CTransferStatus*)
{
    std::wstring line;
    if (!m_page.CheckTimeout(L"WebpageUpload", line))
        return;
    WriteDebug(line);
    job_calls::PushTerminateWebpageUpload(m_transferInfo);
}

eWebpageTransferState CWebpageUploadTransferThread::GetWebpageTransferState(std::string& text)
{
    const eWebpageTransferState state = m_page.GetTransferState();
    m_page.BeginPoll();
    // The engine and its file list, as the job thread published them (never the job's
    // own members, which that thread may be setting).
    EnginePtr engine = GetEngine();
    const FileInfoListPtr fileList = engine ? engine->GetFileInfoList() : FileInfoListPtr();
    uint64_t total = 0, transferred = 0, speed = 0;
    int totalFiles = 0, completedFiles = 0;
    std::wstring firstUrl;
    if (fileList && fileList->FileInfoListCount() > 0) {
        boost::shared_ptr<CFileInfo> first = fileList->GetFileInfo(0);
        if (first)
            firstUrl = first->GetURL(0);
    }
    if (engine) {
        const uint64_t speedCheck = firstUrl.empty() ? 0 : CIotConfig::Instance()->GetSpeedCheckValue(firstUrl);
        total = engine->GetTotalBytes();
        totalFiles = engine->GetTotalFileCount();
        completedFiles = engine->GetTransferCompletedFileCount();
        // One poll at a time reads the bytes and advances the speed figures from them.
        std::lock_guard<std::mutex> lock(m_pollLock);
        transferred = engine->GetTransferTotalBytes();
        speed = m_webpageInfo->IsSpeedCheck()
                    ? engine->GetTransferSpeed()
                    : engine->GetTransferSpeed(transferred, m_webpageInfo->IsVirtualTransfer(), speedCheck);
        if (m_webpageInfo->UseSmoothGraph()) {
            if (speed < m_lastShownSpeed * 90 / 100)
                speed = m_lastShownSpeed * 98 / 100;
            m_lastShownSpeed = speed;
        }
        if (transferred > m_lastTransferBytes) {
            ResetRetryRounds();
            m_lastTransferBytes = transferred;
        }
    }
    WDocument answer(rapidjson::kObjectType);
    WAllocator& allocator = answer.GetAllocator();
    job_json::AddString(answer, L"controlID", m_webpageInfo->GetControlID(), allocator);
    job_json::AddString(answer, L"transferID", Utf8ToWide(GetTransferId()), allocator);
    job_json::AddUint64(answer, L"transferBytes", transferred, allocator);
    job_json::AddUint64(answer, L"totalBytes", total, allocator);
    job_json::AddUint64(answer, L"transferSpeed", speed, allocator);
    job_json::AddInt(answer, L"totalFileCount", totalFiles, allocator);
    job_json::AddInt(answer, L"transferCompletedFileCount", completedFiles, allocator);
    if (state == WEBPAGE_TRANSFER_TRANSFERRING) {
        if (m_webpageInfo->IsShowTransferFileStatus()) {
            WDocument live;
            ParseWideJson(live, FilesJson(fileList, state, true));
            WValue files;
            CopyJsonValue(files, live[L"files"], allocator);
            answer.AddMember(WValue(L"files", allocator), files, allocator);
        }
    } else if (state != WEBPAGE_TRANSFER_READY && state <= WEBPAGE_TRANSFER_ERROR) {
        WDocument kept;
        ParseWideJson(kept, m_page.GetFilesText(state));
        if (!kept.HasParseError() && kept.IsObject() && kept.HasMember(L"files")) {
            WValue files;
            CopyJsonValue(files, kept[L"files"], allocator);
            answer.AddMember(WValue(L"files", allocator), files, allocator);
        }
    }
    job_json::AddString(answer, L"transferState", CWebpageJobState::StateWord(state), allocator);
    job_json::AddString(answer, L"client_ip", GetRecentLocalIP(), allocator);
    if ((state == WEBPAGE_TRANSFER_COMPLETE || state == WEBPAGE_TRANSFER_CANCEL) && !firstUrl.empty())
        CIotConfig::Instance()->EraseSpeedCheckValue(firstUrl);
    std::wstring resourceId, resourceCode, customError;
    m_page.GetStatusId(resourceId, resourceCode, customError);
    job_json::AddString(answer, L"resourceID", resourceId, allocator);
    job_json::AddString(answer, L"resourceCode", resourceCode, allocator);
    if (customError.empty())
        answer.AddMember(WValue(L"customError", allocator), WValue(), allocator);
    else
        job_json::AddString(answer, L"customError", customError, allocator);
    job_json::AddBool(answer, L"stopRetrying", m_page.IsStopRetrying(), allocator);
    text = JsonToUtf8String(answer);
    m_page.EndPoll();
    return state;
}
