#include "tray/server/CCorvaneTrayModule.h"

#include <civetweb.h>

#include <climits>
#include <cstdio>

#include <wx/app.h>

#include "common/core/CProxyConfig.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "tray/server/TrayAnswers.h"
#include "tray/shell/CTrayApp.h"
#include "tray/shell/CTrayTaskBar.h"
#include "tray/shell/FormatSize.h"
#include "tray/shell/TrayEvents.h"
#include "tray/shell/TrayRecords.h"
#include "tray/shell/TrayStrings.h"

namespace {

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    std::wstring::size_type at = 0;
    while ((at = text.find(from, at)) != std::wstring::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

bool ParseInt64(const std::wstring& text, long long& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    if (i == text.size())
        return false;
    unsigned long long magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return false;
        const unsigned digit = static_cast<unsigned>(text[i] - L'0');
        if (magnitude > (9223372036854775808ull - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative && magnitude > 9223372036854775807ull)
        return false;
    value = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    return true;
}

std::wstring FormatWide(const wchar_t* format, const std::wstring& value)
{
    std::wstring text(format);
    ReplaceAll(text, L"%s", value);
    return text;
}

}  // namespace

bool CCorvaneTrayModule::ParseDecimalInt(const std::wstring& text, int& value)
{
    long long wide = 0;
    if (!ParseInt64(text, wide) || wide < INT_MIN || wide > INT_MAX)
        return false;
    value = static_cast<int>(wide);
    return true;
}

CTrayTaskBar* CCorvaneTrayModule::TaskBar() const
{
    return GetAppTrayTaskBar();
}

bool CCorvaneTrayModule::Run(mg_connection* connection)
{
    const std::wstring action = GetValue(L"_action");
    CTrayTaskBar* taskBar = TaskBar();
    auto flag = [this](const wchar_t* name) { return GetValue(name) == L"true"; };
    auto answer = [this](bool value) { m_result = value ? "true" : "false"; };
    if (!taskBar) {
        // No tray icon object (start-up or shut-down): nothing to act on.
    } else if (action == L"terminate") {
        Terminate();
    } else if (action == L"notification") {
        Notification();
        answer(true);
    } else if (action == L"openFileDialog") {
        OpenFileDialog(GetValue(L"_id"), GetValue(L"_resource"), flag(L"_isAddOneFile"), GetValue(L"_allowExtension"));
        answer(true);
    } else if (action == L"dirDialog") {
        DirDialog(GetValue(L"_id"), GetValue(L"_resource"), GetValue(L"_defaultPath"));
        answer(true);
    } else if (action == L"selectFolderDialog") {
        SelectFolderDialog(GetValue(L"_id"), GetValue(L"_resource"), GetValue(L"_defaultPath"));
        answer(true);
    } else if (action == L"downloadPathDialog") {
        DownloadPathDialog(GetValue(L"_id"), GetValue(L"_resource"), GetValue(L"_defaultPath"));
        answer(true);
    } else if (action == L"showDropZone") {
        int x = 0, y = 0, width = 0, height = 0;
        if (ParseDecimalInt(GetValue(L"_x"), x) && ParseDecimalInt(GetValue(L"_y"), y) &&
            ParseDecimalInt(GetValue(L"_width"), width) && ParseDecimalInt(GetValue(L"_height"), height)) {
            ShowDropZone(GetValue(L"_id"), GetValue(L"_dropId"), x, y, width, height, flag(L"_addEmptyDirectory"),
                         flag(L"_debug"));
            answer(true);
        } else {
            answer(false);
        }
    } else if (action == L"hideDropZone") {
        HideDropZone(GetValue(L"_id"));
        answer(true);
    } else if (action == L"existDropZone") {
        answer(ExistDropZone(GetValue(L"_id")));
    } else if (action == L"addLocalFiles") {
        AddLocalFiles(GetValue(L"_id"), GetValue(L"_filePath"));
        answer(true);
    } else if (action == L"getLoginId") {
        GetLoginId();
    } else if (action == L"setLoginId") {
        SetLoginId(GetValue(L"_loginId"), GetValue(L"_messageCount"), GetValue(L"_url"), GetValue(L"_dailyBackupUrl"),
                   GetValue(L"_messageUrl"), GetValue(L"_serviceName"), GetValue(L"_stringTable"));
        answer(true);
    } else if (action == L"logout") {
        Logout(GetValue(L"_logoutId"), GetValue(L"_url"));
        answer(true);
    } else if (action == L"getDownloadPath") {
        GetDownloadPath();
    } else if (action == L"messageCount") {
        int count = 0;
        if (ParseDecimalInt(GetValue(L"_messageCount"), count)) {
            MessageCount(count);
            answer(true);
        } else {
            answer(false);
        }
    } else if (action == L"transferStart") {
        TransferStart(GetValue(L"_transferId"));
        answer(true);
    } else if (action == L"transferEnd") {
        TransferEnd(GetValue(L"_transferId"));
        answer(true);
    } else if (action == L"setDailyBackupSchedule") {
        answer(SetDailyBackupSchedule(GetValue(L"_scheduleInfo")));
    } else if (action == L"getDailyBackupSchedule") {
        m_result = WideToUtf8(GetDailyBackupSchedule());
    } else if (action == L"openAskResumeDialog") {
        OpenAskResumeDialog(connection, GetValue(L"_param"));
        answer(true);
    } else if (action == L"getTempDirectoryPath") {
        GetTempDirectoryPath();
    } else if (action == L"executeFile") {
        const std::wstring path = GetValue(L"_filePath");
        if (!ExecuteTempFile(path)) {
            std::string utf8 = WideToUtf8(path);
            const std::string::size_type slash = utf8.rfind('/');
            utf8 = slash == std::string::npos ? std::string() : utf8.substr(0, slash);
            OpenFolder(Utf8ToWide(utf8));
        }
    } else if (action == L"openFolder") {
        answer(OpenFolder(GetValue(L"_folderPath")));
    } else if (action == L"createShortCut") {
        answer(CreateShortCut(GetValue(L"_url"), GetValue(L"_shortCutName"), GetValue(L"_iconFileName")));
    } else if (action == L"fileCount") {
        m_result = std::to_string(FileCount(GetValue(L"_folderPath")));
    } else if (action == L"changeResource") {
        answer(ChangeResource(GetValue(L"_stringTable")));
    } else if (action == L"getProxyUrlList") {
        m_result = WideToUtf8(GetProxyUrlList(GetValue(L"_url")));
    }
    WritePlainAnswer(connection, m_result);
    return true;
}

void CCorvaneTrayModule::Terminate()
{
    CTrayTaskBar* taskBar = TaskBar();
    taskBar->CloseDropZone();
    taskBar->CloseDialog();
    CTrayApp::RequestExit();
}

void CCorvaneTrayModule::PostDialog(int type, const std::wstring& id, CDialogInfo* record)
{
    std::unique_ptr<CDialogInfo> owned(record);
    CTrayTaskBar* taskBar = TaskBar();
    if (taskBar->HaveDialogId(id))
        return;
    taskBar->PostTrayEvent(type, owned.release());
}

void CCorvaneTrayModule::OpenFileDialog(const std::wstring& id, const std::wstring& resource, bool addOneFile,
                                        const std::wstring& allowExtension)
{
    PostDialog(wxEVT_OPENFILEDIALOG, id, new CDialogInfo(id, resource, addOneFile, allowExtension));
}

void CCorvaneTrayModule::DirDialog(const std::wstring& id, const std::wstring& resource,
                                   const std::wstring& defaultPath)
{
    PostDialog(wxEVT_DIRDIALOG, id, new CDialogInfo(id, resource, defaultPath));
}

void CCorvaneTrayModule::SelectFolderDialog(const std::wstring& id, const std::wstring& resource,
                                            const std::wstring& defaultPath)
{
    PostDialog(wxEVT_SELECTFOLDERDIALOG, id, new CDialogInfo(id, resource, defaultPath));
}

void CCorvaneTrayModule::DownloadPathDialog(const std::wstring& id, const std::wstring& resource,
                                            const std::wstring& defaultPath)
{
    PostDialog(wxEVT_DOWNLOADPATHDIALOG, id, new CDialogInfo(id, resource, defaultPath));
}

void CCorvaneTrayModule::AddLocalFiles(const std::wstring& id, const std::wstring& filePath)
{
    PostDialog(wxEVT_ADDLOCALFILES, id, new CDialogInfo(id, L"", filePath));
}

void CCorvaneTrayModule::ShowDropZone(const std::wstring& id, const std::wstring& dropId, int x, int y, int width,
                                      int height, bool addEmptyDirectory, bool debug)
{
    CTrayTaskBar* taskBar = TaskBar();
    if (taskBar->HaveDialogId(id))
        return;
    CShowDropZoneInfo* info = new CShowDropZoneInfo();
    info->SetShowDropZoneId(id);
    info->SetDropId(dropId);
    info->SetX(x);
    info->SetY(y);
    info->SetWidth(width);
    info->SetHeight(height);
    info->SetAddEmptyDirectory(addEmptyDirectory);
    info->SetDebug(debug);
    taskBar->PostTrayEvent(wxEVT_SHOWDROPZONE, info);
}

void CCorvaneTrayModule::HideDropZone(const std::wstring& id)
{
    CTrayTaskBar* taskBar = TaskBar();
    if (taskBar->HaveDialogId(id))
        taskBar->PostTrayEvent(wxEVT_HIDEDROPZONE, nullptr, id);
}

bool CCorvaneTrayModule::ExistDropZone(const std::wstring& id)
{
    CTrayTaskBar* taskBar = TaskBar();
    if (taskBar->HaveDialogId(id))
        return true;
    taskBar->WaitDropZone(id);
    return taskBar->HaveDialogId(id);
}

void CCorvaneTrayModule::GetLoginId()
{
    // UTF-8 whatever the locale, as the agent reads it.
    m_result = WideToUtf8(TaskBar()->GetLoginId());
}

void CCorvaneTrayModule::GetDownloadPath()
{
    m_result = WideToUtf8(TaskBar()->GetLastDownloadPath());
}

void CCorvaneTrayModule::GetTempDirectoryPath()
{
    m_result = WideToUtf8(TaskBar()->GetTempDirectoryPath());
}

void CCorvaneTrayModule::SetLoginId(const std::wstring& loginId, const std::wstring& messageCount,
                                    const std::wstring& url, const std::wstring& dailyBackupUrl,
                                    const std::wstring& messageUrl, const std::wstring& serviceName,
                                    const std::wstring& stringTable)
{
    CTrayTaskBar* taskBar = TaskBar();
    const std::wstring previousId = taskBar->GetLoginId();
    const std::wstring previousUrl = taskBar->GetVekUrl();
    taskBar->SetLoginId(loginId);
    taskBar->SetVekUrl(url);
    taskBar->SetDailyBackupUrl(dailyBackupUrl);
    taskBar->SetMessageUrl(messageUrl);
    taskBar->SetMessageCountText(messageCount);
    taskBar->SetServiceName(serviceName);
    taskBar->SetStringTable(stringTable);
    if (loginId.empty()) {
        taskBar->ClearTransferId();
        taskBar->ChangeIcon();
        return;
    }
    if (loginId != previousId || url != previousUrl) {
        const std::wstring text = taskBar->GetStringFromStringTable(LOGIN_STRING_KEY);
        taskBar->ChangeIcon();
        taskBar->ShowTrayMessage(loginId, text, L"", L"", L"", 256, -1);
    }
}

void CCorvaneTrayModule::Logout(const std::wstring& logoutId, const std::wstring& url)
{
    CTrayTaskBar* taskBar = TaskBar();
    if (logoutId != taskBar->GetLoginId())
        return;
    taskBar->SetLoginId(L"");
    taskBar->SetVekUrl(url);
    taskBar->SetDailyBackupUrl(L"");
    taskBar->SetServiceName(L"");
    taskBar->SetMessageUrl(L"");
    if (logoutId.empty())
        return;
    const std::wstring text = taskBar->GetStringFromStringTable(LOGOUT_STRING_KEY);
    taskBar->ClearDailyBackupScheduleInfo();
    taskBar->ClearTransferId();
    taskBar->ChangeIcon();
    taskBar->ShowTrayMessage(logoutId, text, L"", L"", L"", 256, -1);
}

void CCorvaneTrayModule::MessageCount(int count)
{
    TaskBar()->SetMessageCount(count);
    TaskBar()->ChangeIcon();
}

void CCorvaneTrayModule::TransferStart(const std::wstring& transferId)
{
    TaskBar()->PushTransferId(transferId);
    TaskBar()->ChangeIcon();
}

void CCorvaneTrayModule::TransferEnd(const std::wstring& transferId)
{
    TaskBar()->EraseTransferId(transferId);
    TaskBar()->ChangeIcon();
}

bool CCorvaneTrayModule::OpenAskResumeDialog(mg_connection*, const std::wstring& param)
{
    WDocument document;
    ParseWideJson(document, param);
    if (document.HasParseError())
        return false;
    if (!document.IsObject())
        return true;
    if (corvjson::Text(document, L"action") != L"openAskResumeDialog")
        return true;
    CAskResumeDialogInfo* info = new CAskResumeDialogInfo(
        corvjson::Text(document, L"transferId"), corvjson::Text(document, L"filePath"),
        corvjson::Text(document, L"autoFileName"),
        static_cast<uint64_t>(corvjson::UInt64(document, L"fileSize")),
        corvjson::Bool(document, L"isResumeDownload"), corvjson::Text(document, L"language"),
        corvjson::Text(document, L"resource"));
    TaskBar()->PostTrayEvent(wxEVT_OPEN_ASKRESUMEDIALOG, info);
    return true;
}

bool CCorvaneTrayModule::ExecuteTempFile(const std::wstring& filePath)
{
    return TaskBar()->ExecuteTempFile(filePath);
}

bool CCorvaneTrayModule::OpenFolder(const std::wstring& folderPath)
{
    return ::OpenFolder(folderPath);
}

bool CCorvaneTrayModule::CreateShortCut(const std::wstring& url, const std::wstring& name,
                                        const std::wstring& iconFileName)
{
    return TaskBar()->CreateUrlShortCut(url, name, iconFileName);
}

int CCorvaneTrayModule::FileCount(const std::wstring& folderPath)
{
    int count = 0;
    GetFileCount(folderPath, count);
    return count;
}

std::wstring CCorvaneTrayModule::GetProxyUrlList(const std::wstring&)
{
    // The desktop offers no proxy detection here.
    return L"";
}

void CCorvaneTrayModule::Notification()
{
    const std::wstring userId = GetValue(L"_userId");
    std::wstring title = GetValue(L"_title");
    if (title.empty())
        title = GetNotificationTitle(GetValue(L"_messageType"), userId);
    std::wstring message =
        GetNotificationMessage(GetValue(L"_messageType"), GetValue(L"_fileCount"), GetValue(L"_totalFileSize"));
    if (message.empty())
        message = GetValue(L"_content");
    TaskBar()->ShowTrayMessage(title, message, GetValue(L"_url"), GetValue(L"_folderPath"), GetValue(L"_param"), 256,
                               -1);
}

std::wstring CCorvaneTrayModule::GetNotificationTitle(const std::wstring& kind, const std::wstring& userId)
{
    if (kind == SENDER_TRANSFER_START || kind == SENDER_TRANSFER_CANCEL || kind == SENDER_TRANSFER_COMPLETED)
        return FormatWide(L"Me->%s", userId);
    if (kind == RECEIVER_TRANSFER_START || kind == RECEIVER_TRANSFER_CANCEL || kind == RECEIVER_TRANSFER_COMPLETED)
        return FormatWide(L"%s->Me", userId);
    return userId;
}

std::wstring CCorvaneTrayModule::GetNotificationMessage(const std::wstring& kind, const std::wstring& fileCount,
                                                        const std::wstring& totalFileSize)
{
    std::wstring text = TaskBar()->GetStringFromStringTable(kind);
    if (text.find(L"%fileCount") != std::wstring::npos)
        ReplaceAll(text, L"%fileCount", fileCount);
    if (text.find(L"%fileSize") != std::wstring::npos) {
        long long size = 0;
        const std::wstring formatted =
            ParseInt64(totalFileSize, size) ? GetFormatSize<long long>(size, 0, 2) : GetFormatSize<int>(0, 0, 2);
        ReplaceAll(text, L"%fileSize", formatted);
    }
    return text;
}

bool CCorvaneTrayModule::ChangeResource(const std::wstring& stringTable)
{
    if (stringTable.empty())
        return false;
    return TaskBar()->SetStringTable(stringTable);
}

bool CCorvaneTrayModule::SetDailyBackupSchedule(const std::wstring& scheduleInfo)
{
    CTrayTaskBar* taskBar = TaskBar();
    WDocument document;
    ParseWideJson(document, scheduleInfo);
    if (document.HasParseError())
        return false;  // the schedules stay as they were
    taskBar->ClearDailyBackupScheduleInfo();
    const std::wstring loginId = taskBar->GetLoginId();
    auto ownsSchedule = [&loginId](WValue& value) {
        const std::wstring user = value.IsObject() ? corvjson::Text(value, L"userId") : std::wstring();
        return !user.empty() && user == loginId;
    };
    if (document.IsArray()) {
        bool added = false;
        for (auto& element : document.GetArray()) {
            if (!ownsSchedule(element))
                break;
            if (taskBar->InsertDailyBackupScheduleInfo(element))
                added = true;
        }
        return added;
    }
    if (document.IsObject())
        return ownsSchedule(document) && taskBar->InsertDailyBackupScheduleInfo(document);
    return false;
}

std::wstring CCorvaneTrayModule::GetDailyBackupSchedule()
{
    return TaskBar()->GetDailyBackupShceduleInfo();
}
