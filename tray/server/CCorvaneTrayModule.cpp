#include "tray/server/CCorvaneTrayModule.h"

#include <civetweb.h>

#include <atomic>
#include <climits>
#include <cstdio>

#include <wx/app.h>

#include "common/core/ActionTable.h"
#include "common/core/CProxyConfig.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "tray/server/TrayAnswers.h"
#include "tray/shell/CTrayTaskBar.h"
#include "tray/shell/FormatSize.h"
#include "tray/shell/TrayEvents.h"
#include "tray/shell/TrayRecords.h"
#include "tray/shell/TrayStrings.h"

namespace {

std::atomic<void (*)()> s_exitRequest{nullptr};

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

CTrayTaskBar* CCorvaneTrayModule::TaskBar() const { return GetAppTrayTaskBar(); }

const local_actions::ActionTable<CCorvaneTrayModule>& CCorvaneTrayModule::Actions()
{
    using M = CCorvaneTrayModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    // /webpage lets in the listed pages, /command the agent.
    constexpr unsigned both = local_callers::ListedPage | local_callers::Agent;
    // Every handler leaves its answer text; Run writes it.
    static const local_actions::ActionTable<M> table = {
        // Ends the tray once the (empty) answer is written: the server's stop drops answers
        // not yet written.
        {L"terminate", [](M& m, C, P) { return m.m_terminateAfterAnswer = true; }, both},
        {L"notification", [](M& m, C, P) { return m.Notification(), m.Answer(true); }, both},
        {L"openFileDialog",
         [](M& m, C, P) {
             m.OpenFileDialog(m.GetValue(L"_id"), m.GetValue(L"_resource"), m.Flag(L"_isAddOneFile"),
                              m.GetValue(L"_allowExtension"));
             return m.Answer(true);
         },
         both},
        {L"dirDialog", [](M& m, C, P) { return m.FolderDialog(&M::DirDialog); }, both},
        {L"selectFolderDialog", [](M& m, C, P) { return m.FolderDialog(&M::SelectFolderDialog); }, both},
        {L"downloadPathDialog", [](M& m, C, P) { return m.FolderDialog(&M::DownloadPathDialog); }, both},
        {L"showDropZone",
         [](M& m, C, P) {
             int x = 0, y = 0, width = 0, height = 0;
             if (!ParseDecimalInt(m.GetValue(L"_x"), x) || !ParseDecimalInt(m.GetValue(L"_y"), y) ||
                 !ParseDecimalInt(m.GetValue(L"_width"), width) || !ParseDecimalInt(m.GetValue(L"_height"), height))
                 return m.Answer(false);
             m.ShowDropZone(m.GetValue(L"_id"), m.GetValue(L"_dropId"), x, y, width, height,
                            m.Flag(L"_addEmptyDirectory"), m.Flag(L"_debug"));
             return m.Answer(true);
         },
         both},
        {L"hideDropZone", [](M& m, C, P) { return m.HideDropZone(m.GetValue(L"_id")), m.Answer(true); }, both},
        {L"existDropZone", [](M& m, C, P) { return m.Answer(m.ExistDropZone(m.GetValue(L"_id"))); }, both},
        {L"addLocalFiles",
         [](M& m, C, P) { return m.AddLocalFiles(m.GetValue(L"_id"), m.GetValue(L"_filePath")), m.Answer(true); },
         both},
        {L"getLoginId", [](M& m, C, P) { return m.GetLoginId(), true; }, both},
        {L"setLoginId",
         [](M& m, C, P) {
             m.SetLoginId(m.GetValue(L"_loginId"), m.GetValue(L"_messageCount"), m.GetValue(L"_url"),
                          m.GetValue(L"_dailyBackupUrl"), m.GetValue(L"_messageUrl"), m.GetValue(L"_serviceName"),
                          m.GetValue(L"_stringTable"));
             return m.Answer(true);
         },
         both},
        {L"logout", [](M& m, C, P) { return m.Logout(m.GetValue(L"_logoutId"), m.GetValue(L"_url")), m.Answer(true); },
         both},
        {L"getDownloadPath", [](M& m, C, P) { return m.GetDownloadPath(), true; }, both},
        {L"messageCount",
         [](M& m, C, P) {
             int count = 0;
             if (!ParseDecimalInt(m.GetValue(L"_messageCount"), count))
                 return m.Answer(false);
             m.MessageCount(count);
             return m.Answer(true);
         },
         both},
        {L"transferStart", [](M& m, C, P) { return m.TransferStart(m.GetValue(L"_transferId")), m.Answer(true); },
         both},
        {L"transferEnd", [](M& m, C, P) { return m.TransferEnd(m.GetValue(L"_transferId")), m.Answer(true); }, both},
        {L"setDailyBackupSchedule",
         [](M& m, C, P) { return m.Answer(m.SetDailyBackupSchedule(m.GetValue(L"_scheduleInfo"))); }, both},
        {L"getDailyBackupSchedule",
         [](M& m, C, P) {
             m.m_result = WideToUtf8(m.GetDailyBackupSchedule());
             return true;
         },
         both},
        {L"openAskResumeDialog", [](M& m, C c, P p) { return m.OpenAskResumeDialog(c, p), m.Answer(true); }, both},
        {L"getTempDirectoryPath", [](M& m, C, P) { return m.GetTempDirectoryPath(), true; }, both},
        {L"executeFile", [](M& m, C, P) { return m.ExecuteFile(m.GetValue(L"_filePath")), true; }, both},
        {L"openFolder", [](M& m, C, P) { return m.Answer(m.OpenFolder(m.GetValue(L"_folderPath"))); }, both},
        {L"createShortCut",
         [](M& m, C, P) {
             return m.Answer(
                 m.CreateShortCut(m.GetValue(L"_url"), m.GetValue(L"_shortCutName"), m.GetValue(L"_iconFileName")));
         },
         both},
        {L"fileCount",
         [](M& m, C, P) {
             m.m_result = std::to_string(m.FileCount(m.GetValue(L"_folderPath")));
             return true;
         },
         both},
        {L"changeResource", [](M& m, C, P) { return m.Answer(m.ChangeResource(m.GetValue(L"_stringTable"))); }, both},
        {L"getProxyUrlList",
         [](M& m, C, P) {
             m.m_result = WideToUtf8(m.GetProxyUrlList(m.GetValue(L"_url")));
             return true;
         },
         both},
    };
    return table;
}

bool CCorvaneTrayModule::Run(const local_actions::ActionCall& call)
{
    // Any other word does nothing and answers an empty body.
    const auto run = Actions().Admit(GetValue(L"_action"), call, local_actions::NoAnswerText);
    if (!run)
        return false;
    // Without the tray icon object (start-up or shut-down) there is nothing to act on.
    if (TaskBar())
        run(*this, call.connection, GetValue(L"_param"));
    WritePlainAnswer(call.connection, m_result);
    if (m_terminateAfterAnswer)
        Terminate();
    return true;
}

bool CCorvaneTrayModule::FolderDialog(FolderPicker picker)
{
    (this->*picker)(GetValue(L"_id"), GetValue(L"_resource"), GetValue(L"_defaultPath"));
    return Answer(true);
}

bool CCorvaneTrayModule::Answer(bool value)
{
    m_result = value ? "true" : "false";
    return true;
}

void CCorvaneTrayModule::ExecuteFile(const std::wstring& path)
{
    // Its folder when the file does not open.
    if (ExecuteTempFile(path))
        return;
    std::string utf8 = WideToUtf8(path);
    const std::string::size_type slash = utf8.rfind('/');
    utf8 = slash == std::string::npos ? std::string() : utf8.substr(0, slash);
    OpenFolder(Utf8ToWide(utf8));
}

void CCorvaneTrayModule::Terminate()
{
    if (CTrayTaskBar* taskBar = TaskBar()) {
        taskBar->CloseDropZone();
        taskBar->CloseDialog();
    }
    if (void (*request)() = s_exitRequest.load())
        request();
}

void CCorvaneTrayModule::SetExitRequest(void (*request)()) { s_exitRequest.store(request); }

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

void CCorvaneTrayModule::GetDownloadPath() { m_result = WideToUtf8(TaskBar()->GetLastDownloadPath()); }

void CCorvaneTrayModule::GetTempDirectoryPath() { m_result = WideToUtf8(TaskBar()->GetTempDirectoryPath()); }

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
        corvjson::Text(document, L"autoFileName"), static_cast<uint64_t>(corvjson::UInt64(document, L"fileSize")),
        corvjson::Bool(document, L"isResumeDownload"), corvjson::Text(document, L"language"),
        corvjson::Text(document, L"resource"));
    TaskBar()->PostTrayEvent(wxEVT_OPEN_ASKRESUMEDIALOG, info);
    return true;
}

bool CCorvaneTrayModule::ExecuteTempFile(const std::wstring& filePath) { return TaskBar()->ExecuteTempFile(filePath); }

bool CCorvaneTrayModule::OpenFolder(const std::wstring& folderPath) { return ::OpenFolder(folderPath); }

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

std::wstring CCorvaneTrayModule::GetDailyBackupSchedule() { return TaskBar()->GetDailyBackupShceduleInfo(); }
