#include "agent/jobs/CWebpageDownloadTransferThread.h"

#include <chrono>
#include <cstddef>

#include <boost/filesystem.hpp>

#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/JobManagerCalls.h"
#include "agent/jobs/JobReportJson.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/core/RecentLocalIP.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/engine/CCreateMFTTransferInfo.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/store/CTransferInfoDBManager.h"

namespace {

std::atomic<int> g_askTimeoutMs{CWebpageDownloadTransferThread::ASK_RESUME_TIMEOUT_MS};
std::atomic<int> g_askSliceMs{CWebpageDownloadTransferThread::ASK_RESUME_SLICE_MS};

// Calls fn with each download record of records, in order.
template <class Fn>
void ForEachDownload(const std::vector<boost::shared_ptr<CFileInfo>>& records, Fn&& fn)
{
    for (const boost::shared_ptr<CFileInfo>& record : records)
        if (CDownloadFileInfo* file = dynamic_cast<CDownloadFileInfo*>(record.get()))
            fn(*file);
}

}  // namespace

void CWebpageDownloadTransferThread::SetAskResumeTimeouts(int timeoutMs, int sliceMs)
{
    g_askTimeoutMs = timeoutMs > 0 ? timeoutMs : ASK_RESUME_TIMEOUT_MS;
    g_askSliceMs = sliceMs > 0 ? sliceMs : ASK_RESUME_SLICE_MS;
}

int CWebpageDownloadTransferThread::AskTimeoutMs() { return g_askTimeoutMs; }

int CWebpageDownloadTransferThread::AskSliceMs() { return g_askSliceMs; }

CWebpageDownloadTransferThread::CWebpageDownloadTransferThread(
    const boost::shared_ptr<CWebpageDownloadTransferInfo>& transferInfo)
    : CWebpageJob(transferInfo,
                  {L"CWebpageDownloadTransferThread", L"CWebpageDownloadTransferThread", L"WebpageDownload"}),
      m_applyToAll(false),
      m_duplicateDecision(-1),
      m_askOpen(false),
      m_askAnswered(false),
      m_askStop(false),
      m_cancelQueued(false)
{
}

CWebpageDownloadTransferThread::~CWebpageDownloadTransferThread() {}

void CWebpageDownloadTransferThread::Init()
{
    CWebpageJob::Init();
    m_applyToAll = false;
    m_duplicateDecision = -1;
    m_cancelQueued = false;
    std::lock_guard<std::mutex> lock(m_askLock);
    m_askStop = false;
    m_askOpen = false;
    m_askAnswered = false;
}

void CWebpageDownloadTransferThread::Terminate(bool pause)
{
    CActivateDownloadTransferThread::Terminate(pause);
    std::lock_guard<std::mutex> lock(m_askLock);
    m_askStop = true;
    m_askCondition.notify_all();
}

void CWebpageDownloadTransferThread::MakePropertyData()
{
    CActivateDownloadTransferThread::MakePropertyData();
    m_settings->IsDownloadAction(m_webpageInfo->IsDownloadAction());
    ApplyPageSettings();
    // Encrypted content is decrypted with the settings' own key and IV (all zero unless
    // the settings give others).
}

bool CWebpageDownloadTransferThread::MakeFileList()
{
    if (m_fileList)
        return true;
    m_fileList.reset(new CFileInfoList());
    m_fileList->SetLoadFromFileCallback([this](boost::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); });
    const std::wstring viaUrl = m_webpageInfo->GetViaUrl();
    const eTransferMode mode = m_webpageInfo->GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const std::wstring targetFolder = m_webpageInfo->GetDownloadPath();
    const bool execute = m_webpageInfo->IsExecute();
    const WValue& files = m_webpageInfo->GetFiles();
    if (!files.IsArray())
        return false;
    KeepDomainFiles();
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            break;
        if (!it->IsObject())
            continue;
        if (!JsonValueToBool(corvjson::Member(*it, L"isVirtual"), false)) {
            InsertDownloadElement(*it, mode, viaUrl, targetFolder, execute);
            continue;
        }
        const std::wstring text =
            RecieveDownloadFileInfo(JsonValueToWideString(corvjson::Member(*it, L"downloadUrl"), std::wstring()));
        if (text.empty())
            continue;
        WDocument answer;
        ParseWideJson(answer, text);
        if (answer.HasParseError())
            continue;
        if (answer.IsArray()) {
            for (auto element = answer.Begin(); element != answer.End(); ++element)
                InsertDownloadElement(*element, mode, viaUrl, targetFolder, execute);
        } else if (answer.IsObject()) {
            InsertDownloadElement(answer, mode, viaUrl, targetFolder, execute);
        }
    }
    m_fileList->IsFinishAdditionFile(true);
    // The records are built and the domain row has its text: nothing reads the page's
    // request again.
    m_webpageInfo->ReleaseRequestParams();
    m_webpageInfo->ReleaseJsonRequestParams();
    return true;
}

std::wstring CWebpageDownloadTransferThread::RecieveDownloadFileInfo(const std::wstring& url)
{
    if (!m_settings || url.empty())
        return std::wstring();
    std::unique_ptr<CCorvCURL> client = MakeReportClient(url, false);
    CResponseData answer("UTF-8", false, nullptr, nullptr);
    answer.SetBodyLimit(CResponseData::LIST_BODY_LIMIT);  // a file list
    client->SetResponseHeaderPtr(&answer);
    client->SetDownloadDataPtr(&answer, WriteResponseData);
    if (client->Perform(false, nullptr, nullptr) != 0 || !answer.IsResponseOK())
        return std::wstring();
    return answer.GetResponseData();
}

bool CWebpageDownloadTransferThread::LoadFromFileInfo(FileInfoPtr file)
{
    if (!m_settings || !m_settings->GetResume())
        return false;
    return LoadStoredDownload(file);
}

void CWebpageDownloadTransferThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    const std::string transferId = GetTransferId();
    bool applyToAll = m_applyToAll;
    int decision = m_duplicateDecision;
    CTransferInfoDBManager::Instance()->GetDuplicationInfo(transferId, applyToAll, decision);
    m_applyToAll = applyToAll;
    m_duplicateDecision = decision;
    if (!m_webpageInfo->GetMonitorServer().empty()) {
        job_calls::MftInsertPropertyData(transferId, m_settings, false);
        job_calls::MftRunTransferThread(transferId, false);
    }
    boost::shared_ptr<CDownloadManagerThread> engine(
        new CDownloadManagerThread(m_settings, m_fileList, m_settings->GetSpeedCheckData(), m_stringTable));
    FileInfoListPtr list = m_fileList;
    RegisterRunCallbacks(*engine);
    engine->SetTransferStatusCallback([this](CTransferStatus* status) { CheckTimeout(status); });
    engine->SetTransferPauseCallback([this, list]() { TransferPause(list); });
    engine->SetTransferStatusIdCallback([this](eTRANSFER_STATUS_ID id) { SetTransferStatusId(id); });
    engine->SetPushMftInfoCallback([this](boost::shared_ptr<CMFTTransferInfo> info) { return InsertMftInfoDB(info); });
    SetEngine(engine);
    if (!engine->Run(m_settings->GetResume(), false))
        return;
    engine->join();
}

void CWebpageDownloadTransferThread::FileTransferCompleted(FileInfoPtr file)
{
    InsertFileInfoDB(file);
    boost::shared_ptr<CDownloadFileInfo> download = boost::dynamic_pointer_cast<CDownloadFileInfo>(file);
    if (!download || !download->IsExecute() || !download->IsTransferCompleted() || download->IsFolder())
        return;
    // Only a finished final file is opened, and only through the tray program.
    const std::wstring path = download->GetDownloadFullPath();
    boost::system::error_code ec;
    if (path.empty() || !boost::filesystem::is_regular_file(WideToUtf8(path), ec))
        return;
    CCorvIotTrayManager::Instance()->SendExecuteFile(path);
}

std::wstring CWebpageDownloadTransferThread::FilesJson(const FileInfoListPtr& fileList, eWebpageTransferState state,
                                                       bool live)
{
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    WValue files(rapidjson::kArrayType);
    ForEachDownload(ReportRecords(fileList), [&](CDownloadFileInfo& file) {
        WValue item(rapidjson::kObjectType);
        PageItem(item, file, state, live, allocator);
        files.PushBack(item, allocator);
    });
    document.AddMember(WValue(L"files", allocator), files, allocator);
    return JsonToWideString(document);
}

void CWebpageDownloadTransferThread::PageItem(WValue& item, CDownloadFileInfo& file, eWebpageTransferState state,
                                              bool live, WAllocator& allocator)
{
    const bool rejected = IsRejected(file.GetUniqueId());
    const std::wstring word = rejected ? L"error" : CWebpageJobState::FileStateWord(file, state, live);
    job_json::AddString(item, L"rowID", Utf8ToWide(file.GetRowId()), allocator);
    job_json::AddString(item, L"controlId", Utf8ToWide(file.GetControlId()), allocator);
    job_json::AddString(item, L"filePath", file.GetDownloadPath(), allocator);
    job_json::AddString(item, L"fileName", file.GetFileName(), allocator);
    job_json::AddUint64(item, L"saveFileSize", file.GetFileSize(), allocator);
    job_json::AddUint64(item, L"origFileSize", file.GetFileSize(), allocator);
    job_json::AddString(item, L"fileURL", file.GetUrlToString(), allocator);
    job_json::AddString(item, L"fileState", word, allocator);
    job_json::AddBool(item, L"isFolder", file.IsFolder(), allocator);
    AddFileEnd(item, file, state, !rejected && file.IsTransferCompleted(), rejected || file.IsTransferError(),
               allocator);
    for (const auto& custom : file.GetCustomValue())
        job_json::AddString(item, custom.first.c_str(), custom.second, allocator);
}

std::string CWebpageDownloadTransferThread::EndFilesValue(const FileInfoListPtr& fileList, eWebpageTransferState state)
{
    // Item by item into the UTF-8 text: the list is never held whole as a wide document.
    alignas(std::max_align_t) char block[8192];
    WAllocator allocator(block, sizeof(block));
    job_json::Utf8ArrayWriter files;
    ForEachDownload(ReportRecords(fileList), [&](CDownloadFileInfo& file) {
        {
            WValue item(rapidjson::kObjectType);
            PageItem(item, file, state, false, allocator);
            files.Item(item);
        }
        allocator.Clear();
    });
    return files.Finish();
}

void CWebpageDownloadTransferThread::KeepFilesText(const FileInfoListPtr& fileList, eWebpageTransferState state)
{
    m_page.SetFilesValue(state, EndFilesValue(fileList, state));
    m_page.SetTransferState(state);
}

void CWebpageDownloadTransferThread::EndRun(const FileInfoListPtr& fileList, eWebpageTransferState state)
{
    if (state != WEBPAGE_TRANSFER_COMPLETE) {
        RecordDomainRow();
        KeepFilesText(fileList, state);
        return;
    }
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    store->RemoveDuplicationInfo(GetTransferId());
    const int count = fileList ? fileList->FileInfoListCount() : 0;
    // One transaction for all the completed files' rows, not two commits a file.
    std::vector<std::string> completed;
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<CTransferFileInfo> record =
            boost::dynamic_pointer_cast<CTransferFileInfo>(fileList->GetFileInfo(i));
        if (record && record->IsTransferCompleted())
            completed.push_back(record->GetUniqueId());
    }
    store->RemoveDownloadFilesByUniqueIds(completed);
    m_page.SetFilesValue(WEBPAGE_TRANSFER_COMPLETE, EndFilesValue(fileList, WEBPAGE_TRANSFER_COMPLETE));
    // The rows go before the page can see Complete (its resume list no longer offers it).
    RemoveTransferInfoDB();
    store->RemoveDomainInfo(m_webpageInfo->GetDomain(), m_webpageInfo->IsUpload());
    m_page.SetTransferState(WEBPAGE_TRANSFER_COMPLETE);
}

void CWebpageDownloadTransferThread::PushPageTerminate() { job_calls::PushTerminateWebpageDownload(m_transferInfo); }
