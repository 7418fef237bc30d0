#include "tray/shell/CTaskBarMessage.h"

#include <libnotify/notify.h>
#include <wx/msgdlg.h>

#include <boost/filesystem.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvLocalUrls.h"
#include "common/core/CorvUtility.h"
#include "tray/shell/CTrayTaskBar.h"
#include "tray/shell/CTraySettings.h"
#include "tray/shell/TrayPost.h"

CTaskBarMessage::CTaskBarMessage(const wxString& title, const wxString& message, wxWindow* parent, int flags)
    : wxNotificationMessage(title, message, parent, flags),
      m_title(title.ToStdWstring()),
      m_message(message.ToStdWstring())
{
    Bind(wxEVT_NOTIFICATION_MESSAGE_CLICK, &CTaskBarMessage::OnNotificationMessageClick, this);
    Bind(wxEVT_NOTIFICATION_MESSAGE_ACTION, &CTaskBarMessage::OnNotificationMessageClick, this);
}

CTaskBarMessage::~CTaskBarMessage()
{
    if (m_notification) {
        notify_notification_clear_actions(m_notification);
        g_object_unref(m_notification);
    }
    Unbind(wxEVT_NOTIFICATION_MESSAGE_CLICK, &CTaskBarMessage::OnNotificationMessageClick, this);
    Unbind(wxEVT_NOTIFICATION_MESSAGE_ACTION, &CTaskBarMessage::OnNotificationMessageClick, this);
}

namespace {

// Runs on the GUI thread (the toolkit's main loop delivers the desktop's signal).
void NotificationAction(NotifyNotification*, char*, gpointer data)
{
    wxCommandEvent event(wxEVT_NOTIFICATION_MESSAGE_CLICK);
    static_cast<CTaskBarMessage*>(data)->ProcessEvent(event);
}

// Whether path lies outside folder (is neither folder nor under it), links and ".." resolved:
// a relative path does, and every path when folder does not resolve; an absolute path that
// does not resolve and is no folder does not (opening it fails anyway).
bool IsOutsideFolder(const std::wstring& path, const std::wstring& folder)
{
    if (path.empty() || path[0] != L'/')
        return true;
    boost::system::error_code ec;
    const boost::filesystem::path inner = boost::filesystem::canonical(WideToUtf8(path), ec);
    if (ec)
        return boost::filesystem::is_directory(WideToUtf8(path), ec);
    const boost::filesystem::path outer = boost::filesystem::canonical(WideToUtf8(folder), ec);
    if (ec)
        return true;
    auto in = inner.begin();
    for (auto out = outer.begin(); out != outer.end(); ++out, ++in)
        if (in == inner.end() || *in != *out)
            return true;
    return false;
}

}  // namespace

bool CTaskBarMessage::ShowNotification(int timeout, bool withActions)
{
    if (!notify_is_initted() && !notify_init("corvanest"))
        return false;
    if (!m_notification) {
        m_notification =
            notify_notification_new(WideToUtf8(m_title).c_str(), WideToUtf8(m_message).c_str(), "dialog-information");
        if (withActions) {
            // The body click arrives as "default"; the button keeps the key it always had.
            notify_notification_add_action(m_notification, "default", "Open", NotificationAction, this, nullptr);
            notify_notification_add_action(m_notification, std::to_string(wxID_OPEN).c_str(), "Open",
                                           NotificationAction, this, nullptr);
        }
    }
    // Seconds as the toolkit takes them; -1 the desktop's default, 0 never.
    notify_notification_set_timeout(m_notification, timeout > 0   ? timeout * 1000
                                                    : timeout < 0 ? NOTIFY_EXPIRES_DEFAULT
                                                                  : NOTIFY_EXPIRES_NEVER);
    GError* error = nullptr;
    const bool shown = notify_notification_show(m_notification, &error);
    if (error) {
        CCorvLog().Write(LOG_LEVEL_ERROR, std::string("notification not shown: ") + error->message + "\r\n",
                         LOG_LAYOUT_TIME);
        g_error_free(error);
    }
    return shown;
}

std::wstring CTaskBarMessage::ClickTarget(const std::wstring& param, std::wstring& action)
{
    WDocument document;
    ParseWideJson(document, param);
    if (document.HasParseError() || !document.IsObject())
        return L"";
    action = corvjson::Text(document, L"action");
    const CTraySettings& settings = CTraySettings::Get();
    if (action == L"sendDownload")
        return settings.AgentUrl(CORVIOT_SEND_HTTP_URL, CORVIOT_SEND_HTTPS_URL);
    if (action != L"send")
        return L"";
    // Only this agent's /send on 127.0.0.1: a notification's text must not choose the
    // host the tray posts to.
    const std::wstring target = corvjson::Text(document, L"agent_url");
    wchar_t http[64];
    std::swprintf(http, 64, CORVIOT_SEND_HTTP_URL, settings.GetPort());
    wchar_t https[64];
    std::swprintf(https, 64, CORVIOT_SEND_HTTPS_URL, settings.GetSslPort());
    if ((settings.GetPort() != 0 && target == http) || (settings.GetSslPort() != 0 && target == https))
        return target;
    CCorvLog().Write(
        LOG_LEVEL_ERROR,
        L"notification click: agent_url \"" + target + L"\" is not this agent's /send on 127.0.0.1; nothing posted\r\n",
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
    if (!m_folderPath.empty()) {
        // The folder may come from another machine: only the download folder or one below it.
        if (!m_taskBar || IsOutsideFolder(m_folderPath, m_taskBar->GetLastDownloadPath()))
            CCorvLog().Write(
                LOG_LEVEL_ERROR,
                L"notification click: folder \"" + m_folderPath + L"\" is not in the download folder; not opened\r\n",
                LOG_LAYOUT_TIME);
        else if (!OpenFolder(m_folderPath))
            wxMessageBox(wxT("Folder Open Error"), wxT("Error !"), wxOK, nullptr);
    }
    // The map holds the last reference: release it once this handler has returned.
    if (m_taskBar) {
        CTrayTaskBar* taskBar = m_taskBar;
        const std::string uuid = m_uuid;
        taskBar->CallAfter([taskBar, uuid]() { taskBar->EraseMessageMap(uuid); });
    }
}
