#include "tray/download/CDownloadThread.h"

#include <ctime>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <boost/filesystem.hpp>

#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/engine/EngineThread.h"
#include "shared/store/CStoreWriteBehind.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "tray/jobs/CTrayJobClient.h"
#include "tray/jobs/TrayJobClock.h"
#include "tray/jobs/TrayJobSetup.h"
#include "tray/server/CTransferManager.h"
#include "tray/server/CTransferResultDelivery.h"
#include "tray/shell/CCorvaneasConfig.h"

namespace {

bool StartsWithScheme(const std::wstring& url)
{
    return url.compare(0, 7, L"http://") == 0 || url.compare(0, 8, L"https://") == 0;
}

bool PathExists(const std::wstring& path, bool& failed)
{
    boost::system::error_code ec;
    const bool exists = boost::filesystem::exists(boost::filesystem::path(WideToUtf8(path)), ec);
    failed = ec && ec != boost::system::errc::no_such_file_or_directory;
    return exists;
}

// Keys of the queued store writes.
enum StoreWriteKind { STORE_FILE_INFO, STORE_FILE_SLICE, STORE_FILE_SLICES };

bool WriteFileInfoRow(CTransferInfoDBManager& store, const std::string& transferId,
                      const boost::shared_ptr<CFileInfo>& base)
{
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(base);
    if (!file)
        return false;
    for (const std::string& id : store.GetUniqueIdByCorvaneFilePath(file->GetCorvaneFilePath())) {
        if (id == file->GetUniqueId())
            continue;
        store.RemoveDownloadFileInfoByUniqueId(id);
        store.RemoveDownloadFileSliceByUniqueId(id);
    }
    return store.InsertDownloadFileInfo(transferId, base);
}

}  // namespace

CDownloadThread::CDownloadThread(const boost::shared_ptr<CTransferDownloadInfo>& record,
                                 const std::wstring& agentFolder, const std::wstring& databaseFolder)
    : CTrayJobThread(record, agentFolder, databaseFolder), m_refused(new CFileInfoList())
{
    // Download rows are file and slice rows only: they go in batches, one commit each.
    m_storeWrites.reset(new CStoreWriteBehind(std::chrono::milliseconds(30), []() -> std::shared_ptr<void> {
        return std::make_shared<CTransferInfoDBManager::CRowBatch>(CTransferInfoDBManager::Instance());
    }));
}

// ---- thread body ----

void CDownloadThread::ReportSetupFailure()
{
    PostResult(L"transferError", m_fileList, true);
    CTransferResultDelivery().ErrorInfoDelivery(m_record->GetTransferInfoType(), TransferId(), L"");
}

// ---- settings ----

void CDownloadThread::CopyRequestValues()
{
    CTransferDownloadInfo& r = *m_record;
    CPropertyDataBase& s = *m_settings;
    s.SetProduct(r.GetProduct());
    s.SetTransferId(r.GetTransferId());
    s.SetRequestParams(r.GetRequestParamse());
    s.SetResponseUrl(r.GetResponseServer());
    s.SetMFTServerUrl(r.GetMonitorServer());
    s.SetUserId(r.GetUserId());
    s.SetServerHost(r.GetServerHost());
    s.SetServerId(r.GetServerId());
    s.SetServerGroupId(r.GetServerGroupId());
    s.SetIsCrypt(r.GetIsCrypt());
    s.SetIntegritySlice(r.GetIntegritySlice());
    s.SetIntegrityFile(r.GetIntegrityFile());
    if (CopiesResume())
        s.SetResume(r.GetResume());
    s.SetUseProxy(r.IsProxy());
    s.SetResumeInfoPath(m_databaseFolder);
    BeforeUserPart();
    s.PushMFTExtraData(L"UserPart", r.GetUserPart());
    if (r.IsStream())
        s.SetDownloadType("stream");
    s.SetLimitRate(r.GetLimitRate());
    s.IsHighSpeed(r.IsHighSpeed());
    s.SetCookie(r.GetCookie());
    s.SetRetryTransferCount(r.GetRetryCount());
    s.SetRetryTransferDelay(r.GetRetryDelay());
    s.SetServerInfoUrl(r.GetServerInfoUrl());
    s.SetCharset(r.GetCharset());
    s.IsViaTransfer(r.IsViaTransfer());
    s.IsPreSignedUrl(r.IsPresignedUrl());
}

void CDownloadThread::MakePropertyData()
{
    // Each run gets its own settings: the engine of an earlier run keeps reading its own
    // (the polls of a paused job read it) while this one is loaded.
    m_settings = CPropertyDataBase::ForJob(m_agentFolder);
    if (m_settings->GetAutoSetting()) {
        if (m_record->GetSliceSize() > 0)
            m_settings->SetDownloadSliceSize(m_record->GetSliceSize());
        if (m_record->GetSessionCount() > 0)
            m_settings->SetDownloadSessionCount(m_record->GetSessionCount());
    }
    CopyRequestValues();
    MakeKindValues();
    TrayJobSetup::CopyRecordLists(*m_settings, *m_record);
}

// ---- file list ----

std::wstring CDownloadThread::DownloadFolderWithDataFolder()
{
    std::wstring folder = m_record->GetRootPath();
    std::wstring data = m_record->GetDataSubDir();
    if (data.empty()) {
        const std::wstring mode = m_record->GetTargetSubMode();
        if (mode == L"datefolder" || mode == L"date") {
            data = TrayJobSetup::DateFolderName();
            if (mode == L"date")
                data += m_record->GetInputDir();
        }
    }
    if (!data.empty()) {
        folder = AppendPath(folder, data);
        m_record->SetDataSubDir(folder);
    }
    return folder;
}

void CDownloadThread::AddFileElement(const WValue& element, int mode, const std::wstring& viaUrl,
                                     const std::wstring& folder, const FileElementRules& rules)
{
    static const WValue nothing;
    auto member = [&](const wchar_t* key) -> const WValue& {
        if (!element.IsObject())
            return nothing;
        auto found = element.FindMember(key);
        return found == element.MemberEnd() ? nothing : found->value;
    };
    const std::wstring url = JsonValueToWideString(member(L"downloadUrl"), L"");
    const std::wstring name = JsonValueToWideString(member(L"printFileName"), L"");
    const std::wstring subFolder = JsonValueToWideString(member(L"subFolder"), L"");
    const bool isFolder = JsonValueToBool(member(L"isFolder"), false);
    uint64_t size = 0;
    std::wstring refusal;
    if (element.IsObject() && element.HasMember(L"fileSize")) {
        if (!JsonValueToSize(member(L"fileSize"), size) && !isFolder)  // a folder has no bytes: size 0
            refusal = L"bad file size";
    } else if (!GetFileSizeFromUrl(url, size) && !isFolder) {  // a folder has no bytes to fetch
        refusal = L"no file size from the server";
    }
    const std::string rowId = rules.rowAndControl ? JsonValueToString(member(L"rowID"), "") : std::string();
    const std::string controlId = rules.rowAndControl ? JsonValueToString(member(L"controlId"), "") : std::string();
    if (!refusal.empty()) {
        // Kept apart: it never becomes an empty file, and the job ends as an error.
        boost::shared_ptr<CDownloadFileInfo> file = CFileInfoList::CreateRefusedDownloadFileInfo(
            static_cast<eTransferMode>(mode), m_settings->GetCryptKey(), m_settings->GetCryptIV(), url, name, folder,
            subFolder, isFolder, rowId, controlId, refusal);
        CCorvLog(m_settings)
            .Write(LOG_LEVEL_ERROR, L"Download " + Utf8ToWide(TransferId()) + L"\t" + refusal + L"\t" + name + L"\r\n",
                   LOG_LAYOUT_TIME);
        m_refused->InsertFileInfo(file);
        return;
    }
    auto server = [&](const wchar_t* key) {
        return rules.servers ? JsonValueToWideString(member(key), L"") : std::wstring();
    };
    m_fileList->InsertDownloadFileInfo(static_cast<eTransferMode>(mode), url, viaUrl, name, size, folder, subFolder,
                                       isFolder, member(L"mrtInfo"), rowId, controlId, rules.sliceTransfer,
                                       m_settings->GetCryptKey(), m_settings->GetCryptIV(), rules.execute,
                                       server(L"serverHost"), server(L"serverID"), server(L"serverGroupID"),
                                       server(L"serverLatitude"), server(L"serverLongitude"));
}

bool CDownloadThread::HasRefusedFiles() const { return m_refused->FileInfoListCount() > 0; }

bool CDownloadThread::MakeFileList()
{
    FileElementRules rules;
    rules.sliceTransfer = m_record->IsSliceTransfer();
    return AddRequestFiles(rules);
}

bool CDownloadThread::AddRequestFiles(const FileElementRules& rules)
{
    if (m_fileList)
        return true;
    m_fileList.reset(new CFileInfoList());
    std::weak_ptr<CDownloadThread> weak = shared_from_this();
    m_fileList->SetExcludeFileCallback([weak](const std::wstring& url, const std::wstring& path,
                                              const std::wstring& name, const std::wstring& folder, uint64_t size,
                                              std::wstring& message) {
        std::shared_ptr<CDownloadThread> self = weak.lock();
        return self && self->ExcludeFile(url, path, name, folder, size, message);
    });
    m_fileList->SetLoadFromFileCallback([weak](boost::shared_ptr<CFileInfo> file) {
        std::shared_ptr<CDownloadThread> self = weak.lock();
        return self && self->LoadFromFileInfo(file);
    });
    const int mode = m_record->GetIsCrypt() ? 1 : 0;
    const std::wstring via = m_record->GetViaUrl();
    const std::wstring folder = DownloadFolderWithDataFolder();
    const WValue& files = m_record->GetFiles();
    if (!files.IsArray())
        return false;
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            break;
        AddFileElement(*it, mode, via, folder, rules);
    }
    return true;
}

bool CDownloadThread::ExcludeFile(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                                  uint64_t, std::wstring&)
{
    return false;
}

bool CDownloadThread::LoadStoredProgress(const FileInfoPtr& base)
{
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(base);
    if (!file)
        return false;
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    if (!store->LoadDownloadFileInfoByTransferId(TransferId(), base))
        return false;
    if (!file->IsTransferCompleted()) {
        bool failed = false;
        const std::wstring partial = file->GetCorvaneFilePath();
        const bool exists = !partial.empty() && PathExists(partial, failed);
        if (failed)
            return false;
        if (!exists) {
            file->SetNewFileName(L"");
            file->SetFirstSchedule(false);
            file->SetCreatedSliceSize(0);
            file->SetTransferBytes(0);
            file->SetCorvaneFileName(L"");
            store->RemoveDownloadFileInfo(partial);
            store->RemoveDownloadFileSlice(partial);
            return false;
        }
    }
    boost::shared_ptr<CFileInfo> loaded = base;
    return store->LoadDownloadFileSlice(base->GetUniqueId(), loaded);
}

bool CDownloadThread::LoadFromFileInfo(FileInfoPtr file)
{
    if (m_record->GetRetryTransferCount() > 0)
        m_record->IsRetryTransfer(true);
    if (!m_record->IsRetryTransfer())
        return false;
    return LoadStoredProgress(file);
}

bool CDownloadThread::GetFileSizeFromUrl(const std::wstring& url, uint64_t& size)
{
    if (!m_settings || url.empty())
        return false;
    CTrayJobClient client(*m_settings, url);
    CResponseData answer("UTF-8", false);
    client.SetResponseHeaderPtr(&answer);
    client.SetNotDownloadDataPtr();
    const int code = client.Perform();
    if (code != 0) {
        WriteDebug(CCorvCURL::GetErrorMessage(code) + L"\tGetFileSizeFromUrl Failed\r\n");
        return false;
    }
    CCorvLog(m_settings)
        .Write(LOG_LEVEL_DEBUG,
               L"GetFileSizeFromUrl\r\n\r\n" + client.GetRequestMessage() + L"\r\n" + answer.GetResponseMessage() +
                   answer.GetResponseData(),
               LOG_LAYOUT_ALL);
    if (!answer.IsResponseOK())
        return false;
    return SizeTextToUInt64(WideToUtf8(answer.GetHeader(L"Content-Length")), size);
}

std::wstring CDownloadThread::GetCvnFileName(const std::wstring& folder, const std::wstring& fileName)
{
    std::wstring candidate = fileName + L".cvn";
    for (unsigned long long n = 1;; ++n) {
        bool failed = false;
        if (!EntryExists(AppendPath(folder, candidate), failed) || failed)
            return candidate;
        candidate = fileName + L".cvn" + std::to_wstring(n);
    }
}

std::wstring CDownloadThread::GetAutoFileName(const std::wstring& folder, const std::wstring& fileName)
{
    const std::wstring::size_type dot = fileName.rfind(L'.');
    const std::wstring base = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : fileName.substr(dot);
    std::wstring candidate = fileName;
    for (unsigned long long n = 1;; ++n) {
        bool failed = false;
        const bool taken = EntryExists(AppendPath(folder, candidate), failed);
        if (failed)
            return candidate;
        const bool partialTaken = !taken && EntryExists(AppendPath(folder, candidate + L".cvn"), failed);
        if (failed || (!taken && !partialTaken))
            return candidate;
        candidate = base + L"(" + std::to_wstring(n) + L")" + extension;
    }
}

void CDownloadThread::ResumeEarlierDownload(const FileListPtr& list, const FileInfoPtr& base,
                                            const std::wstring& partialName, bool& resumed)
{
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(base);
    std::string ids;
    CTransferResultDelivery().GetDownloadTransferIds(TransferId(), ids);
    boost::shared_ptr<CTransferInfoDBManager> store = StoreForTarget(base);
    const std::string earlier = store->GetUniqueIdOfResumeDownloadFileInfo(list, base, ids);
    if (!earlier.empty() && store->LoadDownloadFileInfoByUniqueId(earlier, base)) {
        boost::shared_ptr<CFileInfo> loaded = base;
        if (store->LoadDownloadFileSlice(earlier, loaded)) {
            resumed = true;
            return;
        }
        const std::wstring oldPartial = file->GetCorvaneFilePath();
        file->SetNewFileName(L"");
        file->SetFirstSchedule(false);
        file->SetCreatedSliceSize(0);
        file->SetTransferBytes(0);
        file->SetCorvaneFileName(partialName);
        store->RemoveDownloadFileInfo(oldPartial);
        store->RemoveDownloadFileSlice(oldPartial);
        return;
    }
    file->SetCorvaneFileName(partialName);
}

bool CDownloadThread::DuplicateFile(FileListPtr list, FileInfoPtr base, bool& resumed, bool&)
{
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(base);
    if (!file)
        return true;
    std::wstring folder = file->GetDownloadPath();
    if (!file->GetFolderName().empty())
        folder = AppendPath(folder, file->GetFolderName());
    const std::wstring partial = GetCvnFileName(folder, file->GetFileName());
    const std::wstring numbered = GetAutoFileName(folder, file->GetFileName());
    switch (m_record->GetDuplicationFile()) {
    case DUPLICATION_FILE_OVERWRITE:
        file->SetCorvaneFileName(partial);
        return true;
    case DUPLICATION_FILE_NOSEND: {
        bool failed = false;
        const bool exists = EntryExists(file->GetDownloadFullPath(), failed);
        return failed || !exists;
    }
    case DUPLICATION_FILE_RELAY:
        ResumeEarlierDownload(list, base, partial, resumed);
        return true;
    default:
        file->SetNewFileName(numbered);
        return true;
    }
}

// ---- engine ----

boost::shared_ptr<CDownloadManagerThread> CDownloadThread::InstallEngine(const std::shared_ptr<CStringTable>& strings)
{
    std::lock_guard<std::mutex> guard(m_terminateLock);
    if (m_terminate)
        return boost::shared_ptr<CDownloadManagerThread>();
    m_engine.reset(new CDownloadManagerThread(m_settings, m_fileList, m_settings->GetSpeedCheckData(), strings));
    return m_engine;
}

void CDownloadThread::RunEngine(const boost::shared_ptr<CDownloadManagerThread>& engine, bool passMftStart,
                                bool waitMft)
{
    InstallJobCallbacks(engine);
    // The engine's callbacks hold the job weakly: the engine belongs to the job.
    std::weak_ptr<CDownloadThread> weak = shared_from_this();
    engine->SetDuplicateFileCallback([weak](FileListPtr l, FileInfoPtr f, bool& resumed, bool& cancelAll) {
        std::shared_ptr<CDownloadThread> self = weak.lock();
        return !self || self->DuplicateFile(l, f, resumed, cancelAll);
    });
    // A partial file is made only once its row is stored.
    engine->SetFlushDBCallback([weak]() {
        if (std::shared_ptr<CDownloadThread> self = weak.lock())
            self->Store();
    });
    if (waitMft)
        engine->SetWaitMftCompletedCallback([weak]() {
            if (std::shared_ptr<CDownloadThread> self = weak.lock())
                self->WaitMftCompleted();
        });
    if (!RunAndWait(engine, passMftStart, waitMft))
        return;
    std::lock_guard<std::mutex> guard(m_queuedTargetLock);
    m_queuedTargets.clear();
}

void CDownloadThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    InsertTransferInfoDB();
    if (m_record->GetRetryTransferCount() > 0)
        m_record->IsRetryTransfer(true);
    const bool retry = m_record->IsRetryTransfer();
    if (IsTerminate())
        return;
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (!m_record->GetMonitorServer().empty() && manager)
        manager->InsertPropertyData(TransferId(), m_settings, false);
    boost::shared_ptr<CDownloadManagerThread> engine = InstallEngine(std::make_shared<CStringTable>());
    if (!engine)
        return;
    RunEngine(engine, retry, true);
}

// ---- store ----

void CDownloadThread::RemoveTransferInfoDB()
{
    // No write queued later (a slice thread still ending) lands after the removal.
    m_storeWrites->Close();
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    store->RemoveDownloadFileInfo(TransferId());
    store->RemoveDownloadFileSlice(TransferId());
    store->RemoveTransferInfo(TransferId());
}

bool CDownloadThread::InsertFileInfoDB(FileInfoPtr base) { return WriteFileInfoRow(*Store(), TransferId(), base); }

boost::shared_ptr<CTransferInfoDBManager> CDownloadThread::StoreForTarget(const FileInfoPtr& base)
{
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(base);
    bool queued = !file;
    if (file) {
        std::lock_guard<std::mutex> guard(m_queuedTargetLock);
        queued = m_queuedTargets.count(file->GetDownloadFullPath()) > 0;
    }
    return queued ? Store() : CTransferInfoDBManager::Instance();
}

void CDownloadThread::NoteQueuedTarget(const FileInfoPtr& base)
{
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(base);
    if (!file)
        return;
    std::lock_guard<std::mutex> guard(m_queuedTargetLock);
    m_queuedTargets.insert(file->GetDownloadFullPath());
}

void CDownloadThread::QueueFileInfoDB(FileInfoPtr file)
{
    NoteQueuedTarget(file);
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    const std::string id = TransferId();
    m_storeWrites->Push(STORE_FILE_INFO, file.get(), nullptr,
                        [store, id, file]() { WriteFileInfoRow(*store, id, file); });
}

void CDownloadThread::QueueFileSliceDB(FileInfoPtr file, boost::shared_ptr<CFileSlice> slice)
{
    NoteQueuedTarget(file);
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    const std::string id = TransferId();
    // A queued write of the file's slice list writes this slice too.
    m_storeWrites->PushCovered(STORE_FILE_SLICE, file.get(), slice.get(), STORE_FILE_SLICES,
                               [store, id, file, slice]() { store->InsertDownloadFileSlice(id, file, slice); });
}

void CDownloadThread::QueueFileSlicesDB(FileInfoPtr file)
{
    NoteQueuedTarget(file);
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    const std::string id = TransferId();
    m_storeWrites->PushCovering(STORE_FILE_SLICES, file.get(), STORE_FILE_SLICE,
                                [store, id, file]() { store->InsertDownloadFileSlices(id, file); });
}

// ---- reports ----

std::wstring CDownloadThread::JoinCallbackUrl(const std::wstring& base, const std::wstring& url)
{
    if (StartsWithScheme(url))
        return url;
    if (base.empty() || url.empty() || !StartsWithScheme(base))
        return url;
    std::wstring joined = base;
    if (joined.back() != L'/' && url.front() != L'/')
        joined += L'/';
    return joined + url;
}

std::wstring CDownloadThread::GetCallbackUrl() const
{
    const std::wstring url = m_record->GetCallbackUrl();
    if (StartsWithScheme(url))
        return url;
    return JoinCallbackUrl(CCorvaneasConfig::Instance()->GetDestinationCallbackUrl(), url);
}

std::wstring CDownloadThread::ComposeResult(const std::wstring& body, const std::wstring& kind,
                                            const std::wstring* scheduleId, const std::string& transferId,
                                            const FileListPtr& list, bool withFiles, const FileListPtr& refused)
{
    const TrayJobSetup::ResultFiles entries = [&list, &refused](WValue& files, WAllocator& a) {
        auto entry = [&a](WValue& item, const boost::shared_ptr<CDownloadFileInfo>& file) {
            item.AddMember(L"rowID", WValue(Utf8ToWide(file->GetRowId()).c_str(), a), a);
            item.AddMember(L"fileId", WValue(Utf8ToWide(file->GetUniqueId()).c_str(), a), a);
            item.AddMember(L"controlId", WValue(Utf8ToWide(file->GetControlId()).c_str(), a), a);
            item.AddMember(L"filePath", WValue(file->GetDownloadPath().c_str(), a), a);
            item.AddMember(L"fileName", WValue(file->GetFileName().c_str(), a), a);
            item.AddMember(L"saveFileSize", WValue(static_cast<int64_t>(file->GetFileSize())), a);
            item.AddMember(L"origFileSize", WValue(static_cast<int64_t>(file->GetFileSize())), a);
            item.AddMember(L"fileURL", WValue(file->GetUrlToString().c_str(), a), a);
            item.AddMember(L"fileState", WValue(TrayJobSetup::FileStateWord(*file), a), a);
            item.AddMember(L"isFolder", WValue(file->IsFolder()), a);
        };
        TrayJobSetup::AddFileEntries<CDownloadFileInfo>(files, a, list, entry);
        TrayJobSetup::AddFileEntries<CDownloadFileInfo>(files, a, refused, entry);
    };
    return TrayJobSetup::ComposeResult(body, kind, scheduleId, transferId, withFiles ? &entries : nullptr);
}

std::wstring CDownloadThread::MakeTransferResultQuery(const std::wstring& kind, FileListPtr list, bool withFiles)
{
    return ComposeResult(m_record->GetCallbackRequestBody(), kind, nullptr, TransferId(), list, withFiles,
                         RefusedFiles());
}

bool CDownloadThread::PostResult(const std::wstring& kind, FileListPtr list, bool withFiles)
{
    const std::wstring url = GetCallbackUrl();
    if (url.empty() || !m_settings)
        return false;
    // The result is made again for every try.
    return CTrayJobClient::PostTries(*m_settings, url, false, REPORT_ATTEMPTS, "UTF-8", [&](CTrayJobClient& client) {
        client.SetHeader(L"Content-Type", L"application/json");
        client.SetPostData(L"", MakeTransferResultQuery(kind, list, withFiles));
    });
}

bool CDownloadThread::TransferStart()
{
    PostResult(L"transferStart", m_fileList, false);
    return true;
}

void CDownloadThread::TransferCompleted(FileListPtr list)
{
    PostResult(L"transferCompleted", list, true);
    RemoveTransferInfoDB();
}

void CDownloadThread::TransferCancel(FileListPtr list) { PostResult(L"transferCancel", list, true); }

void CDownloadThread::TransferError(FileListPtr list)
{
    PostResult(L"transferError", list, true);
    CTransferResultDelivery().ErrorInfoDelivery(m_record->GetTransferInfoType(), TransferId(), L"");
}

void CDownloadThread::FileTransferCompleted(FileInfoPtr file) { QueueFileInfoDB(file); }
