#include "agent/schedule/CScheduleTransferThread.h"

#include <boost/filesystem.hpp>

#include "agent/jobs/CActivateTransferThreadReports.h"
#include "agent/jobs/JobReportJson.h"
#include "agent/schedule/ScheduleJobQueue.h"
#include "agent/schedule/ScheduleUploadSettings.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CAdditionFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/engine/CTransferManagerBaseThread.h"
#include "shared/requests/CScheduleTransferInfo.h"

CScheduleTransferThread::CScheduleTransferThread(const boost::shared_ptr<CScheduleTransferInfo>& transferInfo)
    : CScheduleJob<CActivateTransferThread, CScheduleTransferInfo>(transferInfo)
{
}

CScheduleTransferThread::~CScheduleTransferThread() = default;

void CScheduleTransferThread::PushTermainteEvent()
{
    GetScheduleJobQueue()->PushTerminateScheduleTransfer(m_scheduleInfo);
}

void CScheduleTransferThread::SetRestartTransferInfo(const boost::shared_ptr<CTransferBaseInfo>& request)
{
    m_restartTransferInfo = request;
}

boost::shared_ptr<CTransferBaseInfo> CScheduleTransferThread::GetRestartTransferInfo() { return m_restartTransferInfo; }

void CScheduleTransferThread::Entry()
{
    SetRunning(true);
    if (IsTerminate()) {
        SetRunning(false);
        PushEraseTransferThreadEvent();
        return;
    }
    CheckUserPermission();
    MakePropertyData();
    WriteDebug(L"CScheduleTransferThread::Entry start\r\n");
    if (!MakeFileList()) {
        SetRunning(false);
        WriteDebug(L"CScheduleTransferThread MakeFileList Failed\r\n");
        PushEraseTransferThreadEvent();
        return;
    }
    WriteDebug(L"CScheduleTransferThread CUploadManagerThread Start\r\n");
    ExecuteTransferThread();
    WriteDebug(L"CScheduleTransferThread CUploadManagerThread End\r\n");
    SetRunning(false);
    if (IsPause())
        return;
    PushEraseTransferThreadEvent();
}

void CScheduleTransferThread::MakeScheduleSettings()
{
    // A fresh settings object for each run: the last run's engine and MFT thread may still
    // read the one they were given, which therefore never changes once shared.
    m_settings = MakeScheduledUploadSettings(*m_transferInfo, MakeSavePath(), GetScheduleId());
}

void CScheduleTransferThread::MakePropertyData()
{
    MakeScheduleSettings();
    m_settings->PushPostData(L"_scheduleId", GetScheduleId());
    MakeRequestExtras();
}

bool CScheduleTransferThread::MakeFileList()
{
    const std::wstring transferServer = m_transferInfo->GetTransferServer();
    const std::wstring viaUrl = m_transferInfo->GetViaUrl();
    if (transferServer.empty())
        return false;
    if (m_fileList && m_additionQueue)
        return true;
    EnsureFileList();
    const eTransferMode mode = m_transferInfo->GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const bool slice = m_transferInfo->IsSliceTransfer();
    const WValue& files = m_scheduleInfo->GetFiles();
    if (!files.IsArray())
        return false;
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            break;
        const std::wstring path = JsonValueToWideString(*it, std::wstring());
        const std::string localPath = WideToUtf8(path);
        boost::system::error_code ec;
        const bool folder = boost::filesystem::is_directory(localPath, ec);
        const bool empty = folder && boost::filesystem::is_empty(localPath, ec);
        if (!folder || empty || ec) {
            m_fileList->InsertUploadFileInfo(mode, transferServer, viaUrl, path, std::wstring(), false, slice,
                                             m_settings->GetCryptKey(), m_settings->GetCryptIV(), std::wstring(),
                                             std::wstring(), std::string(), std::string());
        } else {
            boost::shared_ptr<CAdditionFileInfo> item(
                new CAdditionFileInfo(transferServer, path, mode, false, slice, std::string(), std::string()));
            QueueAdditionItem(item);
        }
    }
    m_fileList->IsFinishAdditionFile(true);
    return true;
}

std::wstring CScheduleTransferThread::MakeTransferResultQuery(const std::wstring& result, FileInfoListPtr fileList,
                                                              bool withFiles)
{
    WDocument document;
    job_json::StartResultObject(document, m_transferInfo->GetCallbackRequestBody());
    WAllocator& allocator = document.GetAllocator();
    schedule_json::SetString(document, L"transferResult", result, allocator);
    schedule_json::SetString(document, L"scheduleId", GetScheduleId(), allocator);
    schedule_json::SetString(document, L"transferId", Utf8ToWide(GetTransferId()), allocator);
    if (withFiles) {
        WValue files = upload_reports::ResultFiles(fileList, true, allocator);
        schedule_json::SetValue(document, L"files", files, allocator);
    }
    return JsonToWideString(document);
}

void CScheduleTransferThread::SendFileInfoList() { PostFileInfoList(L"scheduleId", GetScheduleId()); }
