#include "agent/jobs/CActivateDownloadTransferThread.h"

#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/JobManagerCalls.h"
#include "agent/jobs/JobReportJson.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/store/CStoreWriteBehind.h"
#include "shared/store/CTransferInfoDBManager.h"

namespace {

// Keys of the queued row writes.
enum DownloadRowKind { DOWNLOAD_FILE_ROW, DOWNLOAD_SLICE_ROW, DOWNLOAD_SLICES_ROW };

// A file's progress rows, written again and again, go to the store once a turn this long.
const std::chrono::milliseconds DOWNLOAD_ROW_GATHER(30);

bool WriteDownloadFileRow(CTransferInfoDBManager& store, const std::string& transferId,
                          const boost::shared_ptr<CFileInfo>& file)
{
    boost::shared_ptr<CDownloadFileInfo> download = boost::dynamic_pointer_cast<CDownloadFileInfo>(file);
    if (download) {
        const std::string own = file->GetUniqueId();
        for (const std::string& id : store.GetUniqueIdByCorvaneFilePath(download->GetCorvaneFilePath())) {
            if (id == own)
                continue;
            store.RemoveDownloadFileInfoByUniqueId(id);
            store.RemoveDownloadFileSliceByUniqueId(id);
        }
    }
    return store.InsertDownloadFileInfo(transferId, file);
}

}  // namespace

CActivateDownloadTransferThread::CActivateDownloadTransferThread(
    const boost::shared_ptr<CTransferDownloadInfo>& transferInfo)
    : CJobBase(transferInfo),
      m_downloadInfo(transferInfo),
      // Rows written together share one transaction.
      m_storeWrites(new CStoreWriteBehind(DOWNLOAD_ROW_GATHER, []() -> std::shared_ptr<void> {
          return std::make_shared<CTransferInfoDBManager::CRowBatch>(CTransferInfoDBManager::Instance());
      }))
{
}

CActivateDownloadTransferThread::~CActivateDownloadTransferThread() { m_trayWatch.Stop(); }

void CActivateDownloadTransferThread::Init() { CJobBase::Init(); }

bool CActivateDownloadTransferThread::ExcludeFile(std::wstring, std::wstring, std::wstring, std::wstring, uint64_t,
                                                  std::wstring&)
{
    return false;
}

void CActivateDownloadTransferThread::PushTermainteEvent()
{
    job_calls::PushTerminateActivateDownloadTransfer(m_transferInfo);
}

void CActivateDownloadTransferThread::Entry()
{
    RunEntry(L"CActivateDownloadTransferThread", L"CActivateDownloadTransferThread");
}

void CActivateDownloadTransferThread::MakePropertyData()
{
    NewRunSettings();
    CTransferDownloadInfo& request = *m_downloadInfo;
    if (m_settings->GetAutoSetting()) {
        if (request.GetSliceSize() > 0)
            m_settings->SetDownloadSliceSize(request.GetSliceSize());
        if (request.GetSessionCount() > 0)
            m_settings->SetDownloadSessionCount(request.GetSessionCount());
    }
    m_settings->SetProduct(request.GetProduct());
    m_settings->SetTransferId(request.GetTransferId());
    m_settings->SetResponseUrl(request.GetResponseServer());
    m_settings->SetMFTServerUrl(request.GetMonitorServer());
    m_settings->SetUserId(request.GetUserId());
    m_settings->SetServerHost(request.GetServerHost());
    m_settings->SetServerId(request.GetServerId());
    m_settings->SetServerGroupId(request.GetServerGroupId());
    m_settings->SetIsCrypt(request.GetIsCrypt());
    m_settings->SetIntegritySlice(request.GetIntegritySlice());
    m_settings->SetIntegrityFile(request.GetIntegrityFile());
    ApplyRetrySettings(request);
    m_settings->SetResumeInfoPath(Utf8ToWide(CIotConfig::Instance()->GetSqliteDbPath()));
    m_settings->PushMFTExtraData(L"UserPart", request.GetUserPart());
    m_settings->SetCharset(request.GetCharset());
    m_settings->IsViaTransfer(request.IsViaTransfer());
    m_settings->IsPreSignedUrl(request.IsPresignedUrl());
    if (request.IsStream())
        m_settings->SetDownloadType("stream");
    m_settings->SetServerInfoUrl(request.GetServerInfoUrl());
    MakeRequestExtras();
}

void CActivateDownloadTransferThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    InsertTransferInfoDB();
    const bool retry = IsRetryTransfer();
    if (IsTerminate())
        return;
    const std::string transferId = GetTransferId();
    if (!m_transferInfo->GetMonitorServer().empty()) {
        job_calls::MftInsertPropertyData(transferId, m_settings, false);
        job_calls::MftRunTransferThread(transferId, false);
    }
    boost::shared_ptr<CDownloadManagerThread> engine(new CDownloadManagerThread(
        m_settings, m_fileList, m_settings->GetSpeedCheckData(), std::make_shared<CStringTable>()));
    RegisterCallbacks(*engine);
    SetEngine(engine);
    if (!engine->Run(retry, true))
        return;
    engine->join();
    m_storeWrites->Flush();
}

void CActivateDownloadTransferThread::RegisterCallbacks(CDownloadManagerThread& engine)
{
    RegisterRunCallbacks(engine);
    engine.SetPushMftInfoCallback([this](boost::shared_ptr<CMFTTransferInfo> info) { return InsertMftInfoDB(info); });
    engine.SetWaitMftCompletedCallback([this]() { WaitMftCompleted(); });
}

void CActivateDownloadTransferThread::RegisterRunCallbacks(CDownloadManagerThread& engine)
{
    FileInfoListPtr list = m_fileList;
    engine.SetFileTransferCompletedCallback([this](FileInfoPtr file) { FileTransferCompleted(file); });
    engine.SetInsertFileInfoDBCallback([this](FileInfoPtr file) { return InsertFileInfoDB(file); });
    engine.SetInsertFileSlicesDBCallback([this](FileInfoPtr file) { return InsertFileSlicesDB(file); });
    engine.SetInsertFileSliceDBCallback(
        [this](FileInfoPtr file, FileSlicePtr slice) { return InsertFileSliceDB(file, slice); });
    engine.SetTransferStartCallback([this]() { return TransferStart(); });
    // A job with a file kept apart has failed, whatever the engine made of the others.
    engine.SetTransferCompletedCallback([this, list]() {
        if (!HasRejectedFiles())
            TransferCompleted(list);
        else
            TransferError(list);
    });
    engine.SetTransferErrorCallback([this, list]() { TransferError(list); });
    engine.SetTransferCancelCallback([this, list]() { TransferCancel(list); });
    engine.SetTransferErrorConfirmCallback([this](CTransferError& error) { return TransferErrorConfirm(error); });
    engine.SetFlushDBCallback([this]() { m_storeWrites->Flush(); });
    engine.SetDuplicateFileCallback([this](FileInfoListPtr files, FileInfoPtr file, bool& resumed, bool& cancel) {
        return DuplicateFile(files, file, resumed, cancel);
    });
}

void CActivateDownloadTransferThread::InsertTransferInfoDB() { Store()->InsertTransferInfo(m_transferInfo); }

boost::shared_ptr<CTransferInfoDBManager> CActivateDownloadTransferThread::Store()
{
    m_storeWrites->Flush();
    return CTransferInfoDBManager::Instance();
}

void CActivateDownloadTransferThread::RemoveTransferInfoDB()
{
    // No write queued later (a slice thread still ending) lands after the removal.
    m_storeWrites->Close();
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    store->RemoveDownloadFileInfo(GetTransferId());
    store->RemoveDownloadFileSlice(GetTransferId());
    store->RemoveTransferInfo(GetTransferId());
}

// Queued writes give true: the engine goes on whatever a row write's outcome.
bool CActivateDownloadTransferThread::InsertFileInfoDB(FileInfoPtr file)
{
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    const std::string id = GetTransferId();
    m_storeWrites->Push(DOWNLOAD_FILE_ROW, file.get(), nullptr,
                        [store, id, file]() { WriteDownloadFileRow(*store, id, file); });
    return true;
}

bool CActivateDownloadTransferThread::InsertFileSlicesDB(FileInfoPtr file)
{
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    const std::string id = GetTransferId();
    m_storeWrites->PushCovering(DOWNLOAD_SLICES_ROW, file.get(), DOWNLOAD_SLICE_ROW,
                                [store, id, file]() { store->InsertDownloadFileSlices(id, file); });
    return true;
}

bool CActivateDownloadTransferThread::InsertFileSliceDB(FileInfoPtr file, FileSlicePtr slice)
{
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    const std::string id = GetTransferId();
    // A queued write of the file's slice list writes this slice too.
    m_storeWrites->PushCovered(DOWNLOAD_SLICE_ROW, file.get(), slice.get(), DOWNLOAD_SLICES_ROW,
                               [store, id, file, slice]() { store->InsertDownloadFileSlice(id, file, slice); });
    return true;
}

void CActivateDownloadTransferThread::FileTransferCompleted(FileInfoPtr file) { InsertFileInfoDB(file); }

bool CActivateDownloadTransferThread::TransferErrorConfirm(CTransferError& error) { return ConfirmRetry(error); }

// ---- reports ----

std::wstring CActivateDownloadTransferThread::GetCallbackUrl()
{
    return JoinCallbackUrl(m_transferInfo->GetCallbackUrl(), CIotConfig::Instance()->GetDestinationCallbackUrl());
}

std::wstring CActivateDownloadTransferThread::FileStateWord(const FileInfoPtr& file) const
{
    if (IsRejected(file->GetUniqueId()))
        return L"error";
    boost::shared_ptr<CTransferFileInfo> record = boost::dynamic_pointer_cast<CTransferFileInfo>(file);
    return record ? job_json::EndFileState(*record) : std::wstring(L"wait");
}

std::wstring CActivateDownloadTransferThread::MakeTransferResultQuery(const std::wstring& result,
                                                                      FileInfoListPtr fileList, bool withFiles)
{
    return job_json::TransferResultQuery(m_transferInfo->GetCallbackRequestBody(), result, GetTransferId(), withFiles,
                                         [&](WAllocator& allocator) { return ResultFiles(fileList, allocator); });
}

std::vector<CActivateDownloadTransferThread::FileInfoPtr> CActivateDownloadTransferThread::ReportRecords(
    const FileInfoListPtr& fileList) const
{
    std::vector<FileInfoPtr> records;
    const int count = fileList ? fileList->FileInfoListCount() : 0;
    for (int i = 0; i < count; ++i)
        records.push_back(fileList->GetFileInfo(i));
    for (const FileInfoPtr& rejected : GetRejectedFiles())
        records.push_back(rejected);
    return records;
}

WValue CActivateDownloadTransferThread::ResultFiles(const FileInfoListPtr& fileList, WAllocator& allocator) const
{
    const std::vector<FileInfoPtr> records = ReportRecords(fileList);
    WValue files(rapidjson::kArrayType);
    for (const FileInfoPtr& record : records) {
        boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(record);
        if (!file)
            continue;
        WValue item(rapidjson::kObjectType);
        job_json::AddString(item, L"rowID", Utf8ToWide(file->GetRowId()), allocator);
        job_json::AddString(item, L"fileId", Utf8ToWide(file->GetUniqueId()), allocator);
        job_json::AddString(item, L"controlId", Utf8ToWide(file->GetControlId()), allocator);
        job_json::AddString(item, L"filePath", file->GetDownloadPath(), allocator);
        job_json::AddString(item, L"fileName", file->GetFileName(), allocator);
        job_json::AddUint64(item, L"saveFileSize", file->GetFileSize(), allocator);
        job_json::AddUint64(item, L"origFileSize", file->GetFileSize(), allocator);
        job_json::AddString(item, L"fileURL", file->GetURL(0), allocator);
        job_json::AddString(item, L"fileState", FileStateWord(file), allocator);
        job_json::AddBool(item, L"isFolder", file->IsFolder(), allocator);
        files.PushBack(item, allocator);
    }
    return files;
}

bool CActivateDownloadTransferThread::TransferStart()
{
    SendResultReport(L"transferStart", m_fileList, false);
    return true;
}

void CActivateDownloadTransferThread::TransferCompleted(FileInfoListPtr fileList)
{
    SendResultReport(L"transferCompleted", fileList, true);
    RemoveTransferInfoDB();
    PushTermainteEvent();
}

// ---- files kept apart by the path rule ----

void CActivateDownloadTransferThread::RejectFile(const FileInfoPtr& file, const std::wstring& reason)
{
    boost::shared_ptr<CTransferFileInfo> record = boost::dynamic_pointer_cast<CTransferFileInfo>(file);
    if (record) {
        record->SetTransferError(true);
        record->SetErrorMessage(reason);
    }
    CCorvLog().Write(
        LOG_LEVEL_ERROR,
        L"Download " + Utf8ToWide(GetTransferId()) + L"\t" + reason + L"\t" + file->GetFileName() + L"\r\n",
        LOG_LAYOUT_TIME);
    std::lock_guard<std::mutex> lock(m_rejectedLock);
    m_rejectedIds.insert(file->GetUniqueId());
}

bool CActivateDownloadTransferThread::IsRejected(const std::string& uniqueId) const
{
    std::lock_guard<std::mutex> lock(m_rejectedLock);
    return m_rejectedIds.count(uniqueId) != 0;
}

bool CActivateDownloadTransferThread::HasRejectedFiles() const
{
    std::lock_guard<std::mutex> lock(m_rejectedLock);
    return !m_rejectedIds.empty();
}

std::vector<CActivateDownloadTransferThread::FileInfoPtr> CActivateDownloadTransferThread::GetRejectedFiles() const
{
    std::lock_guard<std::mutex> lock(m_rejectedLock);
    return m_rejectedFiles;
}
