#include "tray/shell/CTrayTaskBar.h"

#include <wx/app.h>
#include <wx/menu.h>
#include <wx/thread.h>

#include "common/core/CorvUtility.h"
#include "tray/shell/CTaskBarMessage.h"
#include "tray/shell/TrayEvents.h"
#include "tray/shell/TrayIcons.h"
#include "tray/shell/TrayRecords.h"

wxBEGIN_EVENT_TABLE(CTrayTaskBar, wxTaskBarIcon)
    EVT_TASKBAR_LEFT_DOWN(CTrayTaskBar::OnTaskBarIconClick)
    EVT_MENU(CTrayTaskBar::ID_VEK_MENU, CTrayTaskBar::OnVekMenu)
    EVT_MENU(CTrayTaskBar::ID_DAILYBACKUP_MENU, CTrayTaskBar::OnDailyBackupMenu)
    EVT_MENU(CTrayTaskBar::ID_EXIT_MENU, CTrayTaskBar::OnExitMenu)
    EVT_TIMER(CTrayTaskBar::ANIMATE_TIMER_ID, CTrayTaskBar::OnAnimateIconTimer)
    EVT_TIMER(CTrayTaskBar::CHECK_DRAG_ENTER_TIMER_ID, CTrayTaskBar::OnCheckDragEnterTimer)
wxEND_EVENT_TABLE()

namespace {

struct CustomEvent {
    int type;
    void (CTrayTaskBar::*handler)(wxCommandEvent&);
};

const CustomEvent CUSTOM_EVENTS[] = {
    {wxEVT_OPENFILEDIALOG, &CTrayTaskBar::OnOpenFileDialog},
    {wxEVT_DIRDIALOG, &CTrayTaskBar::OnDirDialog},
    {wxEVT_SHOWDROPZONE, &CTrayTaskBar::OnShowDropZone},
    {wxEVT_HIDEDROPZONE, &CTrayTaskBar::OnHideDropZone},
    {wxEVT_START_ANIMATE_TIMER, &CTrayTaskBar::OnStartTime},
    {wxEVT_OPEN_ASKRESUMEDIALOG, &CTrayTaskBar::OnOpenAskResumeDialog},
    {wxEVT_DOWNLOADPATHDIALOG, &CTrayTaskBar::OnDownloadPathDialog},
    {wxEVT_TRAY_OPEN_ASKRESUMEDIALOG, &CTrayTaskBar::OnTrayOpenAskResumeDialog},
    {wxEVT_SELECTFOLDERDIALOG, &CTrayTaskBar::OnSelectFolderDialog},
    {wxEVT_SHOW_TASKBAR_MASSAGE, &CTrayTaskBar::OnShowTaskBarMessage},
    {wxEVT_ADDLOCALFILES, &CTrayTaskBar::OnAddLocalFiles},
};

template <typename Record>
std::unique_ptr<Record> TakeRecord(wxCommandEvent& event)
{
    return std::unique_ptr<Record>(dynamic_cast<Record*>(event.GetClientObject()));
}

}  // namespace

CTrayTaskBar::CTrayTaskBar(wxApp* app) : wxTaskBarIcon(), m_app(app), m_animateTimer(this, ANIMATE_TIMER_ID)
{
    BindCustomEvents(true);
    CreateAnimateIconList();
}

CTrayTaskBar::~CTrayTaskBar()
{
    BindCustomEvents(false);
    if (m_animateTimer.IsRunning())
        m_animateTimer.Stop();
    m_messageMap.clear();
}

void CTrayTaskBar::BindCustomEvents(bool bind)
{
    for (const CustomEvent& custom : CUSTOM_EVENTS) {
        if (bind)
            Bind(wxEventTypeTag<wxCommandEvent>(custom.type), custom.handler, this);
        else
            Unbind(wxEventTypeTag<wxCommandEvent>(custom.type), custom.handler, this);
    }
}

wxMenu* CTrayTaskBar::CreatePopupMenu()
{
    wxMenu* menu = new wxMenu();
    menu->Append(ID_EXIT_MENU, wxT("Exit"), wxT(""));
    return menu;
}

void CTrayTaskBar::OnTaskBarIconClick(wxTaskBarIconEvent&) {}

void CTrayTaskBar::OnVekMenu(wxCommandEvent&)
{
    OpenURL(GetVekUrl());
}

void CTrayTaskBar::OnDailyBackupMenu(wxCommandEvent&)
{
    const std::wstring url = GetDailyBackupUrl();
    OpenURL(url.empty() ? GetVekUrl() : url);
}

void CTrayTaskBar::OnExitMenu(wxCommandEvent&)
{
    SendExitTrayToCorvaneas();
    if (m_app)
        m_app->ExitMainLoop();
}

void CTrayTaskBar::PostTrayEvent(int type, wxClientData* payload, const std::wstring& text)
{
    wxCommandEvent event(wxEventTypeTag<wxCommandEvent>(type), 0);
    if (payload)
        event.SetClientObject(payload);
    if (!text.empty())
        event.SetString(text);
    AddPendingEvent(event);
}

// Icon images and animation.

void CTrayTaskBar::CreateAnimateIconList()
{
    m_iconLists[LOGOUT_ICON_KEY] = {wxIcon(logoff_16_xpm)};
    m_iconLists[LOGIN_ICON_KEY] = {wxIcon(login_16_xpm)};
    m_iconLists[TRANSFER_ICON_KEY] = {wxIcon(transfer_1_16_xpm), wxIcon(transfer_2_16_xpm)};
    m_iconLists[MESSAGE_ICON_KEY] = {wxIcon(message_16_xpm)};
    m_iconLists[MESSAGE_AND_TRANSFER_ICON_KEY] = {wxIcon(message_transfer_1_16_xpm),
                                                  wxIcon(message_transfer_2_16_xpm)};
}

int CTrayTaskBar::GetIconState() const
{
    std::lock_guard<std::mutex> guard(m_iconLock);
    return m_iconState;
}

void CTrayTaskBar::SetIconFrame(const std::wstring& key, std::size_t frame)
{
    auto list = m_iconLists.find(key);
    if (list == m_iconLists.end() || frame >= list->second.size() || !list->second[frame].IsOk())
        return;
    SetIcon(list->second[frame], wxString(GetServiceName()));
}

void CTrayTaskBar::ChangeIcon()
{
    if (wxThread::IsMain())
        ChangeIconOnGui();
    else
        CallAfter(&CTrayTaskBar::ChangeIconOnGui);
}

void CTrayTaskBar::ChangeIconOnGui()
{
    std::lock_guard<std::mutex> guard(m_iconLock);
    if (GetLoginId().empty()) {
        if (m_iconState == 0)
            return;
        if (m_animateTimer.IsRunning())
            m_animateTimer.Stop();
        m_iconState = 0;
        m_animateFrame = 0;
        SetIconFrame(LOGOUT_ICON_KEY, 0);
        return;
    }
    if (m_iconState != 3) {
        if (TransferIdCount() >= 1) {
            if (m_animateTimer.IsRunning())
                m_animateTimer.Stop();
            m_animateFrame = 0;
            m_iconState = 3;
            SetIconFrame(TRANSFER_ICON_KEY, 0);
            wxCommandEvent start(wxEventTypeTag<wxCommandEvent>(wxEVT_START_ANIMATE_TIMER), 0);
            start.SetInt(500);
            AddPendingEvent(start);
            return;
        }
        if (m_iconState == 1)
            return;
    }
    if (TransferIdCount() >= 1)
        return;
    if (m_animateTimer.IsRunning())
        m_animateTimer.Stop();
    m_iconState = 1;
    m_animateFrame = 0;
    SetIconFrame(LOGIN_ICON_KEY, 0);
}

void CTrayTaskBar::OnStartTime(wxCommandEvent& event)
{
    std::lock_guard<std::mutex> guard(m_iconLock);
    if (m_animateTimer.IsRunning())
        m_animateTimer.Stop();
    m_animateTimer.Start(event.GetInt(), wxTIMER_CONTINUOUS);
}

void CTrayTaskBar::OnAnimateIconTimer(wxTimerEvent& event)
{
    if (event.GetId() != ANIMATE_TIMER_ID)
        return;
    std::lock_guard<std::mutex> guard(m_iconLock);
    if (m_iconState != 3)
        return;
    const std::size_t frames = m_iconLists[TRANSFER_ICON_KEY].size();
    if (frames == 0)
        return;
    if (m_animateFrame + 1 < frames)
        ++m_animateFrame;
    else
        m_animateFrame = 0;
    SetIconFrame(TRANSFER_ICON_KEY, m_animateFrame);
}

void CTrayTaskBar::OnCheckDragEnterTimer(wxTimerEvent&) {}

// Notifications.

void CTrayTaskBar::ShowTrayMessage(const std::wstring& title, const std::wstring& message, const std::wstring& url,
                                   const std::wstring& folderPath, const std::wstring& param, int /*flags*/,
                                   int timeout)
{
    CTaskBarMessageInfo* info = new CTaskBarMessageInfo(title, message);
    info->SetUrl(url);
    info->SetFolderPath(folderPath);
    info->SetParam(param);
    info->SetTimeout(timeout);
    PostTrayEvent(wxEVT_SHOW_TASKBAR_MASSAGE, info);
}

void CTrayTaskBar::OnShowTaskBarMessage(wxCommandEvent& event)
{
    std::unique_ptr<CTaskBarMessageInfo> info = TakeRecord<CTaskBarMessageInfo>(event);
    if (!info)
        return;
    auto message = std::make_shared<CTaskBarMessage>(wxString(info->GetTitle()), wxString(info->GetMessage()),
                                                     nullptr, wxICON_INFORMATION);
    message->SetUUID(CreateUUIDString());
    message->SetFolderPath(wxString(info->GetFolderPath()));
    message->SetUrl(wxString(info->GetUrl()));
    message->SetParam(wxString(info->GetParam()));
    message->UseTaskBarIcon(this);
    // The desktop's notification server reports a click only for a notification that
    // offers an action.
    if (!info->GetUrl().empty() || !info->GetFolderPath().empty() || !info->GetParam().empty())
        message->AddAction(wxID_OPEN, wxT("Open"));
    message->Show(info->GetTimeout());
    PushMessageMap(message);
}

void CTrayTaskBar::PushMessageMap(const std::shared_ptr<CTaskBarMessage>& message)
{
    std::string key = message->GetUUID();
    while (m_messageMap.count(key)) {
        key = CreateUUIDString();
        message->SetUUID(key);
    }
    m_messageMap[key] = message;
}

bool CTrayTaskBar::EraseMessageMap(const std::string& uuid)
{
    return m_messageMap.erase(uuid) > 0;
}

// Dialogs and the drop zone.

void CTrayTaskBar::CloseDialog()
{
    ClearDialogIds();
}

void CTrayTaskBar::CloseDropZone() {}

void CTrayTaskBar::OnOpenFileDialog(wxCommandEvent& event)
{
    TakeRecord<CDialogInfo>(event);
}

void CTrayTaskBar::OnDirDialog(wxCommandEvent& event)
{
    TakeRecord<CDialogInfo>(event);
}

void CTrayTaskBar::OnShowDropZone(wxCommandEvent& event)
{
    TakeRecord<CShowDropZoneInfo>(event);
}

void CTrayTaskBar::OnHideDropZone(wxCommandEvent&) {}

void CTrayTaskBar::OnOpenAskResumeDialog(wxCommandEvent& event)
{
    TakeRecord<CAskResumeDialogInfo>(event);
}

void CTrayTaskBar::OnDownloadPathDialog(wxCommandEvent& event)
{
    TakeRecord<CDialogInfo>(event);
}

void CTrayTaskBar::OnTrayOpenAskResumeDialog(wxCommandEvent&) {}

void CTrayTaskBar::OnSelectFolderDialog(wxCommandEvent& event)
{
    TakeRecord<CDialogInfo>(event);
}

void CTrayTaskBar::OnAddLocalFiles(wxCommandEvent& event)
{
    TakeRecord<CDialogInfo>(event);
}
