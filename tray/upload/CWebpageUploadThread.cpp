#include "tray/upload/CWebpageUploadThread.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CAdditionFileInfo.h"
#include "common/datamodel/CAdditionFileInfoQueue.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/upload/CUploadManagerThread.h"
#include "shared/requests/CTransferInfoDBManager.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "tray/download/TrayJobClock.h"
#include "tray/server/CTransferManager.h"

namespace {

// An upload file entry; first is null when "firstTransferCompleted" is left out.
void AddUploadEntry(WValue& item, const boost::shared_ptr<CUploadFileInfo>& file, const wchar_t* word,
                    const bool* first, WAllocator& a)
{
    item.AddMember(L"rowID", WValue(Utf8ToWide(file->GetRowId()).c_str(), a), a);
    item.AddMember(L"controlId", WValue(Utf8ToWide(file->GetControlId()).c_str(), a), a);
    item.AddMember(L"uploadUrl", WValue(file->GetUrlToString().c_str(), a), a);
    item.AddMember(L"clientFilePath", WValue(file->GetFilePath().c_str(), a), a);
    item.AddMember(L"clientFileName", WValue(file->GetFileName().c_str(), a), a);
    item.AddMember(L"rootName", WValue(file->GetRootFolderName().c_str(), a), a);
    item.AddMember(L"fileState", WValue(word, a), a);
    item.AddMember(L"fileSize", WValue(static_cast<int64_t>(file->GetFileSize())), a);
    item.AddMember(L"serverFilePath", WValue(file->GetServerFilePath().c_str(), a), a);
    item.AddMember(L"serverFileName", WValue(file->GetNewFileName().c_str(), a), a);
    item.AddMember(L"isFolder", WValue(file->IsFolder()), a);
    if (first)
        item.AddMember(L"firstTransferCompleted", WValue(*first), a);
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
    for (const auto& custom : file->GetCustomValue())
        if (!item.HasMember(custom.first.c_str()))
            item.AddMember(WValue(custom.first.c_str(), a), WValue(custom.second.c_str(), a), a);
    if (file->IsCrypt()) {
        boost::shared_ptr<CEncryptFileInfo> encrypted = boost::dynamic_pointer_cast<CEncryptFileInfo>(file);
        if (encrypted)
            item.AddMember(L"encryptFileSize", WValue(static_cast<int64_t>(encrypted->GetEncryptFileSize())), a);
    }
}

}  // namespace

CWebpageUploadThread::CWebpageUploadThread(const boost::shared_ptr<CWebpageTransferInfo>& record,
                                           const std::wstring& agentFolder, const std::wstring& databaseFolder)
    : CUploadThread(record, agentFolder, databaseFolder)
{
}

boost::shared_ptr<CWebpageTransferInfo> CWebpageUploadThread::Record() const
{
    return boost::static_pointer_cast<CWebpageTransferInfo>(m_record);
}

void CWebpageUploadThread::Init()
{
    CUploadThread::Init();
    ResetPageState();
    std::lock_guard<std::mutex> guard(m_retryTimeLock);
    m_highWater = 0;
    m_lastSpeed = 0;
}

void CWebpageUploadThread::MakeKindValues()
{
    const boost::shared_ptr<CWebpageTransferInfo> record = Record();
    // Encrypted data and metadata use the settings' job key and IV.
    m_settings->SetSocketTimeoutSecond(record->GetSocketTimeoutSecond());
    m_settings->SetSocketTimeoutSecondsPerBytes(record->GetSocketTimeoutSecondsPerBytes());
    m_settings->SetSocketTimeoutBytes(record->GetSocketTimeoutBytes());
    if (record->IsVirtualTransfer()) {
        m_settings->IsDisableClientIO(true);
        m_settings->IsDisableServerIO(true);
        m_settings->IsDisableDB(true);
    }
}

void CWebpageUploadThread::MakeStringTable()
{
    const boost::shared_ptr<CWebpageTransferInfo> record = Record();
    FillStringTable(record->GetLanguage(), record->GetResource());
}

bool CWebpageUploadThread::MakeFileList()
{
    const std::wstring server = m_record->GetTransferServer();
    if (server.empty())
        return false;
    if (m_fileList && m_additionQueue)
        return true;
    CreateListAndQueue();
    const int mode = m_record->GetIsCrypt() ? 1 : 0;
    const WValue& files = m_record->GetFiles();
    if (!files.IsArray())
        return false;
    const bool slice = m_record->IsSliceTransfer();
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            break;
        if (!it->IsObject())
            continue;
        auto text = [&](const wchar_t* key, const std::wstring& fallback = std::wstring()) {
            return it->HasMember(key) ? JsonValueToWideString((*it)[key], fallback) : fallback;
        };
        auto narrow = [&](const wchar_t* key) {
            return it->HasMember(key) ? JsonValueToString((*it)[key], "") : std::string();
        };
        const std::wstring uploadUrl = text(L"uploadUrl", server);
        if (uploadUrl.empty())
            continue;
        const WValue* post = it->HasMember(L"postData") ? &(*it)[L"postData"] : nullptr;
        const WValue* mrt = it->HasMember(L"mrtInfo") ? &(*it)[L"mrtInfo"] : nullptr;
        if (m_settings->IsDisableClientIO()) {
            const uint64_t size = it->HasMember(L"fileSize") ? JsonValueToUIntmax_t((*it)[L"fileSize"], 0) : 0;
            m_fileList->InsertVirtualUploadFileInfo(static_cast<eTransferMode>(mode), uploadUrl, size,
                                                    m_settings->GetCryptKey(), m_settings->GetCryptIV());
            continue;
        }
        AddPath(text(L"filePath"), mode, uploadUrl, text(L"viaUrl"), text(L"uniqueFileName"), post, mrt, slice,
                narrow(L"rowID"), narrow(L"controlId"), text(L"basePath"), text(L"rootName"));
    }
    return true;
}

bool CWebpageUploadThread::LoadFromFileInfo(FileInfoPtr file)
{
    if (!m_settings)
        return false;
    if (m_record->GetResume()) {
        boost::shared_ptr<CTransferInfoDBManager> store = Store();
        if (!store->LoadUploadFileInfo(TransferId(), file))
            return false;
        boost::shared_ptr<CFileInfo> loaded = file;
        if (store->LoadUploadFileSlice(loaded))
            return true;
    }
    InsertFileInfoDB(file);
    return false;
}

void CWebpageUploadThread::ExecuteTransferThread(bool waitMft)
{
    if (IsTerminate())
        return;
    const bool resume = m_record->GetResume();
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (!m_record->GetMonitorServer().empty() && manager)
        manager->InsertPropertyData(TransferId(), m_settings, false);
    boost::shared_ptr<CUploadManagerThread> engine = InstallEngine(m_strings);
    if (!engine)
        return;
    InstallCallbacks(engine, false);
    std::weak_ptr<CUploadThread> weak = shared_from_this();
    auto self = [weak]() { return std::static_pointer_cast<CWebpageUploadThread>(weak.lock()); };
    FileListPtr list = m_fileList;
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
    RunEngine(engine, resume, waitMft);
}

void CWebpageUploadThread::Entry()
{
    SetRunning(true);
    if (IsTerminate()) {
        SetRunning(false);
        StoreList(LIST_CANCEL, BuildStoredFileList(m_fileList, LIST_CANCEL));
        SetTransferState(WEBPAGE_TRANSFER_CANCEL);
        SendEraseTransferThreadEvent();
        return;
    }
    MakePropertyData();
    MakeStringTable();
    WriteDebug(L"CWebpageUploadThread::Entry start\r\n");
    bool listed = false;
    if (!IsTerminate()) {
        SetStatusId(L"makeTransferList", L"", L"");
        listed = MakeFileList();
        if (!listed)
            WriteDebug(L"CWebpageUploadThread MakeFileList Failed\r\n");
    }
    if (listed && !IsTerminate()) {
        SetStatusId(L"finishTransferList", L"", L"");
        WriteDebug(L"CWebpageUploadThread CUploadManagerThread Start\r\n");
        ExecuteTransferThread(false);
        WriteDebug(L"CWebpageUploadThread CUploadManagerThread End\r\n");
    }
    SetRunning(false);
    const RunEnd end = GetRunEnd();
    if (end == RUN_END_PAUSE)
        return;
    if (end == RUN_END_NONE && IsPause()) {
        SetTransferState(WEBPAGE_TRANSFER_PAUSE);
        return;
    }
    if (end == RUN_END_NONE) {
        // Ended before its engine ran: the page learns it as a cancel (stopped) or an error.
        if (IsTerminate()) {
            StoreList(LIST_CANCEL, BuildStoredFileList(m_fileList, LIST_CANCEL));
            if (!m_timedOut)
                SetTransferState(WEBPAGE_TRANSFER_CANCEL);
        } else {
            StoreList(LIST_ERROR, BuildStoredFileList(m_fileList, LIST_ERROR));
            SetTransferState(WEBPAGE_TRANSFER_ERROR);
        }
    }
    SendEraseTransferThreadEvent();
}

void CWebpageUploadThread::SendEraseTransferThreadEvent()
{
    NoteJobEnded();
    CUploadThread::SendEraseTransferThreadEvent();
}

uint64_t CWebpageUploadThread::SmoothSpeed(uint64_t speed, uint64_t last, bool smooth)
{
    if (smooth && speed < last * 90 / 100)
        return last * 98 / 100;
    return speed;
}

int CWebpageUploadThread::GetWebpageTransferState(std::wstring& out)
{
    const int state = GetTransferState();
    BeginPoll();
    PollCounters counters;
    boost::shared_ptr<CUploadManagerThread> engine = GetEngine();
    const boost::shared_ptr<CWebpageTransferInfo> record = Record();
    if (engine) {
        counters.total = engine->GetTotalBytes();
        counters.transferred = engine->GetTransferTotalBytes();
        counters.speed = engine->GetTransferSpeed(counters.transferred, record->IsVirtualTransfer(), 0);
        if (record->IsSpeedCheck())
            counters.speed = engine->GetTransferSpeed();
        counters.fileCount = engine->GetTotalFileCount();
        counters.completed = engine->GetTransferCompletedFileCount();
        std::lock_guard<std::mutex> guard(m_retryTimeLock);
        counters.speed = SmoothSpeed(counters.speed, m_lastSpeed, record->UseSmoothGraph());
        m_lastSpeed = counters.speed;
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
                boost::shared_ptr<CUploadFileInfo> file = boost::dynamic_pointer_cast<CUploadFileInfo>(list->GetFileInfo(i));
                if (!file)
                    continue;
                WValue item(rapidjson::kObjectType);
                AddUploadEntry(item, file, RunningFileWord(*file), nullptr, a);
                files.PushBack(item, a);
            }
            document.AddMember(L"files", files, a);
        }
    }
    FinishPollAnswer(document, state, out);
    return state;
}

void CWebpageUploadThread::TransferStatus(CTransferStatus*)
{
    CheckPollTimeout(L"WebpageUpload", m_record->GetTransferInfoType(), TransferId(),
                     [this](const std::wstring& text) { WriteDebug(text); });
}

bool CWebpageUploadThread::TransferErrorConfirm(CTransferError& error)
{
    return ConfirmPageError(error, m_record->IsSkipErrorFile(), *this);
}

std::wstring CWebpageUploadThread::BuildStoredFileList(const FileListPtr& list, ListKind kind)
{
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    WValue files(rapidjson::kArrayType);
    const int count = list ? list->FileInfoListCount() : 0;
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<CUploadFileInfo> file = boost::dynamic_pointer_cast<CUploadFileInfo>(list->GetFileInfo(i));
        if (!file)
            continue;
        const wchar_t* word = StoredFileWord(*file, kind);
        bool first = false;
        if (file->IsTransferCompleted() && kind != LIST_PAUSE) {
            first = file->IsFirstTransferCompleted();
            file->IsFirstTransferCompleted(false);
            if (kind != LIST_COMPLETED)
                store->InsertFirstTransferCompleted(true, file->GetUniqueId(), false);
        }
        WValue item(rapidjson::kObjectType);
        AddUploadEntry(item, file, word, kind == LIST_PAUSE ? nullptr : &first, a);
        files.PushBack(item, a);
    }
    document.AddMember(L"files", files, a);
    return JsonToWideString(document);
}

bool CWebpageUploadThread::TransferStart()
{
    StartTransferring([this]() { WriteDomainRow(); });
    return true;
}

void CWebpageUploadThread::TransferPause(FileListPtr list)
{
    WriteDomainRow();
    StoreList(LIST_PAUSE, BuildStoredFileList(list, LIST_PAUSE));
    if (!m_timedOut)
        SetTransferState(WEBPAGE_TRANSFER_PAUSE);
}

void CWebpageUploadThread::TransferCancel(FileListPtr list)
{
    WriteDomainRow();
    StoreList(LIST_CANCEL, BuildStoredFileList(list, LIST_CANCEL));
    if (!m_timedOut)
        SetTransferState(WEBPAGE_TRANSFER_CANCEL);
}

void CWebpageUploadThread::TransferError(FileListPtr list)
{
    WriteDomainRow();
    StoreList(LIST_ERROR, BuildStoredFileList(list, LIST_ERROR));
    SetTransferState(WEBPAGE_TRANSFER_ERROR);
}

void CWebpageUploadThread::TransferCompleted(FileListPtr list)
{
    StoreList(LIST_COMPLETED, BuildStoredFileList(list, LIST_COMPLETED));
    SetTransferState(WEBPAGE_TRANSFER_COMPLETE);
    RemoveTransferInfoDB();
    Store()->RemoveDomainInfo(m_record->GetDomain(), m_record->IsUpload());
}
