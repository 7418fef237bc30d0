#include "tray/webpage/CWebpageDownloadThread.h"

#include <functional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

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
#include "shared/store/CTransferInfoDBManager.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "tray/jobs/CTrayJobClient.h"
#include "tray/jobs/TrayJobClock.h"
#include "tray/jobs/TrayJobSetup.h"
#include "tray/server/CTransferManager.h"
#include "tray/server/CTransferResultDelivery.h"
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

}  // namespace

CWebpageDownloadThread::CWebpageDownloadThread(const boost::shared_ptr<CWebpageDownloadTransferInfo>& record,
                                               const std::wstring& agentFolder, const std::wstring& databaseFolder)
    : CTrayPageJob(record, agentFolder, databaseFolder)
{
}

CWebpageDownloadThread::~CWebpageDownloadThread() = default;

void CWebpageDownloadThread::Init()
{
    CTrayPageJob::Init();
    std::lock_guard<std::mutex> guard(m_duplicateLock);
    m_applyToAll = false;
    m_rememberedAnswer = -1;
}

void CWebpageDownloadThread::Terminate(bool pause)
{
    CTrayPageJob::Terminate(pause);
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
    m_settings->IsDownloadAction(Record()->IsDownloadAction());
    CTrayPageJob::MakeKindValues();
}

std::wstring CWebpageDownloadThread::RecieveDownloadFileInfo(const std::wstring& url)
{
    CTrayJobClient client(*m_settings, url, false);
    CResponseData answer("UTF-8", false);
    answer.SetBodyLimit(CResponseData::LIST_BODY_LIMIT);  // a file list
    if (!client.PerformInto(answer))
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
        const bool isVirtual =
            it->IsObject() && it->HasMember(L"isVirtual") && JsonValueToBool((*it)[L"isVirtual"], false);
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
    engine->SetTransferStatusCallback([weak](CTransferStatus* status) {
        if (auto job = std::static_pointer_cast<CWebpageDownloadThread>(weak.lock()))
            job->TransferStatus(status);
    });
    InstallPageCallbacks(engine);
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
    if (!BeginEntry())
        return;
    WriteDebug(L"CWebpageDownloadThread::Entry start\r\n");
    bool stopped = IsTerminate();
    bool listed = false;
    if (!stopped) {
        SetStatusId(L"makeTransferList", L"", L"");
        listed = MakeFileList();
        ReleaseRequestText();
        if (listed)
            KeepDomainFiles();
        if (!listed)
            WriteDebug(L"CWebpageDownloadThread MakeFileList Failed\r\n");
    }
    if (!stopped && listed) {
        SetStatusId(L"finishTransferList", L"", L"");
        WriteDebug(L"CWebpageDownloadThread CWebpageDownloadThread Start\r\n");
        ExecuteTransferThread();
        WriteDebug(L"CWebpageDownloadThread CWebpageDownloadThread End\r\n");
    }
    EndEntry();
}

// ---- state ----

bool CWebpageDownloadThread::AddRunningEntry(WValue& item, const boost::shared_ptr<CFileInfo>& base, WAllocator& a)
{
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(base);
    if (!file)
        return false;
    AddFileMembers(item, file, RunningFileWord(*file), a);
    AddFileTail(item, *file, a);
    return true;
}

void CWebpageDownloadThread::TransferStatus(CTransferStatus*)
{
    CheckPollTimeout(L"WebpageDownload", m_record->GetTransferInfoType(), TransferId(),
                     [this](const std::wstring& text) { WriteDebug(text); });
}

// ---- run ends ----

std::string CWebpageDownloadThread::BuildStoredFileList(const FileListPtr& list, ListKind kind,
                                                        bool clearFirstCompleted, const FileListPtr& refused)
{
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    const std::function<void(WValue&, const boost::shared_ptr<CDownloadFileInfo>&, WAllocator&)> entry =
        [&](WValue& item, const boost::shared_ptr<CDownloadFileInfo>& file, WAllocator& a) {
            const wchar_t* word = StoredFileWord(*file, kind);
            bool first = false;
            if (TakeFirstCompleted(*file, kind, first) && clearFirstCompleted)
                store->InsertFirstTransferCompleted(false, file->GetUniqueId(), false);
            AddFileMembers(item, file, word, a);
            if (kind != LIST_PAUSE)
                item.AddMember(L"firstTransferCompleted", WValue(first), a);
            AddFileTail(item, *file, a);
        };
    TrayJobSetup::FilesText files;
    files.Add<CDownloadFileInfo>(list, entry);
    files.Add<CDownloadFileInfo>(refused, entry);
    return files.Finish();
}

void CWebpageDownloadThread::TransferPause(FileListPtr list)
{
    WriteDomainRow();
    StoreList(LIST_PAUSE, BuildStoredFileList(list, LIST_PAUSE, false, RefusedFiles()));
    SetTransferState(WEBPAGE_TRANSFER_PAUSE);
}

void CWebpageDownloadThread::TransferCancel(FileListPtr list)
{
    WriteDomainRow();
    StoreList(LIST_CANCEL, BuildStoredFileList(list, LIST_CANCEL, true, RefusedFiles()));
    if (!m_timedOut)
        SetTransferState(WEBPAGE_TRANSFER_CANCEL);
}

void CWebpageDownloadThread::TransferError(FileListPtr list)
{
    WriteDomainRow();
    StoreList(LIST_ERROR, BuildStoredFileList(list, LIST_ERROR, true, RefusedFiles()));
    SetTransferState(WEBPAGE_TRANSFER_ERROR);
}

void CWebpageDownloadThread::TransferCompleted(FileListPtr list)
{
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    store->RemoveDuplicationInfo(TransferId());
    const int count = list ? list->FileInfoListCount() : 0;
    std::vector<std::string> completed;
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<CTransferFileInfo> file =
            boost::dynamic_pointer_cast<CTransferFileInfo>(list->GetFileInfo(i));
        if (file && file->IsTransferCompleted())
            completed.push_back(file->GetUniqueId());
    }
    store->RemoveDownloadFilesByUniqueIds(completed);
    StoreList(LIST_COMPLETED, BuildStoredFileList(list, LIST_COMPLETED, false, RefusedFiles()));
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
    const bool exists = EntryExists(file->GetDownloadFullPath(), failed);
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
