#include "tray/upload/CSendUploadThread.h"

#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CSendTransferInfo.h"
#include "tray/jobs/CTrayJobClient.h"
#include "tray/jobs/TrayJobNotice.h"
#include "tray/server/CTransferResultDelivery.h"
#include "tray/shell/TrayPost.h"

CSendUploadThread::CSendUploadThread(const boost::shared_ptr<CSendTransferInfo>& record,
                                     const std::wstring& agentFolder, const std::wstring& databaseFolder)
    : CUploadThread(record, agentFolder, databaseFolder)
{
}

boost::shared_ptr<CSendTransferInfo> CSendUploadThread::Record() const
{
    return boost::static_pointer_cast<CSendTransferInfo>(m_record);
}

void CSendUploadThread::Init()
{
    CUploadThread::Init();
    SetTransferStartError(false);
    m_cancelledByReceiver = false;
    m_signInRefused = false;
    m_removeRows = true;
}

bool CSendUploadThread::GetTransferStartError()
{
    std::lock_guard<std::mutex> guard(m_jobLock);
    return m_transferStartError;
}

void CSendUploadThread::SetTransferStartError(bool value)
{
    std::lock_guard<std::mutex> guard(m_jobLock);
    m_transferStartError = value;
}

void CSendUploadThread::MakeKindValues() { m_settings->PushPostData(L"_receiverId", Record()->GetReceiverId()); }

bool CSendUploadThread::PostToReceiver(const std::wstring& action, const std::wstring& param, std::string* body)
{
    int status = 0;
    return TrayPostForm(Record()->GetReceiverCommandUrl(),
                        {{L"_action", WideToUtf8(action)}, {L"_param", WideToUtf8(param)}}, 1, body, &status);
}

bool CSendUploadThread::SendTransferStart()
{
    if (Record()->GetReceiverCommandUrl().empty())
        return true;
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    document.AddMember(L"action", L"sendTransferStart", a);
    document.AddMember(L"receiverId", WValue(Record()->GetReceiverId().c_str(), a), a);
    document.AddMember(L"transferId", WValue(Utf8ToWide(TransferId()).c_str(), a), a);
    std::string body;
    if (!PostToReceiver(L"sendTransferStart", JsonToWideString(document), &body))
        return false;
    // Only the exact text "true" accepts the send.
    if (body == "true")
        return true;
    m_cancelledByReceiver = true;
    return false;
}

bool CSendUploadThread::SendTransferEnd()
{
    if (Record()->GetReceiverCommandUrl().empty())
        return true;
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    document.AddMember(L"action", L"sendTransferEnd", a);
    document.AddMember(L"receiverId", WValue(Record()->GetReceiverId().c_str(), a), a);
    document.AddMember(L"transferId", WValue(Utf8ToWide(TransferId()).c_str(), a), a);
    std::string body;
    return PostToReceiver(L"sendTransferEnd", JsonToWideString(document), &body) && body == "true";
}

void CSendUploadThread::SendNotificationToReceiver(const std::wstring& type, const std::wstring& content)
{
    const boost::shared_ptr<CSendTransferInfo> record = Record();
    if (record->GetReceiverCommandUrl().empty())
        return;
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    document.AddMember(L"action", L"message", a);
    document.AddMember(L"receiverID", WValue(record->GetReceiverId().c_str(), a), a);
    document.AddMember(L"senderID", WValue(record->GetSenderId().c_str(), a), a);
    document.AddMember(L"messageType", WValue(type.c_str(), a), a);
    document.AddMember(L"content", WValue(content.c_str(), a), a);
    document.AddMember(L"fileCount", WValue(std::to_wstring(record->GetFileCount()).c_str(), a), a);
    document.AddMember(L"totalFileSize", WValue(std::to_wstring(record->GetTotalFileSize()).c_str(), a), a);
    if (type == L"receiver_transfer_completed")
        document.AddMember(L"folderPath", WValue(AppendPath(record->GetRootPath(), record->GetSavePath()).c_str(), a),
                           a);
    PostToReceiver(L"message", JsonToWideString(document), nullptr);
}

bool CSendUploadThread::SendTransferStatus(const std::wstring& status)
{
    const std::wstring url = Record()->GetMessageUrl();
    if (url.empty())
        return false;
    return TrayPostForm(url, {{L"_transferId", TransferId()}, {L"_status", WideToUtf8(status)}}, 1);
}

void CSendUploadThread::SendTransferInfo(const std::wstring& state, const FileListPtr& list)
{
    const std::wstring url = GetCallbackUrl();
    if (url.empty() || !m_settings)
        return;
    const boost::shared_ptr<CSendTransferInfo> record = Record();
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    WValue files(rapidjson::kArrayType);
    AddReportEntries(files, list, false, a);
    document.AddMember(L"files", files, a);
    document.AddMember(L"transferState", WValue(state.c_str(), a), a);
    document.AddMember(L"transferId", WValue(Utf8ToWide(TransferId()).c_str(), a), a);
    WValue recipients(rapidjson::kArrayType);
    for (const std::wstring& recipient : record->GetRecipientList())
        recipients.PushBack(WValue(recipient.c_str(), a), a);
    document.AddMember(L"recipientList", recipients, a);
    document.AddMember(L"optionalMessage", WValue(record->GetOptionalMessage().c_str(), a), a);
    document.AddMember(L"loginId", WValue(record->GetSenderId().c_str(), a), a);
    const std::wstring json = JsonToWideString(document);
    for (int attempt = 0; attempt < REPORT_ATTEMPTS; ++attempt) {
        CTrayJobClient client(*m_settings, url);
        client.SetPostData(L"_param", json);
        CResponseData answer("UTF-8", false);
        answer.SetStatusOnly();  // judged by its status; the body only goes to the log
        client.SetResponseHeaderPtr(&answer);
        client.SetDownloadDataPtr(&answer, WriteResponseData);
        const int code = client.Perform();
        CCorvLog log(m_settings);
        if (code != 0) {
            log.Write(LOG_LEVEL_DEBUG, CCorvCURL::GetErrorMessage(code) + L"\tSendTransferInfo Failed\r\n",
                      LOG_LAYOUT_TIME);
            continue;
        }
        log.Write(LOG_LEVEL_DEBUG,
                  L"SendTransferInfo\r\n\r\n" + client.GetRequestMessage() + L"\r\n" + answer.GetResponseMessage() +
                      answer.GetResponseData(),
                  LOG_LAYOUT_ALL);
        if (answer.IsResponseOK())
            return;
    }
}

bool CSendUploadThread::TransferStart()
{
    const boost::shared_ptr<CSendTransferInfo> record = Record();
    // A send for another user (or nobody) sends nothing to the receiver.
    if (!CheckSignIn(record->GetSenderId())) {
        m_signInRefused = true;
        SetTransferStartError(true);
        return false;
    }
    if (!SendTransferStart()) {
        SetTransferStartError(true);
        return false;
    }
    SendTransferStatus(L"start");
    TrayJobNotice::AddRunning(Utf8ToWide(TransferId()));
    if (record->IsNotifyTransferStart()) {
        TrayJobNotice::Show(SENDER_TRANSFER_START);
        SendNotificationToReceiver(L"receiver_transfer_start", L"Transfer Start");
    }
    CUploadThread::TransferStart();
    return true;
}

void CSendUploadThread::TransferStatus(CTransferStatus*) { CheckSignIn(Record()->GetSenderId()); }

void CSendUploadThread::TransferCompleted(FileListPtr list)
{
    const boost::shared_ptr<CSendTransferInfo> record = Record();
    SendExecuteFile();
    SendTransferStatus(L"completed");
    SendTransferInfo(L"completed", list);
    SendTransferEnd();
    if (record->IsNotifyTransferCompleted())
        SendNotificationToReceiver(L"receiver_transfer_completed", L"Transfer Completed");
    TrayJobNotice::RemoveRunning(Utf8ToWide(TransferId()));
    if (record->IsNotifyTransferCompleted())
        TrayJobNotice::Show(SENDER_TRANSFER_COMPLETED);
    RemoveTransferInfoDB();
}

void CSendUploadThread::TransferCancel(FileListPtr)
{
    SendTransferStatus(L"cancel");
    SendTransferEnd();
    std::wstring key = SENDER_TRANSFER_CANCEL;
    if (m_cancelledByReceiver)
        key = SENDER_TRANSFER_CANCEL_BY_RECEIVER;
    else
        SendNotificationToReceiver(L"receiver_transfer_cancel", L"Transfer Cancel");
    TrayJobNotice::RemoveRunning(Utf8ToWide(TransferId()));
    TrayJobNotice::Show(key);
    if (m_removeRows)
        RemoveTransferInfoDB();
}

void CSendUploadThread::TransferError(FileListPtr list)
{
    if (m_signInRefused) {
        CTransferResultDelivery().ErrorInfoDelivery(m_record->GetTransferInfoType(), TransferId(), L"");
        return;
    }
    SendTransferStatus(L"error");
    if (m_cancelledByReceiver) {
        TransferCancel(list);
        return;
    }
    if (!GetTransferStartError())
        SendTransferEnd();
    SendTransferInfo(L"error", list);
    CTransferResultDelivery().ErrorInfoDelivery(m_record->GetTransferInfoType(), TransferId(), L"");
    TrayJobNotice::RemoveRunning(Utf8ToWide(TransferId()));
}
