// One desktop notification of the tray with its click actions, and the record that
// carries a notification's data to the GUI thread.
#pragma once

#include <string>

#include <wx/clntdata.h>
#include <wx/notifmsg.h>

class CTrayTaskBar;
struct _NotifyNotification;

class CTaskBarMessageInfo : public wxClientData {
public:
    CTaskBarMessageInfo() = default;
    CTaskBarMessageInfo(const std::wstring& title, const std::wstring& message) : m_title(title), m_message(message) {}

    std::wstring GetUrl() const { return m_url; }
    void SetUrl(const std::wstring& v) { m_url = v; }
    std::wstring GetTitle() const { return m_title; }
    void SetTitle(const std::wstring& v) { m_title = v; }
    std::wstring GetMessage() const { return m_message; }
    void SetMessage(const std::wstring& v) { m_message = v; }
    std::wstring GetFolderPath() const { return m_folderPath; }
    void SetFolderPath(const std::wstring& v) { m_folderPath = v; }
    std::wstring GetParam() const { return m_param; }
    void SetParam(const std::wstring& v) { m_param = v; }
    int GetTimeout() const { return m_timeout; }
    void SetTimeout(int v) { m_timeout = v; }

private:
    std::wstring m_url;
    std::wstring m_title;
    std::wstring m_message;
    std::wstring m_folderPath;
    std::wstring m_param;
    int m_timeout = -1;
};

class CTaskBarMessage : public wxNotificationMessage {
public:
    CTaskBarMessage(const wxString& title, const wxString& message, wxWindow* parent, int flags);
    ~CTaskBarMessage() override;

    void SetUUID(const std::string& uuid) { m_uuid = uuid; }
    std::string GetUUID() const { return m_uuid; }
    void SetUrl(const wxString& url) { m_url = url.ToStdWstring(); }
    wxString GetUrl() const { return m_url; }
    void SetFolderPath(const wxString& folder) { m_folderPath = folder.ToStdWstring(); }
    wxString GetFolderPath() const { return m_folderPath; }
    void SetParam(const wxString& param) { m_param = param.ToStdWstring(); }
    wxString GetParam() const { return m_param; }
    wxString GetTitle() const { return m_title; }
    wxString GetMessage() const { return m_message; }
    void UseTaskBarIcon(CTrayTaskBar* taskBar) { m_taskBar = taskBar; }

    // Shows the notification on the desktop. With actions, a click on its body (the
    // desktop's "default" action) and its "Open" button both run the click handling.
    bool ShowNotification(int timeout, bool withActions);

    void OnNotificationMessageClick(wxCommandEvent& event);

    // The post a click makes for its parameter: the target URL, empty when nothing is
    // to be posted (with the reason in the error log).
    static std::wstring ClickTarget(const std::wstring& param, std::wstring& action);

private:
    std::string m_uuid;
    std::wstring m_url;
    std::wstring m_title;
    std::wstring m_message;
    std::wstring m_folderPath;
    std::wstring m_param;
    CTrayTaskBar* m_taskBar = nullptr;
    _NotifyNotification* m_notification = nullptr;
};
