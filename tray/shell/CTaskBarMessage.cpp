#include "tray/shell/CTaskBarMessage.h"

#include <wx/msgdlg.h>

#include "common/core/CCorvLog.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvLocalUrls.h"
#include "common/core/CorvUtility.h"
#include "tray/shell/CTrayTaskBar.h"
#include "tray/shell/CTraySettings.h"
#include "tray/shell/TrayPost.h"

CTaskBarMessage::CTaskBarMessage(const wxString& title, const wxString& message, wxWindow* parent, int flags)
    : wxNotificationMessage(title, message, parent, flags), m_title(title.ToStdWstring()),
      m_message(message.ToStdWstring())
{
    Bind(wxEVT_NOTIFICATION_MESSAGE_CLICK, &CTaskBarMessage::OnNotificationMessageClick, this);
    Bind(wxEVT_NOTIFICATION_MESSAGE_ACTION, &CTaskBarMessage::OnNotificationMessageClick, this);
}

CTaskBarMessage::~CTaskBarMessage()
{
    Unbind(wxEVT_NOTIFICATION_MESSAGE_CLICK, &CTaskBarMessage::OnNotificationMessageClick, this);
    Unbind(wxEVT_NOTIFICATION_MESSAGE_ACTION, &CTaskBarMessage::OnNotificationMessageClick, this);
}

std::wstring CTaskBarMessage::ClickTarget(const std::wstring& param, std::wstring& action)
{
    WDocument document;
    ParseWideJson(document, param);
    if (document.HasParseError() || !document.IsObject())
        return L"";
    action = JsonValueToWideString(document[L"action"], L"");
    const CTraySettings& settings = CTraySettings::Get();
    if (action == L"sendDownload")
        return settings.AgentUrl(CORVIOT_SEND_HTTP_URL, CORVIOT_SEND_HTTPS_URL);
    if (action != L"send")
        return L"";
    // Only this agent's /send on 127.0.0.1: a notification's text must not choose the
    // host the tray posts to.
    const std::wstring target = JsonValueToWideString(document[L"agent_url"], L"");
    wchar_t http[64];
    std::swprintf(http, 64, CORVIOT_SEND_HTTP_URL, settings.GetPort());
    wchar_t https[64];
    std::swprintf(https, 64, CORVIOT_SEND_HTTPS_URL, settings.GetSslPort());
    if ((settings.GetPort() != 0 && target == http) || (settings.GetSslPort() != 0 && target == https))
        return target;
    CCorvLog().Write(LOG_LEVEL_ERROR,
                     L"notification click: agent_url \"" + target +
                         L"\" is not this agent's /send on 127.0.0.1; nothing posted\r\n",
                     LOG_LAYOUT_TIME);
    return L"";
}

void CTaskBarMessage::OnNotificationMessageClick(wxCommandEvent&)
{
    if (!m_param.empty()) {
        std::wstring action;
        const std::wstring target = ClickTarget(m_param, action);
        if (!target.empty())
            TrayPostForm(target, {{L"_action", WideToUtf8(action)}, {L"_param", WideToUtf8(m_param)}}, 5);
    }
    if (!m_url.empty() && !OpenURL(m_url))
        wxMessageBox(wxT("OpenURL Error"), wxT("Error !"), wxOK, nullptr);
    if (!m_folderPath.empty() && !OpenFolder(m_folderPath))
        wxMessageBox(wxT("Folder Open Error"), wxT("Error !"), wxOK, nullptr);
    // The map holds the last reference: release it once this handler has returned.
    if (m_taskBar) {
        CTrayTaskBar* taskBar = m_taskBar;
        const std::string uuid = m_uuid;
        taskBar->CallAfter([taskBar, uuid]() { taskBar->EraseMessageMap(uuid); });
    }
}
