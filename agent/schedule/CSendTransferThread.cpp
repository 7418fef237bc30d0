#include "agent/schedule/CSendTransferThread.h"

#include "agent/core/AgentConstants.h"
#include "agent/core/AgentRequest.h"
#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobs/CActivateTransferThreadReports.h"
#include "agent/jobs/JobReportJson.h"
#include "agent/schedule/ScheduleUploadSettings.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfoList.h"
#include "shared/requests/CSendTransferInfo.h"

namespace {

const wchar_t STATUS_START[] = L"start";
const wchar_t STATUS_COMPLETED[] = L"completed";
const wchar_t STATUS_CANCEL[] = L"cancel";
const wchar_t STATUS_ERROR[] = L"error";

std::wstring StartEndParam(const std::wstring& action, const std::wstring& receiverId, const std::string& transferId)
{
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    job_json::AddString(document, L"action", action, allocator);
    job_json::AddString(document, L"receiverId", receiverId, allocator);
    job_json::AddString(document, L"transferId", Utf8ToWide(transferId), allocator);
    return JsonToWideString(document);
}

}  // namespace

CSendTransferThread::CSendTransferThread(const boost::shared_ptr<CSendTransferInfo>& transferInfo)
    : CSendJob<CActivateTransferThread>(transferInfo), m_sendInfo(transferInfo), m_cancelByReceiver(false)
{
}

CSendTransferThread::~CSendTransferThread() = default;

void CSendTransferThread::Init()
{
    CSendJob<CActivateTransferThread>::Init();
    m_cancelByReceiver = false;
}

void CSendTransferThread::MakePropertyData()
{
    // A fresh settings object for each run: the last run's engine and MFT thread may still
    // read the one they were given, which therefore never changes once shared.
    m_settings = MakeScheduledUploadSettings(*m_transferInfo, MakeSavePath(), std::wstring());
    m_settings->PushPostData(L"_receiverId", m_sendInfo->GetReceiverId());
    MakeRequestExtras();
}

void CSendTransferThread::Entry()
{
    if (!StartRun())
        return;
    WriteDebug(L"CSendTransferThread::Entry start\r\n");
    if (!MakeFileList()) {
        SetRunning(false);
        WriteDebug(L"CSendTransferThread MakeFileList Failed\r\n");
        PushEraseTransferThreadEvent();
        return;
    }
    WriteDebug(L"CSendTransferThread CUploadManagerThread Start\r\n");
    ExecuteTransferThread();
    WriteDebug(L"CSendTransferThread CUploadManagerThread End\r\n");
    SetRunning(false);
    if (IsPause())
        return;
    PushEraseTransferThreadEvent();
}

bool CSendTransferThread::TransferStart()
{
    if (!SendTransferStart()) {
        SetTransferStartError(true);
        return false;
    }
    SendTransferStatus(STATUS_START);
    CCorvIotTrayManager::Instance()->SendTransferStart(Utf8ToWide(GetTransferId()));
    if (m_sendInfo->IsNotifyTransferStart()) {
        SendNotification(L"sender_transfer_start", L"Transfer Start");
        SendNotificationToReceiver(L"receiver_transfer_start", L"Transfer Start");
    }
    CActivateTransferThread::TransferStart();
    return true;
}

void CSendTransferThread::TransferCompleted(FileInfoListPtr fileList)
{
    SendExecuteFile();
    SendTransferStatus(STATUS_COMPLETED);
    SendTransferEnd();
    CCorvIotTrayManager::Instance()->SendTransferEnd(Utf8ToWide(GetTransferId()));
    if (m_sendInfo->IsNotifyTransferCompleted()) {
        SendNotification(L"sender_transfer_completed", L"Transfer Completed");
        SendNotificationToReceiver(L"receiver_transfer_completed", L"Transfer Completed");
    }
    SendTransferInfo(STATUS_COMPLETED, fileList);
    RemoveTransferInfoDB();
    PushTermainteEvent();
}

void CSendTransferThread::EndAsTrayLost(FileInfoListPtr fileList)
{
    // the send stops as an error and keeps its rows: the retry scheduler resumes it
    SendTransferStatus(STATUS_ERROR);
    SendTransferInfo(STATUS_ERROR, fileList);
    PushTermainteEvent();
}

void CSendTransferThread::TransferCancel(FileInfoListPtr fileList)
{
    if (m_trayLost) {
        EndAsTrayLost(fileList);
        return;
    }
    SendTransferStatus(STATUS_CANCEL);
    SendTransferEnd();
    CCorvIotTrayManager::Instance()->SendTransferEnd(Utf8ToWide(GetTransferId()));
    if (m_cancelByReceiver)
        SendNotification(L"sender_transfer_cancel_by_receiver", L"Transfer Cancel");
    else
        SendNotificationToReceiver(L"receiver_transfer_cancel", L"Transfer Cancel");
    SendTransferInfo(STATUS_CANCEL, fileList);
    if (m_removeTransferInfoDB)
        RemoveTransferInfoDB();
    PushTermainteEvent();
}

void CSendTransferThread::TransferError(FileInfoListPtr fileList)
{
    // refused by the receiver: one final status, "cancel"
    if (m_cancelByReceiver) {
        TransferCancel(fileList);
        return;
    }
    if (m_trayLost) {
        EndAsTrayLost(fileList);
        return;
    }
    SendTransferStatus(STATUS_ERROR);
    if (!GetTransferStartError()) {
        SendTransferEnd();
        CCorvIotTrayManager::Instance()->SendTransferEnd(Utf8ToWide(GetTransferId()));
    }
    SendTransferInfo(STATUS_ERROR, fileList);
    PushTermainteEvent();
}

void CSendTransferThread::PushTermainteEvent()
{
    if (std::shared_ptr<CActivateTransferManagerThread> jobs = CActivateTransferManagerThread::Instance())
        jobs->PushTerminateSendTransfer(m_transferInfo);
}

void CSendTransferThread::SendNotification(const std::wstring& type, const std::wstring& content)
{
    const std::wstring senderId = m_sendInfo->GetSenderId();
    const std::wstring receiverId = m_sendInfo->GetReceiverId();
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    tray->SendGetLoginId();
    const std::wstring loginId = tray->GetLoginId();
    if (loginId.empty() || loginId != senderId)
        return;
    tray->SendNotification(type, L"", content, receiverId, L"", L"", L"", L"", L"");
}

bool CSendTransferThread::PostSendForm(const std::wstring& url, const std::wstring& action, const std::wstring& param,
                                       std::wstring* body)
{
    std::unique_ptr<CCorvCURL> client = CreateAgentClient(true);
    client->SetURL(url);
    client->SetPostData(L"_action", action);
    client->SetPostData(L"_param", param);
    CResponseData answer("UTF-8", false, nullptr, nullptr);
    answer.SetStatusOnly(body == nullptr);
    AttachAnswer(*client, answer);
    if (client->Perform(false, nullptr, nullptr) != 0 || !answer.IsResponseOK())
        return false;
    if (body)
        *body = answer.GetResponseData();
    return true;
}

bool CSendTransferThread::SendTransferStart()
{
    const std::wstring url = m_sendInfo->GetReceiverCommandUrl();
    if (url.empty())
        return true;
    std::wstring body;
    if (!PostSendForm(url, L"sendTransferStart",
                      StartEndParam(L"sendTransferStart", m_sendInfo->GetReceiverId(), GetTransferId()), &body))
        return false;
    if (body == L"true")
        return true;
    m_cancelByReceiver = true;
    return false;
}

bool CSendTransferThread::SendTransferEnd()
{
    const std::wstring url = m_sendInfo->GetReceiverCommandUrl();
    if (url.empty())
        return true;
    std::wstring body;
    if (!PostSendForm(url, L"sendTransferEnd",
                      StartEndParam(L"sendTransferEnd", m_sendInfo->GetReceiverId(), GetTransferId()), &body))
        return false;
    return body == L"true";
}

void CSendTransferThread::SendNotificationToReceiver(const std::wstring& type, const std::wstring& content)
{
    const std::wstring url = m_sendInfo->GetReceiverCommandUrl();
    if (url.empty())
        return;
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    job_json::AddString(document, L"action", L"message", allocator);
    job_json::AddString(document, L"receiverID", m_sendInfo->GetReceiverId(), allocator);
    job_json::AddString(document, L"senderID", m_sendInfo->GetSenderId(), allocator);
    job_json::AddString(document, L"messageType", type, allocator);
    job_json::AddString(document, L"content", content, allocator);
    job_json::AddString(document, L"fileCount", std::to_wstring(m_sendInfo->GetFileCount()), allocator);
    job_json::AddString(document, L"totalFileSize", std::to_wstring(m_sendInfo->GetTotalFileSize()), allocator);
    if (type == L"receiver_transfer_completed")
        job_json::AddString(document, L"folderPath", AppendPath(m_sendInfo->GetRootPath(), m_sendInfo->GetSavePath()),
                            allocator);
    PostSendForm(url, L"message", JsonToWideString(document), nullptr);
}

bool CSendTransferThread::SendTransferStatus(const std::wstring& status)
{
    return PostSendStatus(m_sendInfo->GetMessageUrl(), GetTransferId(), status);
}

std::wstring CSendTransferThread::MakeTransferInfoJson(const std::wstring& state, FileInfoListPtr fileList)
{
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    // the state JSON's files carry no "fileId"
    WValue files = upload_reports::ResultFiles(fileList, false, allocator);
    document.AddMember(WValue(L"files", allocator), files, allocator);
    job_json::AddString(document, L"transferState", state, allocator);
    job_json::AddString(document, L"transferId", Utf8ToWide(GetTransferId()), allocator);
    WValue recipients(rapidjson::kArrayType);
    for (const std::wstring& recipient : m_sendInfo->GetRecipientList())
        recipients.PushBack(WValue(recipient.c_str(), allocator), allocator);
    document.AddMember(WValue(L"recipientList", allocator), recipients, allocator);
    job_json::AddString(document, L"optionalMessage", m_sendInfo->GetOptionalMessage(), allocator);
    job_json::AddString(document, L"loginId", m_sendInfo->GetSenderId(), allocator);
    return JsonToWideString(document);
}

void CSendTransferThread::SendTransferInfo(const std::wstring& state, FileInfoListPtr fileList)
{
    const std::wstring url = GetCallbackUrl();
    if (url.empty() || !m_settings)
        return;
    const std::wstring json = MakeTransferInfoJson(state, fileList);
    CCorvLog log(m_settings);
    for (int attempt = 0; attempt < RESULT_REPORT_TRIES; ++attempt) {
        CCorvCURL client(m_settings->GetBrowserInfo(), m_settings->GetConnectTimeoutSecond(),
                         m_settings->GetSocketTimeoutSecond(), m_settings->GetUseProxy(), m_settings->GetProxyUserId(),
                         m_settings->GetProxyPassword(), true);
        client.SetCharset(m_settings->GetCharset());
        client.SetURL(url);
        client.SetUserAgent(m_settings->GetUserAgent());
        client.SetCookie(m_settings->GetCookie(), m_settings->GetJSessionId());
        client.SetHeader(L"Accept", AGENT_ACCEPT_HEADER);
        client.SetHeader(L"Cache-Control", AGENT_CACHE_CONTROL_HEADER);
        client.SetPostData(L"_param", json);
        CResponseData answer("UTF-8", false, nullptr, nullptr);
        answer.SetStatusOnly();  // judged by its status; the body only goes to the log
        AttachAnswer(client, answer);
        const int code = client.Perform(false, nullptr, nullptr);
        if (code != 0) {
            log.Write(LOG_LEVEL_DEBUG, CCorvCURL::GetErrorMessage(code) + L"\tSendTransferInfo Failed\r\n",
                      LOG_LAYOUT_TIME);
            continue;
        }
        log.Write(LOG_LEVEL_DEBUG,
                  L"SendTransferInfo\r\n\r\n" + CCorvLog::MaskSecrets(client.GetRequestMessage()) + L"\r\n" +
                      answer.GetResponseMessage() + answer.GetResponseData(),
                  LOG_LAYOUT_ALL);
        if (answer.IsResponseOK())
            return;
    }
}
