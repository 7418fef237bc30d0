#include "agent/schedule/CScheduleDownloadTransferThread.h"

#include "agent/core/AgentConstants.h"
#include "agent/core/AgentRequest.h"
#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobs/JobFileList.h"
#include "agent/jobs/JobReportJson.h"
#include "agent/schedule/ScheduleUploadSettings.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"

CScheduleDownloadTransferThread::CScheduleDownloadTransferThread(
    const boost::shared_ptr<CScheduleDownloadTransferInfo>& transferInfo)
    : CScheduleJob<CActivateDownloadTransferThread, CScheduleDownloadTransferInfo>(transferInfo)
{
}

CScheduleDownloadTransferThread::~CScheduleDownloadTransferThread() = default;

void CScheduleDownloadTransferThread::PushTermainteEvent()
{
    if (std::shared_ptr<CActivateTransferManagerThread> jobs = CActivateTransferManagerThread::Instance())
        jobs->PushTerminateScheduleDownloadTransfer(m_scheduleInfo);
}

void CScheduleDownloadTransferThread::MakePropertyData()
{
    CActivateDownloadTransferThread::MakePropertyData();
    m_settings->PushMFTExtraData(L"ScheduleId", m_scheduleInfo->GetScheduleId());
}

void CScheduleDownloadTransferThread::Entry()
{
    SetRunning(true);
    if (IsTerminate()) {
        SetRunning(false);
        PushEraseTransferThreadEvent();
        return;
    }
    MakePropertyData();
    WriteDebug(L"CScheduleDownloadTransferThread::Entry start\r\n");
    if (IsTerminate()) {
        SetRunning(false);
    } else if (!MakeFileList()) {
        SetRunning(false);
        WriteDebug(L"CScheduleDownloadTransferThread MakeFileList Failed\r\n");
    } else {
        WriteDebug(L"CScheduleDownloadTransferThread CScheduleDownloadTransferThread Start\r\n");
        ExecuteTransferThread();
        WriteDebug(L"CScheduleDownloadTransferThread CScheduleDownloadTransferThread End\r\n");
        SetRunning(false);
        if (IsPause())
            return;
    }
    PushEraseTransferThreadEvent();
}

bool CScheduleDownloadTransferThread::MakeFileList()
{
    if (m_fileList)
        return true;
    if (!m_scheduleInfo->GetFiles().IsArray())
        RecieveDownloadFileInfo();
    const WValue& files = m_scheduleInfo->GetFiles();
    if (!files.IsArray())
        return false;
    m_fileList = job_files::NewFileList(*this);
    const eTransferMode mode = m_scheduleInfo->GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    std::wstring targetFolder;
    if (!MakeTargetFolder(targetFolder))
        return false;
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            break;
        if (!it->IsObject()) {
            CCorvLog().Write(LOG_LEVEL_ERROR, L"CScheduleDownloadTransferThread file entry is not an object\r\n",
                             LOG_LAYOUT_TIME);
            continue;
        }
        InsertDownloadElement(*it, mode, m_scheduleInfo->GetViaUrl(), targetFolder, false);
    }
    m_fileList->IsFinishAdditionFile(true);
    return true;
}

bool CScheduleDownloadTransferThread::RecieveDownloadFileInfo()
{
    if (!m_settings)
        return false;
    CCorvCURL client(m_settings->GetBrowserInfo(), m_settings->GetConnectTimeoutSecond(),
                     m_settings->GetSocketTimeoutSecond(), m_settings->GetUseProxy(), m_settings->GetProxyUserId(),
                     m_settings->GetProxyPassword(), false);
    client.SetCharset(m_settings->GetCharset());
    client.SetURL(m_scheduleInfo->GetTransferServer());
    client.SetUserAgent(m_settings->GetUserAgent());
    client.SetCookie(m_settings->GetCookie(), m_settings->GetJSessionId());
    client.SetHeader(L"Accept", AGENT_ACCEPT_HEADER);
    client.SetHeader(L"Cache-Control", AGENT_CACHE_CONTROL_HEADER);
    const WValue& paths = m_scheduleInfo->GetServerPath();
    if (paths.IsArray() && !paths.Empty())
        client.SetPostData(L"_path", JsonValueToWideString(paths[0], std::wstring()));
    CResponseData answer(m_settings->GetCharset(), false, nullptr, nullptr);
    answer.SetBodyLimit(CResponseData::LIST_BODY_LIMIT);  // a file list
    AttachAnswer(client, answer);
    if (client.Perform(false, nullptr, nullptr) != 0 || !answer.IsResponseOK())
        return false;
    WDocument document;
    if (ParseWideJson(document, answer.GetResponseData()).HasParseError() || !document.IsArray())
        return false;
    m_scheduleInfo->SetFiles(document);
    return true;
}

std::wstring CScheduleDownloadTransferThread::MakeTransferResultQuery(const std::wstring& result,
                                                                      FileInfoListPtr fileList, bool withFiles)
{
    WDocument document;
    job_json::StartResultObject(document, m_transferInfo->GetCallbackRequestBody());
    WAllocator& allocator = document.GetAllocator();
    schedule_json::SetString(document, L"transferResult", result, allocator);
    schedule_json::SetString(document, L"scheduleId", m_scheduleInfo->GetScheduleId(), allocator);
    schedule_json::SetString(document, L"transferId", Utf8ToWide(GetTransferId()), allocator);
    if (withFiles) {
        WValue files = ResultFiles(fileList, allocator);
        schedule_json::SetValue(document, L"files", files, allocator);
    }
    return JsonToWideString(document);
}
