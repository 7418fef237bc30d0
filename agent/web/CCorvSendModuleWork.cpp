// The /send actions that start work: sends, receives, restores, daily-backup schedules and
// the tray's windows.
#include "agent/jobmanager/JobManagerCalls.h"
#include "agent/schedule/CDailyBackupManager.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "agent/web/CCorvSendModule.h"
#include "agent/web/WebJson.h"
#include "agent/web/WebWindows.h"
#include "common/core/CCorvLog.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"

using namespace corvjson;
using namespace webjson;

namespace {

bool ReadRequest(const std::wstring& param, const wchar_t* word, WDocument& document)
{
    return ParseParam(document, param) && IsAction(document, word);
}

// Asks the tray for its user; true when somebody is signed in and it is `user`.
bool IsSignedInUser(const std::wstring& user)
{
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    tray->SendGetLoginId();
    const std::wstring login = tray->GetLoginId();
    return !login.empty() && login == user;
}

// The window requests' checks: the signed-in user is "id" and "uuid" is not empty.
bool IsSignedInRequest(const WDocument& document) { return IsSignedInUser(Text(document, L"id")); }

bool ReadWindowRequest(const std::wstring& param, const wchar_t* word, WDocument& document, std::wstring& uuid)
{
    return webwindows::ReadWindowRequest(param, word, document, uuid, &IsSignedInRequest);
}

// The receive of a notification click: the notification may come from another machine, so
// the folder is the tray's download folder and existing files are kept, whatever it names.
// Rewrites the request (what the job loads, and stores for its retries); false when the tray
// gives no download folder.
bool ReceiveIntoDownloadFolder(WDocument& document, std::wstring& param)
{
    const std::wstring folder = CCorvIotTrayManager::Instance()->SendGetDownloadPath();
    if (folder.empty() || folder[0] != L'/') {
        CCorvLog().Write(LOG_LEVEL_ERROR,
                         L"sendDownload " + Text(document, L"transferId") +
                             L"\tthe tray gave no download folder; nothing received\r\n",
                         LOG_LAYOUT_TIME);
        return false;
    }
    SetMember(document, L"rootpath", folder);
    SetMember(document, L"target-action", std::wstring(L"numbering"));
    param = JsonToWideString(document);
    return true;
}

}  // namespace

bool CCorvSendModule::SendUpload(std::wstring param)
{
    WDocument document;
    if (!ReadRequest(param, L"send", document) || !IsSignedInUser(Text(document, L"senderID")))
        return false;
    const std::string transferId = Utf8(document, L"transferId");
    if (transferId.empty())
        return false;
    boost::shared_ptr<CSendTransferInfo> record(new CSendTransferInfo(transferId));
    record->SetRequestParams(param);
    if (!record->LoadFromParams())
        return false;
    job_calls::PushStartSendTransfer(record);
    return true;
}

bool CCorvSendModule::SendDownload(std::wstring param)
{
    WDocument document;
    if (!ReadRequest(param, L"sendDownload", document) || !IsSignedInUser(Text(document, L"receiverID")))
        return false;
    const std::string transferId = Utf8(document, L"transferId");
    if (transferId.empty() || Text(document, L"rootpath").empty())
        return false;
    if (m_fromTray && !ReceiveIntoDownloadFolder(document, param))
        return false;
    boost::shared_ptr<CSendDownloadTransferInfo> record(new CSendDownloadTransferInfo(transferId));
    record->SetRequestParams(param);
    if (!record->LoadFromParams())
        return false;
    job_calls::PushStartSendDownloadTransfer(record);
    return true;
}

bool CCorvSendModule::SendUploadCancel(std::wstring param)
{
    WDocument document;
    if (!ReadRequest(param, L"sendUploadCancel", document))
        return false;
    boost::shared_ptr<CSendTransferInfo> record(new CSendTransferInfo(Utf8(document, L"transferId")));
    job_calls::PushTerminateSendTransfer(record);
    return true;
}

bool CCorvSendModule::SendDownloadCancel(std::wstring param)
{
    WDocument document;
    if (!ReadRequest(param, L"sendDownloadCancel", document))
        return false;
    boost::shared_ptr<CSendDownloadTransferInfo> record(new CSendDownloadTransferInfo(Utf8(document, L"transferId")));
    job_calls::PushTerminateSendDownloadTransfer(record);
    return true;
}

bool CCorvSendModule::SendTransferStart(std::wstring param)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    WDocument document;
    if (!ReadRequest(param, L"sendTransferStart", document))
        return false;
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    if (!tray->IsExistProcess())
        return false;
    tray->SetCorvIotTrayPort(tray->GetCorvIotTrayPortFromFile());
    if (tray->SendGetLoginId() != Text(document, L"receiverId"))
        return false;
    const std::wstring transferId = Text(document, L"transferId");
    tray->PushSendTransferStartId(transferId);
    tray->SendTransferStart(transferId);
    return true;
}

bool CCorvSendModule::SendTransferEnd(std::wstring param)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    WDocument document;
    if (!ReadRequest(param, L"sendTransferEnd", document))
        return false;
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    const std::wstring transferId = Text(document, L"transferId");
    tray->RemoveSendTransferStartId(transferId);
    tray->SendTransferEnd(transferId);
    return true;
}

bool CCorvSendModule::Restore(std::wstring param)
{
    WDocument document;
    if (!ReadRequest(param, L"restore", document) || !IsSignedInUser(Text(document, L"userId")))
        return false;
    const std::string userId = Utf8(document, L"userId");
    if (userId.empty())
        return false;
    boost::shared_ptr<CRestoreTransferInfo> record(new CRestoreTransferInfo(userId));
    record->SetRequestParams(param);
    if (!record->LoadFromParams())
        return false;
    job_calls::PushStartRestore(record);
    return true;
}

bool CCorvSendModule::InsertSchedule(std::wstring param)
{
    WDocument document;
    // One schedule object; an array of schedules is refused.
    if (!ReadRequest(param, L"insertSchedule", document) || !document.IsObject())
        return false;
    const std::wstring userId = Text(document, L"userId");
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    if (userId.empty() || userId != tray->GetLoginId())
        return false;
    if (!CDailyBackupManager::Instance()->InsertSchedule(document))
        return false;
    tray->SendSetDailyBackupSchedule();
    return true;
}

bool CCorvSendModule::OpenFileDialog(mg_connection* connection, std::wstring param)
{
    WDocument document;
    std::wstring uuid;
    return ReadWindowRequest(param, L"openFileDialog", document, uuid) &&
           webwindows::OpenFileDialog(connection, document, uuid);
}

bool CCorvSendModule::DirDialog(mg_connection* connection, std::wstring param)
{
    WDocument document;
    std::wstring uuid;
    if (!ReadWindowRequest(param, L"dirDialog", document, uuid))
        return false;
    return CCorvIotTrayManager::Instance()->SendDirDialog(connection, uuid, Text(document, L"resource"),
                                                          Text(document, L"defaultPath"));
}

bool CCorvSendModule::SelectFolderDialog(mg_connection* connection, std::wstring param)
{
    WDocument document;
    std::wstring uuid;
    if (!ReadWindowRequest(param, L"selectFolderDialog", document, uuid))
        return false;
    return CCorvIotTrayManager::Instance()->SendSelectFolderDialog(connection, uuid, Text(document, L"resource"),
                                                                   Text(document, L"defaultPath"));
}

bool CCorvSendModule::ShowDropZone(mg_connection* connection, std::wstring param)
{
    WDocument document;
    std::wstring uuid;
    return ReadWindowRequest(param, L"showDropZone", document, uuid) &&
           webwindows::ShowDropZone(connection, document, uuid, false);
}

bool CCorvSendModule::HideDropZone(std::wstring param) { return webwindows::HideDropZone(param); }

bool CCorvSendModule::GetDownloadPath(std::wstring param, std::wstring& path)
{
    WDocument document;
    if (!ReadRequest(param, L"getDownloadPath", document) || !IsSignedInUser(Text(document, L"id")))
        return false;
    path = CCorvIotTrayManager::Instance()->SendGetDownloadPath();
    return !path.empty();
}

bool CCorvSendModule::OpenFolder(std::wstring param)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    WDocument document;
    if (!ReadRequest(param, L"openFolder", document) || !IsSignedInUser(Text(document, L"id")))
        return false;
    return CCorvIotTrayManager::Instance()->SendOpenFolder(Text(document, L"folderPath"));
}
