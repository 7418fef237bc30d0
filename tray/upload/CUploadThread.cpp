#include "tray/upload/CUploadThread.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CAdditionFileInfo.h"
#include "common/datamodel/CAdditionFileInfoQueue.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/engine/EngineThread.h"
#include "common/upload/CUploadManagerThread.h"
#include "shared/store/CStoreWriteBehind.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "shared/store/UploadRowWrites.h"
#include "tray/download/CDownloadThread.h"
#include "tray/jobs/CTrayJobClient.h"
#include "tray/jobs/TrayJobClock.h"
#include "tray/jobs/TrayJobNotice.h"
#include "tray/jobs/TrayJobSetup.h"
#include "tray/server/CTransferManager.h"
#include "tray/server/CTransferResultDelivery.h"
#include "tray/shell/CCorvaneasConfig.h"

CUploadThread::CUploadThread(const boost::shared_ptr<CTransferInfo>& record, const std::wstring& agentFolder,
                             const std::wstring& databaseFolder)
    : CTrayJobThread(record, agentFolder, databaseFolder)
{
}

bool CUploadThread::IsRetryMode()
{
    if (m_record->GetRetryTransferCount() > 0)
        m_record->IsRetryTransfer(true);
    return m_record->IsRetryTransfer();
}

// ---- settings ----

std::wstring CUploadThread::MakeDataSubDir(const std::wstring& current)
{
    if (!current.empty())
        return current;
    const std::wstring mode = m_record->GetTargetSubMode();
    if (mode != L"datefolder" && mode != L"date")
        return current;
    const std::wstring day = TrayJobSetup::DateFolderName();
    return mode == L"date" ? day + m_record->GetInputDir() : day;
}

void CUploadThread::MakePropertyData()
{
    // Each run gets its own settings: the engine of an earlier run keeps reading its own
    // (the polls of a paused job read it) while this one is loaded.
    m_settings = CPropertyDataBase::ForJob(m_agentFolder);
    CPropertyDataBase& s = *m_settings;
    CTransferInfo& r = *m_record;
    if (s.GetAutoSetting()) {
        if (r.GetSliceSize() > 0)
            s.SetUploadSliceSize(r.GetSliceSize());
        if (r.GetSessionCount() > 0)
            s.SetUploadSessionCount(r.GetSessionCount());
    }
    std::wstring savePath = r.GetSavePath();
    const std::wstring data = MakeDataSubDir(r.GetDataSubDir());
    if (!data.empty()) {
        savePath = AppendPath(savePath, data);
        r.SetDataSubDir(savePath);
    }
    s.SetProduct(r.GetProduct());
    s.SetTransferId(r.GetTransferId());
    s.SetRequestParams(r.GetRequestParamse());
    s.SetResponseUrl(r.GetResponseServer());
    s.SetMFTServerUrl(r.GetMonitorServer());
    s.SetRootPath(r.GetRootPath());
    if (SubDirAlways() || !r.IsSliceTransfer())
        s.SetSubDir(savePath);
    s.SetUserId(r.GetUserId());
    s.SetServerHost(r.GetServerHost());
    s.SetServerId(r.GetServerId());
    s.SetServerGroupId(r.GetServerGroupId());
    s.SetDuplicationFile(r.GetDuplicationFile());
    s.SetIsCrypt(r.GetIsCrypt());
    s.IsEncryptMetaData(r.IsEncryptMetaData());
    s.SetIntegritySlice(r.GetIntegritySlice());
    s.SetIntegrityFile(r.GetIntegrityFile());
    s.SetResumeInfoPath(m_databaseFolder);
    BeforeUserPart();
    s.PushMFTExtraData(L"UserPart", r.GetUserPart());
    if (CopiesResume())
        s.SetResume(r.GetResume());
    s.SetLimitRate(r.GetLimitRate());
    s.IsHighSpeed(r.IsHighSpeed());
    s.SetCookie(r.GetCookie());
    s.SetRetryTransferCount(r.GetRetryCount());
    s.SetRetryTransferDelay(r.GetRetryDelay());
    s.SetUseProxy(r.IsProxy());
    s.SetServerInfoUrl(r.GetServerInfoUrl().empty() ? r.GetTransferServer() : r.GetServerInfoUrl());
    s.SetCharset(r.GetCharset());
    s.IsViaTransfer(r.IsViaTransfer());
    s.IsPreSignedUrl(r.IsPresignedUrl());
    MakeKindValues();
    TrayJobSetup::CopyRecordLists(*m_settings, *m_record);
}

// ---- file list ----

void CUploadThread::CreateListAndQueue()
{
    if (!m_additionQueue)
        m_additionQueue.reset(new CAdditionFileInfoQueue());
    if (m_fileList)
        return;
    m_fileList.reset(new CFileInfoList());
    std::weak_ptr<CUploadThread> weak = shared_from_this();
    m_fileList->SetExcludeFileCallback([weak](const std::wstring& url, const std::wstring& path,
                                              const std::wstring& name, const std::wstring& folder, uint64_t size,
                                              std::wstring& message) {
        std::shared_ptr<CUploadThread> self = weak.lock();
        return self && self->ExcludeFile(url, path, name, folder, size, message);
    });
    m_fileList->SetLoadFromFileCallback([weak](boost::shared_ptr<CFileInfo> file) {
        std::shared_ptr<CUploadThread> self = weak.lock();
        return self && self->LoadFromFileInfo(file);
    });
}

void CUploadThread::AddPath(const std::wstring& path, int mode, const std::wstring& url, const std::wstring& via,
                            const std::wstring& uniqueName, const WValue* postData, const WValue* mrtInfo, bool slice,
                            const std::string& rowId, const std::string& controlId, const std::wstring& baseFolder,
                            const std::wstring& rootName)
{
    static const WValue nothing;
    boost::system::error_code ec;
    const boost::filesystem::path local(WideToUtf8(path));
    const bool folder = boost::filesystem::is_directory(local, ec);
    if (ec && ec != boost::system::errc::no_such_file_or_directory) {
        // A path the job cannot examine is left out.
        CCorvLog(m_settings).Write(LOG_LEVEL_ERROR, L"Upload path skipped: " + path + L"\r\n", LOG_LAYOUT_TIME);
        return;
    }
    const bool empty = folder && boost::filesystem::is_empty(local, ec);
    if (ec) {
        CCorvLog(m_settings).Write(LOG_LEVEL_ERROR, L"Upload path skipped: " + path + L"\r\n", LOG_LAYOUT_TIME);
        return;
    }
    const eTransferMode transferMode = static_cast<eTransferMode>(mode);
    if (!folder || empty) {
        m_fileList->InsertUploadFileInfo(transferMode, url, via, path, uniqueName, postData ? *postData : nothing,
                                         mrtInfo ? *mrtInfo : nothing, false, slice, m_settings->GetCryptKey(),
                                         m_settings->GetCryptIV(), baseFolder, rootName, rowId, controlId);
        return;
    }
    boost::shared_ptr<CAdditionFileInfo> item(
        new CAdditionFileInfo(url, path, transferMode, false, slice, rowId, controlId));
    if (postData)
        item->SetPostData(*postData);
    if (mrtInfo)
        item->SetMrtInfo(*mrtInfo);
    if (!rootName.empty())
        item->SetRootFolderName(rootName);
    item->SetEncryptKey(m_settings->GetCryptKey());
    item->SetEncryptIV(m_settings->GetCryptIV());
    item->IsCheckAnotherProcess(m_settings->IsCheckAnotherProcess());
    std::weak_ptr<CUploadThread> weak = shared_from_this();
    item->SetExcludeFileCallback([weak](const std::wstring& u, const std::wstring& p, const std::wstring& n,
                                        const std::wstring& f, uint64_t size, std::wstring& message) {
        std::shared_ptr<CUploadThread> self = weak.lock();
        return self && self->ExcludeFile(u, p, n, f, size, message);
    });
    m_additionQueue->Push(item);
}

bool CUploadThread::AddPathList(const WValue& files, bool oneTextAllowed, bool slice)
{
    const int mode = m_record->GetIsCrypt() ? 1 : 0;
    const std::wstring url = m_record->GetTransferServer();
    const std::wstring via = m_record->GetViaUrl();
    if (files.IsString() && oneTextAllowed) {
        AddPath(JsonValueToWideString(files, L""), mode, url, via, L"", nullptr, nullptr, slice, "", "", L"", L"");
        return true;
    }
    if (!files.IsArray())
        return false;
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            break;
        AddPath(JsonValueToWideString(*it, L""), mode, url, via, L"", nullptr, nullptr, slice, "", "", L"", L"");
    }
    return true;
}

bool CUploadThread::CheckSignIn(const std::wstring& expected)
{
    if (TrayJobNotice::LoginId() == expected)
        return true;
    boost::shared_ptr<CUploadManagerThread> engine = GetEngine();
    if (engine) {
        CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
        error.SetErrorType(RUNTIME_ERROR).SetStatusCode(8).SetErrorMessage(L"Invalid sign-in ID").SetConfirm(false);
        engine->SetRetryTransfer(false);
        engine->SetTransferError(true, error);
    }
    return false;
}

bool CUploadThread::MakeFileList()
{
    const std::wstring url = m_record->GetTransferServer();
    if (url.empty())
        return false;
    if (m_fileList && m_additionQueue)
        return true;
    CreateListAndQueue();
    const WValue& files = m_record->GetFiles();
    if (!files.IsArray())
        return false;
    const int mode = m_record->GetIsCrypt() ? 1 : 0;
    const std::wstring via = m_record->GetViaUrl();
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            break;
        if (it->IsString()) {
            AddPath(JsonValueToWideString(*it, L""), mode, url, via, L"", nullptr, nullptr, m_record->IsSliceTransfer(),
                    "", "", L"", L"");
            continue;
        }
        if (!it->IsObject()) {
            AddPath(L"", mode, url, via, L"", nullptr, nullptr, false, "", "", L"", L"");
            continue;
        }
        auto text = [&](const wchar_t* key) {
            return it->HasMember(key) ? JsonValueToWideString((*it)[key], L"") : std::wstring();
        };
        auto narrow = [&](const wchar_t* key) {
            return it->HasMember(key) ? JsonValueToString((*it)[key], "") : std::string();
        };
        const WValue* post = it->HasMember(L"postData") ? &(*it)[L"postData"] : nullptr;
        const WValue* mrt = it->HasMember(L"mrtInfo") ? &(*it)[L"mrtInfo"] : nullptr;
        AddPath(text(L"filePath"), mode, url, via, text(L"uniqueFileName"), post, mrt, m_record->IsSliceTransfer(),
                narrow(L"rowID"), narrow(L"controlId"), L"", L"");
    }
    return true;
}

bool CUploadThread::ExcludeFile(const std::wstring&, const std::wstring&, const std::wstring& fileName,
                                const std::wstring&, uint64_t, std::wstring&)
{
    if (m_record->GetSpecificFile() != SPECIFIC_FILE_NAME)
        return false;
    return !CTransferManager::NameFitsPattern(fileName, m_record->GetRegularExpression(), m_record->GetIgnoreCase());
}

bool CUploadThread::LoadFromFileInfo(FileInfoPtr file)
{
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    return ResumeStoredFile(file, IsRetryMode() ? store : nullptr);
}

bool CUploadThread::ResumeStoredFile(const FileInfoPtr& file, const boost::shared_ptr<CTransferInfoDBManager>& store)
{
    if (store) {
        if (!store->LoadUploadFileInfo(TransferId(), file))
            return false;
        boost::shared_ptr<CFileInfo> loaded = file;
        if (store->LoadUploadFileSlice(loaded))
            return true;
    }
    InsertFileInfoDB(file);
    return false;
}

bool CUploadThread::LoadResumeFileInfo(FileInfoPtr file)
{
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    const std::string id = store->LoadUploadFileInfo(file);
    if (id.empty())
        return false;
    boost::shared_ptr<CFileInfo> loaded = file;
    if (!store->LoadUploadFileSlice(id, loaded))
        return false;
    InsertFileInfoDB(file);
    return true;
}

bool CUploadThread::LoadNewFileName(FileInfoPtr file) { return Store()->LoadNewFileName(file); }

// ---- engine ----

boost::shared_ptr<CUploadManagerThread> CUploadThread::InstallEngine(const std::shared_ptr<CStringTable>& strings)
{
    std::lock_guard<std::mutex> guard(m_terminateLock);
    if (m_terminate)
        return boost::shared_ptr<CUploadManagerThread>();
    m_engine.reset(
        new CUploadManagerThread(m_settings, m_fileList, m_additionQueue, m_settings->GetSpeedCheckData(), strings));
    return m_engine;
}

void CUploadThread::InstallCallbacks(const boost::shared_ptr<CUploadManagerThread>& engine, bool fileListCallback)
{
    InstallJobCallbacks(engine);
    std::weak_ptr<CUploadThread> weak = shared_from_this();
    auto lock = [weak]() { return weak.lock(); };
    engine->SetTransferStatusCallback([lock](CTransferStatus* status) {
        if (auto self = lock())
            self->TransferStatus(status);
    });
    engine->SetLoadFileInfoDBCallback([lock](FileInfoPtr f) {
        auto self = lock();
        return self && self->LoadResumeFileInfo(f);
    });
    if (fileListCallback)
        engine->SetFileInfoListCallback([lock]() {
            if (auto self = lock())
                self->SendFileInfoList();
        });
    engine->SetLoadNewFileNameCallback([lock](FileInfoPtr f) {
        auto self = lock();
        return self && self->LoadNewFileName(f);
    });
}

void CUploadThread::RunEngine(const boost::shared_ptr<CUploadManagerThread>& engine, bool first, bool waitMft)
{
    if (waitMft)
        engine->SetWaitMftCompletedCallback([]() {});
    RunAndWait(engine, first, waitMft);
}

void CUploadThread::ExecuteTransferThread(bool waitMft)
{
    if (IsTerminate())
        return;
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    m_record->IsSentFileInfoList(store->IsSentFileInfoList(TransferId()));
    InsertTransferInfoDB();
    const bool retry = IsRetryMode();
    if (IsTerminate())
        return;
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (!m_record->GetMonitorServer().empty() && manager)
        manager->InsertPropertyData(TransferId(), m_settings, false);
    boost::shared_ptr<CUploadManagerThread> engine = InstallEngine(std::make_shared<CStringTable>());
    if (!engine)
        return;
    InstallCallbacks(engine, true);
    RunEngine(engine, retry, waitMft);
}

// ---- store ----

void CUploadThread::RemoveTransferInfoDB()
{
    // No write queued later (a slice thread still ending) lands after the removal.
    m_storeWrites->Close();
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    store->RemoveUploadFileSlice(TransferId());
    store->RemoveUploadFileInfo(TransferId());
    store->RemoveTransferInfo(TransferId());
}

bool CUploadThread::InsertFileInfoDB(FileInfoPtr file) { return Store()->InsertUploadFileInfo(TransferId(), file); }

void CUploadThread::QueueFileInfoDB(FileInfoPtr file)
{
    upload_row_writes::QueueFileInfo(*m_storeWrites, TransferId(), file);
}

void CUploadThread::QueueFileSliceDB(FileInfoPtr file, boost::shared_ptr<CFileSlice> slice)
{
    upload_row_writes::QueueFileSlice(*m_storeWrites, TransferId(), file, slice);
}

void CUploadThread::QueueFileSlicesDB(FileInfoPtr file)
{
    upload_row_writes::QueueFileSlices(*m_storeWrites, TransferId(), file);
}

// ---- reports ----

std::wstring CUploadThread::GetCallbackUrl() const
{
    const std::wstring url = m_record->GetCallbackUrl();
    return CDownloadThread::JoinCallbackUrl(CCorvaneasConfig::Instance()->GetOriginCallbackUrl(), url);
}

std::wstring CUploadThread::ComposeResult(const std::wstring& body, const std::wstring& kind,
                                          const std::wstring* scheduleId, const std::string& transferId,
                                          const FileListPtr& list, bool withFiles)
{
    const TrayJobSetup::ResultFiles entries = [&list](WValue& files, WAllocator& a) {
        AddReportEntries(files, list, true, a);
    };
    return TrayJobSetup::ComposeResult(body, kind, scheduleId, transferId, withFiles ? &entries : nullptr);
}

void CUploadThread::AddReportEntries(WValue& files, const FileListPtr& list, bool withFileId, WAllocator& a)
{
    auto entry = [withFileId, &a](WValue& item, const boost::shared_ptr<CUploadFileInfo>& file) {
        item.AddMember(L"rowID", WValue(Utf8ToWide(file->GetRowId()).c_str(), a), a);
        if (withFileId)
            item.AddMember(L"fileId", WValue(Utf8ToWide(file->GetUniqueId()).c_str(), a), a);
        item.AddMember(L"clientFilePath", WValue(file->GetFilePath().c_str(), a), a);
        item.AddMember(L"clientFileName", WValue(file->GetFileName().c_str(), a), a);
        item.AddMember(L"rootName", WValue(file->GetRootFolderName().c_str(), a), a);
        item.AddMember(L"fileState", WValue(TrayJobSetup::FileStateWord(*file), a), a);
        item.AddMember(L"fileSize", WValue(static_cast<int64_t>(file->GetFileSize())), a);
        item.AddMember(L"serverFilePath", WValue(file->GetServerFilePath().c_str(), a), a);
        item.AddMember(L"serverFileName", WValue(file->GetNewFileName().c_str(), a), a);
        TrayJobSetup::AddEncryptSize(item, file, a);
    };
    TrayJobSetup::AddFileEntries<CUploadFileInfo>(files, a, list, entry);
}

std::wstring CUploadThread::MakeTransferResultQuery(const std::wstring& kind, FileListPtr list, bool withFiles)
{
    return ComposeResult(m_record->GetCallbackRequestBody(), kind, nullptr, TransferId(), list, withFiles);
}

std::wstring CUploadThread::MakeFileListJson(bool withTargetDevice, const std::wstring* scheduleId)
{
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    document.AddMember(L"transferId", WValue(Utf8ToWide(TransferId()).c_str(), a), a);
    if (scheduleId)
        document.AddMember(L"scheduleId", WValue(scheduleId->c_str(), a), a);
    if (withTargetDevice)
        document.AddMember(L"targetDeviceId", WValue(m_record->GetTargetDeviceId().c_str(), a), a);
    WValue files(rapidjson::kArrayType);
    auto entry = [&a](WValue& item, const boost::shared_ptr<CUploadFileInfo>& file) {
        item.AddMember(L"fullPath", WValue(file->GetFilePath().c_str(), a), a);
        item.AddMember(L"fileName", WValue(file->GetFileName().c_str(), a), a);
        item.AddMember(L"fileSize", WValue(static_cast<int64_t>(file->GetFileSize())), a);
        item.AddMember(L"subFolder", WValue(file->GetFolderName().c_str(), a), a);
        item.AddMember(L"fileId", WValue(Utf8ToWide(file->GetUniqueId()).c_str(), a), a);
        item.AddMember(L"isFolder", WValue(file->IsFolder()), a);
        TrayJobSetup::AddEncryptSize(item, file, a);
    };
    TrayJobSetup::AddFileEntries<CUploadFileInfo>(files, a, m_fileList, entry);
    document.AddMember(L"files", files, a);
    return JsonToWideString(document);
}

bool CUploadThread::PostJson(const std::wstring& url, const std::wstring& body, bool json, int attempts)
{
    if (url.empty() || !m_settings)
        return false;
    const std::string answerCharset = json ? std::string("UTF-8") : m_settings->GetCharset();
    return CTrayJobClient::PostTries(*m_settings, url, false, attempts, answerCharset, [&](CTrayJobClient& client) {
        if (json)
            client.SetHeader(L"Content-Type", L"application/json");
        client.SetPostData(L"", body);
    });
}

bool CUploadThread::PostForm(const std::wstring& url, const std::vector<std::pair<std::wstring, std::wstring>>& fields,
                             bool multipart, int attempts, bool withAnswer)
{
    if (url.empty() || !m_settings)
        return false;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        CTrayJobClient client(*m_settings, url, multipart);
        for (const auto& field : fields)
            client.SetPostData(field.first, field.second);
        CResponseData answer(m_settings->GetCharset(), false);
        answer.SetStatusOnly();  // nobody reads it
        if (withAnswer ? client.PerformInto(answer) : client.Perform() == 0)
            return true;
    }
    return false;
}

bool CUploadThread::PostResult(const std::wstring& kind, FileListPtr list, bool withFiles)
{
    return PostJson(GetCallbackUrl(), MakeTransferResultQuery(kind, list, withFiles), true, REPORT_ATTEMPTS);
}

bool CUploadThread::TransferStart()
{
    PostResult(L"transferStart", m_fileList, false);
    return true;
}

void CUploadThread::TransferCompleted(FileListPtr list)
{
    SendExecuteFile();
    PostResult(L"transferCompleted", list, true);
    RemoveTransferInfoDB();
}

void CUploadThread::TransferCancel(FileListPtr list) { PostResult(L"transferCancel", list, true); }

void CUploadThread::TransferError(FileListPtr list)
{
    PostResult(L"transferError", list, true);
    CTransferResultDelivery().ErrorInfoDelivery(m_record->GetTransferInfoType(), TransferId(), L"");
}

void CUploadThread::SendExecuteFile()
{
    const std::wstring path = m_record->GetCallbackExecute();
    if (path.empty())
        return;
    PostForm(m_record->GetTransferServer(), {{L"_action", L"execute"}, {L"_filepath", path}}, true, 1, false);
}

void CUploadThread::TransferStatus(CTransferStatus*)
{
    const std::wstring url = m_settings ? m_settings->GetResponseUrl() : std::wstring();
    if (url.empty())
        return;
    uint64_t transferred = 0, total = 0, speed = 0;
    int files = 0, completed = 0;
    if (boost::shared_ptr<CUploadManagerThread> engine = GetEngine()) {
        transferred = engine->GetTransferTotalBytes();
        total = engine->GetTotalBytes();
        speed = engine->GetTransferSpeed(transferred, false, 0);
        files = engine->GetTotalFileCount();
        completed = engine->GetTransferCompletedFileCount();
    }
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    document.AddMember(L"transferBytes", WValue(static_cast<int64_t>(transferred)), a);
    document.AddMember(L"totalBytes", WValue(static_cast<int64_t>(total)), a);
    document.AddMember(L"transferSpeed", WValue(static_cast<int64_t>(speed)), a);
    document.AddMember(L"totalFileCount", WValue(files), a);
    document.AddMember(L"transferCompletedFileCount", WValue(completed), a);
    PostForm(url, {{L"_action", L"transferStatus"}, {L"_param", JsonToWideString(document)}}, false, 1, true);
}

void CUploadThread::FileTransferCompleted(FileInfoPtr base)
{
    const std::wstring url = m_settings ? m_settings->GetResponseUrl() : std::wstring();
    boost::shared_ptr<CUploadFileInfo> file = boost::dynamic_pointer_cast<CUploadFileInfo>(base);
    if (url.empty() || !file)
        return;
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    document.AddMember(L"filePath", WValue(file->GetFilePath().c_str(), a), a);
    document.AddMember(L"fileName", WValue(file->GetFileName().c_str(), a), a);
    document.AddMember(L"fileSize", WValue(static_cast<int64_t>(file->GetFileSize())), a);
    document.AddMember(L"serverFileName", WValue(file->GetNewFileName().c_str(), a), a);
    document.AddMember(L"serverFilePath", WValue(file->GetServerFilePath().c_str(), a), a);
    PostForm(url, {{L"_action", L"fileTransferCompleted"}, {L"_param", JsonToWideString(document)}}, false, 1, true);
}

void CUploadThread::SendFileInfoList()
{
    const std::wstring url = m_record->GetFileListUrl();
    if (url.empty() || m_record->IsSentFileInfoList())
        return;
    if (!PostJson(url, MakeFileListJson(true, nullptr), false, 1))
        return;
    m_record->IsSentFileInfoList(true);
    Store()->InsertSentFileInfoList(TransferId(), true);
}
