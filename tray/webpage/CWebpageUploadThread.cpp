#include "tray/webpage/CWebpageUploadThread.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CAdditionFileInfo.h"
#include "common/datamodel/CAdditionFileInfoQueue.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/upload/CUploadManagerThread.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "tray/jobs/TrayJobClock.h"
#include "tray/jobs/TrayJobSetup.h"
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
    CTrayPageState::AddFileTail(item, *file, a);
    TrayJobSetup::AddEncryptSize(item, file, a);
}

}  // namespace

CWebpageUploadThread::CWebpageUploadThread(const boost::shared_ptr<CWebpageTransferInfo>& record,
                                           const std::wstring& agentFolder, const std::wstring& databaseFolder)
    : CTrayPageJob(record, agentFolder, databaseFolder)
{
}

void CWebpageUploadThread::Init()
{
    CTrayPageJob::Init();
    std::lock_guard<std::mutex> guard(m_retryTimeLock);
    m_lastSpeed = 0;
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
    return ResumeStoredFile(file, m_record->GetResume() ? Store() : nullptr);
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
    InstallPageCallbacks(engine);
    RunEngine(engine, resume, waitMft);
}

void CWebpageUploadThread::Entry()
{
    if (!BeginEntry())
        return;
    WriteDebug(L"CWebpageUploadThread::Entry start\r\n");
    bool listed = false;
    if (!IsTerminate()) {
        SetStatusId(L"makeTransferList", L"", L"");
        listed = MakeFileList();
        ReleaseRequestText();
        if (listed)
            KeepDomainFiles();
        if (!listed)
            WriteDebug(L"CWebpageUploadThread MakeFileList Failed\r\n");
    }
    if (listed && !IsTerminate()) {
        SetStatusId(L"finishTransferList", L"", L"");
        WriteDebug(L"CWebpageUploadThread CUploadManagerThread Start\r\n");
        ExecuteTransferThread(false);
        WriteDebug(L"CWebpageUploadThread CUploadManagerThread End\r\n");
    }
    EndEntry();
}

uint64_t CWebpageUploadThread::SmoothSpeed(uint64_t speed, uint64_t last, bool smooth)
{
    if (smooth && speed < last * 90 / 100)
        return last * 98 / 100;
    return speed;
}

void CWebpageUploadThread::AdjustPollCounters(PollCounters& counters)
{
    counters.speed = SmoothSpeed(counters.speed, m_lastSpeed, Record()->UseSmoothGraph());
    m_lastSpeed = counters.speed;
}

bool CWebpageUploadThread::AddRunningEntry(WValue& item, const boost::shared_ptr<CFileInfo>& base, WAllocator& a)
{
    boost::shared_ptr<CUploadFileInfo> file = boost::dynamic_pointer_cast<CUploadFileInfo>(base);
    if (!file)
        return false;
    AddUploadEntry(item, file, RunningFileWord(*file), nullptr, a);
    return true;
}

void CWebpageUploadThread::TransferStatus(CTransferStatus*)
{
    CheckPollTimeout(L"WebpageUpload", m_record->GetTransferInfoType(), TransferId(),
                     [this](const std::wstring& text) { WriteDebug(text); });
}

std::string CWebpageUploadThread::BuildStoredFileList(const FileListPtr& list, ListKind kind)
{
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    TrayJobSetup::FilesText files;
    files.Add<CUploadFileInfo>(list, [&](WValue& item, const boost::shared_ptr<CUploadFileInfo>& file, WAllocator& a) {
        const wchar_t* word = StoredFileWord(*file, kind);
        bool first = false;
        if (TakeFirstCompleted(*file, kind, first) && kind != LIST_COMPLETED)
            store->InsertFirstTransferCompleted(true, file->GetUniqueId(), false);
        AddUploadEntry(item, file, word, kind == LIST_PAUSE ? nullptr : &first, a);
    });
    return files.Finish();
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
