#include "agent/jobs/CActivateTransferThread.h"

#include <chrono>
#include <ctime>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/JobManagerCalls.h"
#include "agent/jobs/JobClock.h"
#include "agent/jobs/JobFileList.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CAdditionFileInfo.h"
#include "common/datamodel/CAdditionFileInfoQueue.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/upload/CUploadManagerThread.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/schedule/CCompareConditionFileName.h"
#include "shared/store/CStoreWriteBehind.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "shared/store/UploadRowWrites.h"

namespace {

// The rows of a run are written in turns this far apart: a file's progress row, written
// after each slice, goes to the store once a turn. A cut agent resends at most what its
// last turn did not store.
const std::chrono::milliseconds ROW_WRITE_GATHER(200);

}  // namespace

CActivateTransferThread::CActivateTransferThread(const boost::shared_ptr<CTransferInfo>& transferInfo)
    : CJobBase(transferInfo),
      m_requestText(transferInfo ? transferInfo->GetRequestParamse() : std::wstring()),
      m_storeWrites(new CStoreWriteBehind(ROW_WRITE_GATHER))
{
}

CActivateTransferThread::~CActivateTransferThread() { m_trayWatch.Stop(); }

void CActivateTransferThread::Init() { CJobBase::Init(); }

void CActivateTransferThread::PushTermainteEvent() { job_calls::PushTerminateActivateTransfer(m_transferInfo); }

void CActivateTransferThread::Entry() { RunEntry(L"CActivateTransferThread", L"CUploadManagerThread"); }

std::wstring CActivateTransferThread::MakeSavePath()
{
    std::wstring savePath = m_transferInfo->GetSavePath();
    std::wstring subDir = m_transferInfo->GetDataSubDir();
    if (subDir.empty()) {
        const boost::gregorian::date today = job_clock::Now().date();
        wchar_t text[64];
        const std::wstring mode = m_transferInfo->GetTargetSubMode();
        if (mode == L"datefolder") {
            swprintf(text, 64, L"%d%02d%02d", static_cast<int>(today.year()), static_cast<int>(today.month()),
                     static_cast<int>(today.day()));
            subDir = text;
        } else if (mode == L"date") {
            swprintf(text, 64, L"%d%02d%02d", static_cast<int>(today.year()), static_cast<int>(today.month()),
                     static_cast<int>(today.day()));
            subDir = std::wstring(text) + m_transferInfo->GetInputDir();
        }
    }
    if (!subDir.empty()) {
        savePath = AppendPath(savePath, subDir);
        m_transferInfo->SetDataSubDir(subDir);
    }
    return savePath;
}

void CActivateTransferThread::MakePropertyData()
{
    NewRunSettings();
    CTransferInfo& request = *m_transferInfo;
    if (m_settings->GetAutoSetting()) {
        if (request.GetSliceSize() > 0)
            m_settings->SetUploadSliceSize(request.GetSliceSize());
        if (request.GetSessionCount() > 0)
            m_settings->SetUploadSessionCount(request.GetSessionCount());
    }
    const std::wstring savePath = MakeSavePath();
    m_settings->SetProduct(request.GetProduct());
    m_settings->SetTransferId(request.GetTransferId());
    m_settings->SetRequestParams(request.GetRequestParamse());
    m_settings->SetResponseUrl(request.GetResponseServer());
    m_settings->SetMFTServerUrl(request.GetMonitorServer());
    m_settings->SetRootPath(request.GetRootPath());
    if (!request.IsSliceTransfer())
        m_settings->SetSubDir(savePath);
    m_settings->SetUserId(request.GetUserId());
    m_settings->SetServerHost(request.GetServerHost());
    m_settings->SetServerId(request.GetServerId());
    m_settings->SetServerGroupId(request.GetServerGroupId());
    m_settings->SetDuplicationFile(request.GetDuplicationFile());
    m_settings->SetIsCrypt(request.GetIsCrypt());
    m_settings->IsEncryptMetaData(request.IsEncryptMetaData());
    m_settings->SetIntegritySlice(request.GetIntegritySlice());
    m_settings->SetIntegrityFile(request.GetIntegrityFile());
    m_settings->SetResumeInfoPath(Utf8ToWide(CIotConfig::Instance()->GetSqliteDbPath()));
    m_settings->PushMFTExtraData(L"UserPart", request.GetUserPart());
    ApplyRetrySettings(request);
    m_settings->SetServerInfoUrl(!request.GetServerInfoUrl().empty() ? request.GetServerInfoUrl()
                                                                     : request.GetTransferServer());
    m_settings->SetCharset(request.GetCharset());
    m_settings->IsViaTransfer(request.IsViaTransfer());
    m_settings->IsPreSignedUrl(request.IsPresignedUrl());
    MakeRequestExtras();
}

bool CActivateTransferThread::MakeFileList()
{
    const std::wstring transferServer = m_transferInfo->GetTransferServer();
    const std::wstring viaUrl = m_transferInfo->GetViaUrl();
    if (transferServer.empty())
        return false;
    if (m_fileList && m_additionQueue)
        return true;
    m_additionQueue.reset(new CAdditionFileInfoQueue());
    if (!m_fileList) {
        m_fileList = job_files::NewFileList(*this);
    }
    const eTransferMode mode = m_transferInfo->GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const WValue& files = m_transferInfo->GetFiles();
    if (!files.IsArray())
        return false;
    static const WValue nullValue;
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            break;
        std::wstring path, uniqueName;
        std::string rowId, controlId;
        bool slice = false;
        const WValue* postData = &nullValue;
        const WValue* mrtInfo = &nullValue;
        if (it->IsString()) {
            path = JsonValueToWideString(*it, std::wstring());
            slice = m_transferInfo->IsSliceTransfer();
        } else if (it->IsObject()) {
            path = JsonValueToWideString(corvjson::Member(*it, L"filePath"), std::wstring());
            uniqueName = JsonValueToWideString(corvjson::Member(*it, L"uniqueFileName"), std::wstring());
            rowId = JsonValueToString(corvjson::Member(*it, L"rowID"), std::string());
            controlId = JsonValueToString(corvjson::Member(*it, L"controlId"), std::string());
            slice = m_transferInfo->IsSliceTransfer();
            postData = &corvjson::Member(*it, L"postData");
            mrtInfo = &corvjson::Member(*it, L"mrtInfo");
        }
        const std::string localPath = WideToUtf8(path);
        boost::system::error_code ec;
        const bool folderWithContent = !localPath.empty() && boost::filesystem::is_directory(localPath, ec) &&
                                       !boost::filesystem::is_empty(localPath, ec) && !ec;
        if (folderWithContent) {
            boost::shared_ptr<CAdditionFileInfo> item(
                new CAdditionFileInfo(transferServer, path, mode, false, slice, rowId, controlId));
            if (it->IsObject()) {
                item->SetPostData(*postData);
                item->SetMrtInfo(*mrtInfo);
            }
            QueueAdditionItem(item);
        } else {
            m_fileList->InsertUploadFileInfo(mode, transferServer, viaUrl, path, uniqueName, *postData, *mrtInfo, false,
                                             slice, m_settings->GetCryptKey(), m_settings->GetCryptIV(), std::wstring(),
                                             std::wstring(), rowId, controlId);
        }
    }
    // Every record and folder of the request is known now.
    m_fileList->IsFinishAdditionFile(true);
    return true;
}

bool CActivateTransferThread::ExcludeFile(std::wstring, std::wstring, std::wstring name, std::wstring, uint64_t,
                                          std::wstring&)
{
    if (m_transferInfo->GetSpecificFile() != SPECIFIC_FILE_NAME)
        return false;
    const std::wstring expression = m_transferInfo->GetRegularExpression();
    // An over-long expression, one that does not compile and one that fails while matching
    // (too complex) all fall back to the wildcard pieces.
    if (expression.size() <= MAX_REGULAR_EXPRESSION_LENGTH) {
        try {
            boost::wregex::flag_type flags = boost::regex::perl;
            if (m_transferInfo->GetIgnoreCase())
                flags |= boost::regex::icase;
            const boost::wregex regex(expression, flags);
            return !boost::regex_search(name, regex);
        } catch (const std::exception&) {
        }
    }
    for (const std::wstring& piece : Split(expression, L";")) {
        if (piece.find_first_of(L"*?") == std::wstring::npos)
            continue;
        if (CCompareConditionFileName(name, piece).Run())
            return false;
    }
    return true;
}

bool CActivateTransferThread::LoadFromFileInfo(FileInfoPtr file) { return LoadStoredFile(file, IsRetryTransfer()); }

void CActivateTransferThread::EnsureFileList()
{
    if (!m_additionQueue)
        m_additionQueue.reset(new CAdditionFileInfoQueue());
    if (!m_fileList)
        m_fileList = job_files::NewFileList(*this);
}

void CActivateTransferThread::QueueAdditionItem(const boost::shared_ptr<CAdditionFileInfo>& item)
{
    item->SetEncryptKey(m_settings->GetCryptKey());
    item->SetEncryptIV(m_settings->GetCryptIV());
    item->IsCheckAnotherProcess(m_settings->IsCheckAnotherProcess());
    job_files::SetExcludeTest(*item, *this);
    m_additionQueue->Push(item);
}

bool CActivateTransferThread::LoadStoredFile(FileInfoPtr file, bool resume)
{
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    if (resume) {
        if (!store->LoadUploadFileInfo(GetTransferId(), file))
            return false;
        if (store->LoadUploadFileSlice(file))
            return true;
    }
    InsertFileInfoDB(file);
    return false;
}

bool CActivateTransferThread::LoadResumeFileInfo(FileInfoPtr file)
{
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    const std::string uniqueId = store->LoadUploadFileInfo(file);
    if (uniqueId.empty())
        return false;
    if (!store->LoadUploadFileSlice(uniqueId, file))
        return false;
    InsertFileInfoDB(file);
    return true;
}

bool CActivateTransferThread::LoadNewFileName(FileInfoPtr file) { return Store()->LoadNewFileName(file); }

void CActivateTransferThread::RemoveTransferInfoDB()
{
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    store->RemoveUploadFileSlice(GetTransferId());
    store->RemoveUploadFileInfo(GetTransferId());
    store->RemoveTransferInfo(GetTransferId());
}

void CActivateTransferThread::InsertTransferInfoDB()
{
    CTransferInfoDBManager::Instance()->InsertTransferInfo(m_transferInfo);
}

bool CActivateTransferThread::InsertFileInfoDB(FileInfoPtr file)
{
    return Store()->InsertUploadFileInfo(GetTransferId(), file);
}

bool CActivateTransferThread::InsertFileSlicesDB(FileInfoPtr file)
{
    return Store()->InsertUploadFileSlices(GetTransferId(), file);
}

bool CActivateTransferThread::InsertFileSliceDB(FileInfoPtr file, FileSlicePtr slice)
{
    return Store()->InsertUploadFileSlice(GetTransferId(), file, slice);
}

void CActivateTransferThread::QueueFileInfoDB(FileInfoPtr file)
{
    upload_row_writes::QueueFileInfo(*m_storeWrites, GetTransferId(), file);
}

void CActivateTransferThread::QueueFileSlicesDB(FileInfoPtr file)
{
    upload_row_writes::QueueFileSlices(*m_storeWrites, GetTransferId(), file);
}

void CActivateTransferThread::QueueFileSliceDB(FileInfoPtr file, FileSlicePtr slice)
{
    upload_row_writes::QueueFileSlice(*m_storeWrites, GetTransferId(), file, slice);
}

boost::shared_ptr<CTransferInfoDBManager> CActivateTransferThread::Store()
{
    m_storeWrites->Flush();
    return CTransferInfoDBManager::Instance();
}

void CActivateTransferThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    const std::string transferId = GetTransferId();
    m_transferInfo->IsSentFileInfoList(CTransferInfoDBManager::Instance()->IsSentFileInfoList(transferId));
    InsertTransferInfoDB();
    const bool retry = IsRetryTransfer();
    if (IsTerminate())
        return;
    if (!m_transferInfo->GetMonitorServer().empty()) {
        job_calls::MftInsertPropertyData(transferId, m_settings, false);
        job_calls::MftRunTransferThread(transferId, false);
    }
    boost::shared_ptr<CUploadManagerThread> engine(new CUploadManagerThread(
        m_settings, m_fileList, m_additionQueue, m_settings->GetSpeedCheckData(), std::make_shared<CStringTable>()));
    RegisterCallbacks(*engine);
    SetEngine(engine);
    RunEngine(*engine, retry, true);
}

void CActivateTransferThread::RunEngine(CUploadManagerThread& engine, bool retry, bool waitMft)
{
    if (!engine.Run(retry, waitMft))
        return;
    engine.join();
    m_storeWrites->Flush();
}

void CActivateTransferThread::RegisterCallbacks(CUploadManagerThread& engine)
{
    FileInfoListPtr list = m_fileList;
    engine.SetTransferStartCallback([this]() { return TransferStart(); });
    engine.SetTransferErrorConfirmCallback([this](CTransferError& error) { return TransferErrorConfirm(error); });
    engine.SetTransferCompletedCallback([this, list]() { TransferCompleted(list); });
    engine.SetTransferErrorCallback([this, list]() { TransferError(list); });
    engine.SetTransferCancelCallback([this, list]() { TransferCancel(list); });
    engine.SetFileTransferCompletedCallback([this](FileInfoPtr file) { FileTransferCompleted(file); });
    engine.SetTransferStatusCallback([this](CTransferStatus* status) { TransferStatus(status); });
    RegisterStoreCallbacks(engine);
    engine.SetPushMftInfoCallback([this](boost::shared_ptr<CMFTTransferInfo> info) { return InsertMftInfoDB(info); });
    engine.SetWaitMftCompletedCallback([this]() { WaitMftCompleted(); });
    engine.SetFileInfoListCallback([this]() { SendFileInfoList(); });
}

void CActivateTransferThread::RegisterStoreCallbacks(CUploadManagerThread& engine)
{
    // Queued writes give true: the engine goes on whatever a row write's outcome.
    engine.SetInsertFileInfoDBCallback([this](FileInfoPtr file) {
        QueueFileInfoDB(file);
        return true;
    });
    engine.SetInsertFileSlicesDBCallback([this](FileInfoPtr file) {
        QueueFileSlicesDB(file);
        return true;
    });
    engine.SetInsertFileSliceDBCallback([this](FileInfoPtr file, FileSlicePtr slice) {
        QueueFileSliceDB(file, slice);
        return true;
    });
    engine.SetLoadFileInfoDBCallback([this](FileInfoPtr file) { return LoadResumeFileInfo(file); });
    engine.SetLoadNewFileNameCallback([this](FileInfoPtr file) { return LoadNewFileName(file); });
}

bool CActivateTransferThread::TransferErrorConfirm(CTransferError& error) { return ConfirmRetry(error); }
