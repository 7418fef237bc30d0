#include "tray/download/CWebpageDownloadThread.h"

#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "shared/requests/CTransferInfoDBManager.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "tray/download/TrayJobClock.h"
#include "tray/server/CTransferManager.h"
#include "tray/server/CTransferResultDelivery.h"
#include "tray/shell/CTrayApp.h"
#include "tray/shell/CTrayTaskBar.h"
#include "tray/shell/TrayAskResume.h"

namespace {

// Members of a file entry up to "isFolder".
void AddFileMembers(WValue& item, const boost::shared_ptr<CDownloadFileInfo>& file, const wchar_t* word, WAllocator& a)
{
    item.AddMember(L"rowID", WValue(Utf8ToWide(file->GetRowId()).c_str(), a), a);
    item.AddMember(L"controlId", WValue(Utf8ToWide(file->GetControlId()).c_str(), a), a);
    item.AddMember(L"filePath", WValue(file->GetDownloadPath().c_str(), a), a);
    item.AddMember(L"fileName", WValue(file->GetFileName().c_str(), a), a);
    item.AddMember(L"saveFileSize", WValue(static_cast<uint64_t>(file->GetFileSize())), a);
    item.AddMember(L"origFileSize", WValue(static_cast<uint64_t>(file->GetFileSize())), a);
    item.AddMember(L"fileURL", WValue(file->GetUrlToString().c_str(), a), a);
    item.AddMember(L"fileState", WValue(word, a), a);
    item.AddMember(L"isFolder", WValue(file->IsFolder()), a);
}

// The members after "isFolder" (and "firstTransferCompleted"): times, error texts, custom values.
void AddFileTail(WValue& item, const boost::shared_ptr<CDownloadFileInfo>& file, WAllocator& a)
{
    if (file->IsTransferCompleted()) {
        item.AddMember(L"totalTransferTime",
                       WValue(static_cast<int64_t>(file->GetTotalTransferTime().total_microseconds() / 1000)), a);
        item.AddMember(L"transferTime",
                       WValue(static_cast<int64_t>(file->GetFileTransferTime().total_microseconds() / 1000)), a);
    } else if (file->IsTransferError()) {
        item.AddMember(L"errorCode", WValue(file->GetErrorCode().c_str(), a), a);
        item.AddMember(L"errorMessage", WValue(file->GetErrorMessage().c_str(), a), a);
        item.AddMember(L"errorTitle", WValue(file->GetErrorTitle().c_str(), a), a);
    }
    for (const auto& custom : file->GetCustomValue()) {
        if (item.HasMember(custom.first.c_str()))
            continue;
        item.AddMember(WValue(custom.first.c_str(), a), WValue(custom.second.c_str(), a), a);
    }
}

bool PathExistsOrFails(const std::wstring& path, bool& failed)
{
    boost::system::error_code ec;
    const bool exists = boost::filesystem::exists(boost::filesystem::path(WideToUtf8(path)), ec);
    failed = ec && ec != boost::system::errc::no_such_file_or_directory;
    return exists;
}

}  // namespace

CWebpageDownloadThread::CWebpageDownloadThread(const boost::shared_ptr<CWebpageDownloadTransferInfo>& record,
                                               const std::wstring& agentFolder, const std::wstring& databaseFolder)
    : CDownloadThread(record, agentFolder, databaseFolder)
{
}

CWebpageDownloadThread::~CWebpageDownloadThread() = default;

boost::shared_ptr<CWebpageDownloadTransferInfo> CWebpageDownloadThread::Record() const
{
    return boost::static_pointer_cast<CWebpageDownloadTransferInfo>(m_record);
}

void CWebpageDownloadThread::Init()
{
    CDownloadThread::Init();
    ResetPageState();
    {
        std::lock_guard<std::mutex> guard(m_retryTimeLock);
        m_highWater = 0;
    }
    std::lock_guard<std::mutex> guard(m_duplicateLock);
    m_applyToAll = false;
    m_rememberedAnswer = -1;
}

void CWebpageDownloadThread::Terminate(bool pause)
{
    CDownloadThread::Terminate(pause);
    WakeQuestion();
}

void CWebpageDownloadThread::WakeQuestion()
{
    std::shared_ptr<std::mutex> mutex;
    std::shared_ptr<std::condition_variable_any> condition;
    {
        std::lock_guard<std::mutex> guard(m_questionLock);
        mutex = m_questionMutex;
        condition = m_questionCondition;
    }
    if (mutex && condition) {
        std::lock_guard<std::mutex> guard(*mutex);
        condition->notify_all();
    }
}

// ---- set-up ----

void CWebpageDownloadThread::MakeKindValues()
{
    const boost::shared_ptr<CWebpageDownloadTransferInfo> record = Record();
    m_settings->IsDownloadAction(record->IsDownloadAction());
    m_settings->SetSocketTimeoutSecond(record->GetSocketTimeoutSecond());
    m_settings->SetSocketTimeoutSecondsPerBytes(record->GetSocketTimeoutSecondsPerBytes());
    m_settings->SetSocketTimeoutBytes(record->GetSocketTimeoutBytes());
    if (record->IsVirtualTransfer()) {
        m_settings->IsDisableClientIO(true);
        m_settings->IsDisableServerIO(true);
        m_settings->IsDisableDB(true);
    }
    // An encrypted run decrypts with the settings' job key and IV.
}

void CWebpageDownloadThread::MakeStringTable()
{
    const boost::shared_ptr<CWebpageDownloadTransferInfo> record = Record();
    FillStringTable(record->GetLanguage(), record->GetResource());
}

std::wstring CWebpageDownloadThread::RecieveDownloadFileInfo(const std::wstring& url)
{
    CCorvCURL client(m_settings->GetBrowserInfo(), m_settings->GetConnectTimeoutSecond(),
                     m_settings->GetSocketTimeoutSecond(), m_settings->GetUseProxy(), m_settings->GetProxyUserId(),
                     m_settings->GetProxyPassword(), true);
    client.SetMultiForm(false);
    client.SetCharset(m_settings->GetCharset());
    client.SetURL(url, L"", L"");
    client.SetUserAgent(m_settings->GetUserAgent());
    client.SetCookie(m_settings->GetCookie(), m_settings->GetJSessionId());
    client.SetHeader(L"Accept", ACCEPT_TEXT);
    client.SetHeader(L"Cache-Control", L"no-cache");
    CResponseData answer("UTF-8", false);
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    if (client.Perform() != 0 || !answer.IsResponseOK())
        return std::wstring();
    return answer.GetResponseData();
}

bool CWebpageDownloadThread::MakeFileList()
{
    if (m_fileList)
        return true;
    m_fileList.reset(new CFileInfoList());
    std::weak_ptr<CDownloadThread> weak = shared_from_this();
    m_fileList->SetLoadFromFileCallback([weak](boost::shared_ptr<CFileInfo> file) {
        std::shared_ptr<CDownloadThread> self = weak.lock();
        return self && self->LoadFromFileInfo(file);
    });
    const boost::shared_ptr<CWebpageDownloadTransferInfo> record = Record();
    const int mode = record->GetIsCrypt() ? 1 : 0;
    const std::wstring via = record->GetViaUrl();
    const std::wstring folder = record->GetDownloadPath();
    const WValue& files = record->GetFiles();
    if (!files.IsArray())
        return false;
    FileElementRules rules;
    rules.sliceTransfer = record->IsSliceTransfer();
    rules.execute = record->IsExecute();
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            break;
        const bool isVirtual = it->IsObject() && it->HasMember(L"isVirtual") &&
                               JsonValueToBool((*it)[L"isVirtual"], false);
        if (!isVirtual) {
            AddFileElement(*it, mode, via, folder, rules);
            continue;
        }
        const std::wstring url =
            it->HasMember(L"downloadUrl") ? JsonValueToWideString((*it)[L"downloadUrl"], L"") : std::wstring();
        const std::wstring answer = RecieveDownloadFileInfo(url);
        if (answer.empty())
            continue;
        WDocument fetched;
        ParseWideJson(fetched, answer);
        if (fetched.HasParseError())
            continue;
        if (fetched.IsArray()) {
            for (auto item = fetched.Begin(); item != fetched.End(); ++item)
                AddFileElement(*item, mode, via, folder, rules);
        } else if (fetched.IsObject()) {
            AddFileElement(fetched, mode, via, folder, rules);
        }
    }
    return true;
}

bool CWebpageDownloadThread::LoadFromFileInfo(FileInfoPtr file)
{
    if (!m_settings || !m_settings->GetResume())
        return false;
    return LoadStoredProgress(file);
}

void CWebpageDownloadThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    {
        bool all = false;
        int type = -1;
        Store()->GetDuplicationInfo(TransferId(), all, type);
        std::lock_guard<std::mutex> guard(m_duplicateLock);
        m_applyToAll = all;
        m_rememberedAnswer = type;
    }
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (!m_record->GetMonitorServer().empty() && manager)
        manager->InsertPropertyData(TransferId(), m_settings, false);
    boost::shared_ptr<CDownloadManagerThread> engine = InstallEngine(m_strings);
    if (!engine)
        return;
    std::weak_ptr<CDownloadThread> weak = shared_from_this();
    auto self = [weak]() { return std::static_pointer_cast<CWebpageDownloadThread>(weak.lock()); };
    FileListPtr list = m_fileList;
    engine->SetTransferStatusCallback([self](CTransferStatus* status) {
        if (auto job = self())
            job->TransferStatus(status);
    });
    engine->SetTransferPauseCallback([self, list]() {
        if (auto job = self()) {
            job->NoteRunEnd(RUN_END_PAUSE);
            job->TransferPause(list);
        }
    });
    engine->SetTransferStatusIdCallback([self](eTRANSFER_STATUS_ID id) {
        if (auto job = self())
            job->SetTransferStatusId(id);
    });
    RunEngine(engine, m_settings->GetResume(), false);
}

void CWebpageDownloadThread::FileTransferCompleted(FileInfoPtr base)
{
    QueueFileInfoDB(base);
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(base);
    if (file && file->IsExecute() && file->IsTransferCompleted()) {
        CTrayTaskBar* bar = GetAppTrayTaskBar();
        if (bar)
            bar->ExecuteTempFile(file->GetDownloadFullPath());
    }
}

// ---- thread body ----

void CWebpageDownloadThread::Entry()
{
    SetStatusId(L"transferPreparation", L"", L"");
    SetRunning(true);
    if (IsTerminate()) {
        SetRunning(false);
        StoreList(LIST_CANCEL, BuildStoredFileList(m_fileList, LIST_CANCEL, false));
        SetTransferState(WEBPAGE_TRANSFER_CANCEL);
        SendEraseTransferThreadEvent();
        return;
    }
    MakePropertyData();
    MakeStringTable();
    WriteDebug(L"CWebpageDownloadThread::Entry start\r\n");
    bool stopped = IsTerminate();
    bool listed = false;
    if (!stopped) {
        SetStatusId(L"makeTransferList", L"", L"");
        listed = MakeFileList();
        if (!listed)
            WriteDebug(L"CWebpageDownloadThread MakeFileList Failed\r\n");
    }
    if (!stopped && listed) {
        SetStatusId(L"finishTransferList", L"", L"");
        WriteDebug(L"CWebpageDownloadThread CWebpageDownloadThread Start\r\n");
        ExecuteTransferThread();
        WriteDebug(L"CWebpageDownloadThread CWebpageDownloadThread End\r\n");
    }
    SetRunning(false);
    const RunEnd end = GetRunEnd();
    if (end == RUN_END_PAUSE)
        return;
    if (end == RUN_END_NONE && IsPause()) {
        // Paused again before the new run's engine came up.
        SetTransferState(WEBPAGE_TRANSFER_PAUSE);
        return;
    }
    if (end == RUN_END_NONE) {
        // Ended before its engine ran: the page learns it as a cancel (stopped) or an error.
        if (IsTerminate()) {
            StoreList(LIST_CANCEL, BuildStoredFileList(m_fileList, LIST_CANCEL, false));
            if (!m_timedOut)
                SetTransferState(WEBPAGE_TRANSFER_CANCEL);
        } else {
            StoreList(LIST_ERROR, BuildStoredFileList(m_fileList, LIST_ERROR, false));
            SetTransferState(WEBPAGE_TRANSFER_ERROR);
        }
    }
    SendEraseTransferThreadEvent();
}

void CWebpageDownloadThread::SendEraseTransferThreadEvent()
{
    NoteJobEnded();
    CDownloadThread::SendEraseTransferThreadEvent();
}

// ---- state ----

int CWebpageDownloadThread::GetWebpageTransferState(std::wstring& out)
{
    const int state = GetTransferState();
    BeginPoll();
    PollCounters counters;
    boost::shared_ptr<CDownloadManagerThread> engine = GetEngine();
    const boost::shared_ptr<CWebpageDownloadTransferInfo> record = Record();
    if (engine) {
        counters.total = engine->GetTotalBytes();
        counters.transferred = engine->GetTransferTotalBytes();
        counters.speed = engine->GetTransferSpeed(counters.transferred, record->IsVirtualTransfer(), 0);
        if (record->IsSpeedCheck())
            counters.speed = engine->GetTransferSpeed();
        counters.fileCount = engine->GetTotalFileCount();
        counters.completed = engine->GetTransferCompletedFileCount();
        std::lock_guard<std::mutex> guard(m_retryTimeLock);
        if (counters.transferred > m_highWater) {
            m_retryCounter = 0;
            m_highWater = counters.transferred;
        }
    }
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    AddPollCounters(document, record->GetControlID(), TransferId(), counters);
    if (state == WEBPAGE_TRANSFER_TRANSFERRING) {
        FileListPtr list = m_fileList;
        if (record->IsShowTransferFileStatus() && list) {
            WValue files(rapidjson::kArrayType);
            const int count = list->FileInfoListCount();
            for (int i = 0; i < count; ++i) {
                boost::shared_ptr<CDownloadFileInfo> file =
                    boost::dynamic_pointer_cast<CDownloadFileInfo>(list->GetFileInfo(i));
                if (!file)
                    continue;
                WValue item(rapidjson::kObjectType);
                AddFileMembers(item, file, RunningFileWord(*file), a);
                AddFileTail(item, file, a);
                files.PushBack(item, a);
            }
            document.AddMember(L"files", files, a);
        }
    }
    FinishPollAnswer(document, state, out);
    return state;
}

void CWebpageDownloadThread::TransferStatus(CTransferStatus*)
{
    CheckPollTimeout(L"WebpageDownload", m_record->GetTransferInfoType(), TransferId(),
                     [this](const std::wstring& text) { WriteDebug(text); });
}

bool CWebpageDownloadThread::TransferErrorConfirm(CTransferError& error)
{
    return ConfirmPageError(error, Record()->IsSkipErrorFile(), *this);
}

// ---- run ends ----

std::wstring CWebpageDownloadThread::BuildStoredFileList(const FileListPtr& list, ListKind kind,
                                                         bool clearFirstCompleted)
{
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    WValue files(rapidjson::kArrayType);
    const int count = list ? list->FileInfoListCount() : 0;
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(list->GetFileInfo(i));
        if (!file)
            continue;
        const wchar_t* word = StoredFileWord(*file, kind);
        bool first = false;
        if (file->IsTransferCompleted() && kind != LIST_PAUSE) {
            first = file->IsFirstTransferCompleted();
            file->IsFirstTransferCompleted(false);
            if (clearFirstCompleted)
                store->InsertFirstTransferCompleted(false, file->GetUniqueId(), false);
        }
        WValue item(rapidjson::kObjectType);
        AddFileMembers(item, file, word, a);
        if (kind != LIST_PAUSE)
            item.AddMember(L"firstTransferCompleted", WValue(first), a);
        AddFileTail(item, file, a);
        files.PushBack(item, a);
    }
    document.AddMember(L"files", files, a);
    return JsonToWideString(document);
}

bool CWebpageDownloadThread::TransferStart()
{
    StartTransferring([this]() { WriteDomainRow(); });
    return true;
}

void CWebpageDownloadThread::TransferPause(FileListPtr list)
{
    WriteDomainRow();
    StoreList(LIST_PAUSE, BuildStoredFileList(list, LIST_PAUSE, false));
    SetTransferState(WEBPAGE_TRANSFER_PAUSE);
}

void CWebpageDownloadThread::TransferCancel(FileListPtr list)
{
    WriteDomainRow();
    StoreList(LIST_CANCEL, BuildStoredFileList(list, LIST_CANCEL, true));
    if (!m_timedOut)
        SetTransferState(WEBPAGE_TRANSFER_CANCEL);
}

void CWebpageDownloadThread::TransferError(FileListPtr list)
{
    WriteDomainRow();
    StoreList(LIST_ERROR, BuildStoredFileList(list, LIST_ERROR, true));
    SetTransferState(WEBPAGE_TRANSFER_ERROR);
}

void CWebpageDownloadThread::TransferCompleted(FileListPtr list)
{
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    store->RemoveDuplicationInfo(TransferId());
    const int count = list ? list->FileInfoListCount() : 0;
    std::vector<std::string> completed;
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<CTransferFileInfo> file = boost::dynamic_pointer_cast<CTransferFileInfo>(list->GetFileInfo(i));
        if (file && file->IsTransferCompleted())
            completed.push_back(file->GetUniqueId());
    }
    store->RemoveDownloadFilesByUniqueIds(completed);
    StoreList(LIST_COMPLETED, BuildStoredFileList(list, LIST_COMPLETED, false));
    SetTransferState(WEBPAGE_TRANSFER_COMPLETE);
    RemoveTransferInfoDB();
    store->RemoveDomainInfo(m_record->GetDomain(), m_record->IsUpload());
}

// ---- duplicate files ----

void CWebpageDownloadThread::ResumeProcedure(const FileInfoPtr& base, const std::string& earlier,
                                             const std::wstring& partial, bool& resumed)
{
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(base);
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    if (earlier.empty() || !store->LoadDownloadFileInfoByUniqueId(earlier, base)) {
        file->SetCorvaneFileName(partial);
        return;
    }
    boost::shared_ptr<CFileInfo> loaded = base;
    if (store->LoadDownloadFileSlice(earlier, loaded)) {
        resumed = true;
        return;
    }
    const std::wstring path = file->GetCorvaneFilePath();
    file->SetFirstSchedule(false);
    file->SetCreatedSliceSize(0);
    file->SetTransferBytes(0);
    store->RemoveDownloadFileInfo(path);
    store->RemoveDownloadFileSlice(path);
}

bool CWebpageDownloadThread::TreatAnswer(const std::wstring& answer, const boost::shared_ptr<CFileInfo>& base,
                                         const std::wstring& partial, const std::wstring& automatic,
                                         const std::string& earlier, bool& resumed, bool& cancelAll)
{
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(base);
    if (answer.empty())
        return true;
    WDocument document;
    ParseWideJson(document, answer);
    if (document.HasParseError() || !document.IsObject()) {
        file->SetCorvaneFileName(partial);
        return true;
    }
    auto member = [&](const wchar_t* key) -> const WValue* {
        auto found = document.FindMember(key);
        return found == document.MemberEnd() ? nullptr : &found->value;
    };
    const WValue* all = member(L"isCheckAll");
    const WValue* type = member(L"type");
    m_applyToAll = all ? JsonValueToBool(*all, false) : false;
    m_rememberedAnswer = type ? static_cast<int>(static_cast<uint32_t>(JsonValueToUIntmax_t(*type, 0))) : 0;
    // A cancel ends this run only: it is never remembered for later runs.
    if (m_applyToAll && m_rememberedAnswer != 5101)
        Store()->InsertDuplicationInfo(TransferId(), true, m_rememberedAnswer);
    switch (m_rememberedAnswer) {
    case 101:
        file->SetCorvaneFileName(partial);
        return true;
    case 102:
        ResumeProcedure(base, earlier, partial, resumed);
        return true;
    case 103: {
        const WValue* name = member(L"newFileName");
        const WValue* folder = member(L"filePath");
        file->SetNewFileName(name ? JsonValueToWideString(*name, L"") : std::wstring());
        file->SetDownloadPath(folder ? JsonValueToWideString(*folder, L"") : std::wstring());
        file->SetFolderName(L"");
        return true;
    }
    case 104:
        file->SetNewFileName(automatic);
        return true;
    case 105:
        return false;
    case 5101: {
        cancelAll = true;
        std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
        if (manager)
            manager->CancelTransfer(m_record->GetTransferInfoType(), TransferId());
        return true;
    }
    default:
        return true;
    }
}

bool CWebpageDownloadThread::DuplicateFile(FileListPtr list, FileInfoPtr base, bool& resumed, bool& cancelAll)
{
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(base);
    if (!file)
        return true;
    {
        std::lock_guard<std::mutex> guard(m_duplicateLock);
        if (m_rememberedAnswer == 5101) {
            cancelAll = true;
            return true;
        }
    }
    std::string ids;
    CTransferResultDelivery().GetDownloadTransferIds(TransferId(), ids);
    const std::string earlier = StoreForTarget(base)->GetUniqueIdOfResumeDownloadFileInfo(list, base, ids);
    const bool resumable = !earlier.empty();
    std::wstring folder = file->GetDownloadPath();
    if (!file->GetFolderName().empty())
        folder = AppendPath(folder, file->GetFolderName());
    const std::wstring partial = GetCvnFileName(folder, file->GetFileName());
    bool failed = false;
    const bool exists = PathExistsOrFails(file->GetDownloadFullPath(), failed);
    if (failed || (!exists && !resumable)) {
        file->SetCorvaneFileName(partial);
        return true;
    }
    const std::wstring requested = file->GetOriginalFilePath();
    const std::wstring automatic = GetAutoFileName(folder, file->GetFileName());
    const uint64_t size = file->GetFileSize();

    std::lock_guard<std::mutex> guard(m_duplicateLock);
    const int rule = m_record->GetDuplicationFile();
    bool ask = false;
    if (m_rememberedAnswer == 5101) {
        cancelAll = true;
        return true;
    } else if (!m_applyToAll && rule == DUPLICATION_FILE_CONFIRM) {
        ask = true;
    } else if (rule == DUPLICATION_FILE_RELAY || m_rememberedAnswer == 102) {
        ResumeProcedure(base, earlier, partial, resumed);
        return true;
    } else if (rule == DUPLICATION_FILE_OVERWRITE || m_rememberedAnswer == 101) {
        file->SetCorvaneFileName(partial);
        return true;
    } else if (rule == DUPLICATION_FILE_NOSEND || m_rememberedAnswer == 105) {
        return false;
    } else if (rule != DUPLICATION_FILE_NUMBERING && m_rememberedAnswer != 104) {
        ask = true;
    }
    if (!ask) {
        file->SetNewFileName(automatic);
        return true;
    }
    TrayAskResumeQuestion question;
    question.transferId = Utf8ToWide(TransferId());
    question.filePath = requested;
    question.autoFileName = automatic;
    question.fileSize = size;
    question.resumeDownload = resumable;
    if (m_strings) {
        question.language = m_strings->GetLanguage();
        question.resource = m_strings->GetStringTable();
    }
    auto mutex = std::make_shared<std::mutex>();
    auto condition = std::make_shared<std::condition_variable_any>();
    {
        std::lock_guard<std::mutex> questionGuard(m_questionLock);
        m_questionMutex = mutex;
        m_questionCondition = condition;
    }
    std::weak_ptr<CDownloadThread> weak = shared_from_this();
    const std::wstring answer = AskTrayResume(GetAppTrayTaskBar(), question, mutex, condition, [weak]() {
        std::shared_ptr<CDownloadThread> self = weak.lock();
        return !self || self->IsTerminate();
    });
    {
        std::lock_guard<std::mutex> questionGuard(m_questionLock);
        m_questionMutex.reset();
        m_questionCondition.reset();
    }
    if (answer == ASK_RESUME_CANCEL_ANSWER && IsTerminate()) {
        // The job was stopped while the question was open: the file is left for a later run.
        cancelAll = true;
        return true;
    }
    return TreatAnswer(answer, base, partial, automatic, earlier, resumed, cancelAll);
}
