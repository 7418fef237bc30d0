/*
 * Runs the tray icon, its notifications, its dialogs and the drop zone on the GUI thread. A
 * request arrives through PostTrayEvent as an event with a heap record; its handler takes the
 * record over and, for a picker, calls an Execute method that registers the request id, waits for
 * the user, sends a JSON answer and removes the id. Open dialogs are listed in m_openDialogs so
 * that CloseDialog can cancel them. The icon state, the frame number and the timer are changed
 * under m_iconLock, and shown notifications live in m_messageMap until they are clicked or the
 * task bar goes.
 */
#include "tray/shell/CTrayTaskBar.h"

#include <algorithm>
#include <atomic>

#include <gtk/gtk.h>

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/thread.h>

#include "common/core/CStringTable.h"
#include "common/core/CorvLocalUrls.h"
#include "tray/shell/CAskResumeDlg.h"
#include "tray/shell/CTraySettings.h"
#include "tray/shell/DropZone.h"
#include "tray/shell/TrayPost.h"
#include "tray/shell/CParentWindow.h"
#include "tray/shell/TrayFileJson.h"

#include "common/core/CorvUtility.h"
#include "tray/shell/CTaskBarMessage.h"
#include "tray/shell/TrayEvents.h"
#include "tray/shell/TrayIcons.h"
#include "tray/shell/TrayRecords.h"

// Covers the icon, menu and timer events; the tray's own event types are bound at run time by
// BindCustomEvents.
wxBEGIN_EVENT_TABLE(CTrayTaskBar, wxTaskBarIcon) EVT_TASKBAR_LEFT_DOWN(CTrayTaskBar::OnTaskBarIconClick)
    EVT_MENU(CTrayTaskBar::ID_VEK_MENU, CTrayTaskBar::OnVekMenu)
        EVT_MENU(CTrayTaskBar::ID_DAILYBACKUP_MENU, CTrayTaskBar::OnDailyBackupMenu)
            EVT_MENU(CTrayTaskBar::ID_EXIT_MENU, CTrayTaskBar::OnExitMenu)
                EVT_TIMER(CTrayTaskBar::ANIMATE_TIMER_ID, CTrayTaskBar::OnAnimateIconTimer)
                    EVT_TIMER(CTrayTaskBar::CHECK_DRAG_ENTER_TIMER_ID, CTrayTaskBar::OnCheckDragEnterTimer)
                        wxEND_EVENT_TABLE()

                            namespace
{
    // Atomic so that threads can read the pointer while it is being set. It does not own the task
    // bar or keep it alive.
    std::atomic<CTrayTaskBar*> s_appTaskBar{nullptr};

    struct CustomEvent {
        int type;
        void (CTrayTaskBar::*handler)(wxCommandEvent&);
    };

    // One table drives both binding and unbinding, so a new event type needs just one row here and
    // the two cannot drift apart.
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

    // A command event does not delete its client object, so the handler must take it over here,
    // and only once per event, or two owners would free it. A missing record, or one of another
    // type, gives an empty pointer that the handlers check.
    template <typename Record>
    std::unique_ptr<Record> TakeRecord(wxCommandEvent & event)
    {
        return std::unique_ptr<Record>(dynamic_cast<Record*>(event.GetClientObject()));
    }

}  // namespace

CTrayTaskBar* GetAppTrayTaskBar() { return s_appTaskBar.load(); }

void SetAppTrayTaskBar(CTrayTaskBar* taskBar) { s_appTaskBar.store(taskBar); }

// The timer has this object as its owner, and its id leads the ticks to OnAnimateIconTimer.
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
    delete m_dropZone;
    m_dropZone = nullptr;
    // Notifications keep a raw pointer to this object, so the map lets go of them while the task
    // bar's members still exist.
    m_messageMap.clear();
}

void CTrayTaskBar::BindCustomEvents(bool bind)
{
    for (const CustomEvent& custom : CUSTOM_EVENTS) {
        // Unbind finds a handler only by the same type, method and object that Bind was given.
        if (bind)
            Bind(wxEventTypeTag<wxCommandEvent>(custom.type), custom.handler, this);
        else
            Unbind(wxEventTypeTag<wxCommandEvent>(custom.type), custom.handler, this);
    }
}

// The toolkit asks for a menu each time it is to pop up and deletes it afterwards, so a new one is
// built for every call.
wxMenu* CTrayTaskBar::CreatePopupMenu()
{
    wxMenu* menu = new wxMenu();
    menu->Append(ID_EXIT_MENU, wxT("Exit"), wxT(""));
    return menu;
}

void CTrayTaskBar::OnTaskBarIconClick(wxTaskBarIconEvent&) {}

void CTrayTaskBar::OnVekMenu(wxCommandEvent&) { OpenURL(GetVekUrl()); }

void CTrayTaskBar::OnDailyBackupMenu(wxCommandEvent&)
{
    // Without a daily backup URL the item opens the Vek URL instead.
    const std::wstring url = GetDailyBackupUrl();
    OpenURL(url.empty() ? GetVekUrl() : url);
}

void CTrayTaskBar::OnExitMenu(wxCommandEvent&)
{
    // Sent before the main loop is told to end, while the application is still running.
    SendExitTrayToCorvaneas();
    if (m_app)
        m_app->ExitMainLoop();
}

// Queues the event and returns at once; the handler runs later on the GUI thread, so this can be
// called from other threads. The queued copy carries the same payload pointer, which belongs to
// the handler from then on: the caller must neither free nor reuse it.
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
    // A list with one image is a still icon; the lists with two images are meant for alternating
    // frames.
    m_iconLists[LOGOUT_ICON_KEY] = {wxIcon(logoff_16_xpm)};
    m_iconLists[LOGIN_ICON_KEY] = {wxIcon(login_16_xpm)};
    m_iconLists[TRANSFER_ICON_KEY] = {wxIcon(transfer_1_16_xpm), wxIcon(transfer_2_16_xpm)};
    m_iconLists[MESSAGE_ICON_KEY] = {wxIcon(message_16_xpm)};
    m_iconLists[MESSAGE_AND_TRANSFER_ICON_KEY] = {wxIcon(message_transfer_1_16_xpm), wxIcon(message_transfer_2_16_xpm)};
}

int CTrayTaskBar::GetIconState() const
{
    std::lock_guard<std::mutex> guard(m_iconLock);
    return m_iconState;
}

// An unknown key, a frame past the end or an image that did not load leaves the current icon in
// place. The callers already hold m_iconLock, so nothing here may lock it again, GetIconState
// included. The tooltip is renewed with each frame.
void CTrayTaskBar::SetIconFrame(const std::wstring& key, std::size_t frame)
{
    auto list = m_iconLists.find(key);
    if (list == m_iconLists.end() || frame >= list->second.size() || !list->second[frame].IsOk())
        return;
    SetIcon(list->second[frame], wxString(GetServiceName()));
}

// Icon and timer may be touched only on the GUI thread, so a call from another thread is queued
// and the icon may change after this returns.
void CTrayTaskBar::ChangeIcon()
{
    if (wxThread::IsMain())
        ChangeIconOnGui();
    else
        CallAfter(&CTrayTaskBar::ChangeIconOnGui);
}

// State 0 means no login id, 3 a login with at least one transfer, and 1 a login without
// transfers. For example, the first transfer moves 1 to 3 and starts the animation, a second one
// changes nothing, and when the count is back at 0 the timer stops and the state returns to 1.
void CTrayTaskBar::ChangeIconOnGui()
{
    std::lock_guard<std::mutex> guard(m_iconLock);
    if (GetLoginId().empty()) {
        // Already shown as logged out, so the icon is not set again.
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
            // Posted rather than called, because OnStartTime locks m_iconLock, which is still held
            // here; a direct call would deadlock. The number is the interval in milliseconds, so
            // the frame changes twice a second.
            wxCommandEvent start(wxEventTypeTag<wxCommandEvent>(wxEVT_START_ANIMATE_TIMER), 0);
            start.SetInt(500);
            AddPendingEvent(start);
            return;
        }
        if (m_iconState == 1)
            return;
    }
    // Transfers are still running: the animation goes on from its current frame instead of
    // starting over.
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
    // Stopping first makes the new interval count from now; the timer then repeats until it is
    // stopped.
    if (m_animateTimer.IsRunning())
        m_animateTimer.Stop();
    m_animateTimer.Start(event.GetInt(), wxTIMER_CONTINUOUS);
}

void CTrayTaskBar::OnAnimateIconTimer(wxTimerEvent& event)
{
    if (event.GetId() != ANIMATE_TIMER_ID)
        return;
    std::lock_guard<std::mutex> guard(m_iconLock);
    // The start event may be handled after the state has moved on, so a tick outside state 3 must
    // not put a transfer image over the current icon.
    if (m_iconState != 3)
        return;
    const std::size_t frames = m_iconLists[TRANSFER_ICON_KEY].size();
    if (frames == 0)
        return;
    // Wraps round at the end: with two images the frames run 0, 1, 0, 1.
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
    // The record travels with the event and is freed by OnShowTaskBarMessage, so it is not deleted
    // here. The caller gets control back before anything is shown.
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
    auto message = std::make_shared<CTaskBarMessage>(wxString(info->GetTitle()), wxString(info->GetMessage()), nullptr,
                                                     wxICON_INFORMATION);
    // The id becomes the key in m_messageMap, by which a click later finds and removes the
    // notification.
    message->SetUUID(CreateUUIDString());
    message->SetFolderPath(wxString(info->GetFolderPath()));
    message->SetUrl(wxString(info->GetUrl()));
    message->SetParam(wxString(info->GetParam()));
    // A click needs the task bar to compare the folder with the last download path and to have its
    // map entry erased.
    message->UseTaskBarIcon(this);
    // The desktop's notification server reports a click only for a notification that
    // offers an action.
    message->ShowNotification(info->GetTimeout(),
                              !info->GetUrl().empty() || !info->GetFolderPath().empty() || !info->GetParam().empty());
    // The map's reference keeps the notification alive after this handler; without it the object
    // would be destroyed here and a click would reach nothing.
    PushMessageMap(message);
}

void CTrayTaskBar::PushMessageMap(const std::shared_ptr<CTaskBarMessage>& message)
{
    std::string key = message->GetUUID();
    // On a clash the new id is written into the message as well, since the click handler erases by
    // the message's own id and the two must match.
    while (m_messageMap.count(key)) {
        key = CreateUUIDString();
        message->SetUUID(key);
    }
    m_messageMap[key] = message;
}

// An id that is no longer in the map gives false and changes nothing.
bool CTrayTaskBar::EraseMessageMap(const std::string& uuid) { return m_messageMap.erase(uuid) > 0; }

// Dialogs and the drop zone.

void CTrayTaskBar::CloseDialog()
{
    ClearDialogIds();
    // Open pickers end as cancels (each posts its answer once).
    if (wxThread::IsMain())
        EndOpenDialogs();
    else
        CallAfter(&CTrayTaskBar::EndOpenDialogs);
}

void CTrayTaskBar::EndOpenDialogs()
{
    // These calls only ask each dialog to end. The entries are removed later, when ShowModal
    // returns in RunModal or RunAskResume, so the list does not change under this loop.
    for (wxDialog* dialog : m_openDialogs) {
        // The toolkit's own choosers end through their response, which ends the loop.
        GtkWidget* widget = static_cast<GtkWidget*>(dialog->GetHandle());
        if ((dynamic_cast<wxDirDialog*>(dialog) || dynamic_cast<wxFileDialog*>(dialog)) && widget &&
            GTK_IS_DIALOG(widget))
            gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
        else if (dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
    }
}

void CTrayTaskBar::CloseDropZone()
{
    if (wxThread::IsMain())
        CloseDropZoneOnGui();
    else
        CallAfter(&CTrayTaskBar::CloseDropZoneOnGui);
}

void CTrayTaskBar::CloseDropZoneOnGui()
{
    // A shown zone answers its request with the empty list and hides.
    if (m_dropZone && m_dropZone->IsShow() && m_dropZone->IsDragEnter())
        m_dropZone->OnDragLeave();
}

void CTrayTaskBar::ShowDropZone(const std::wstring& id, const std::wstring& dropId, int x, int y, int width, int height,
                                bool addEmptyDirectory, bool debug)
{
    // Built on first use, then kept for later requests; the destructor deletes it.
    if (!m_dropZone)
        m_dropZone = new DropZone(this);
    // A new show ends the earlier session: its request gets the empty answer first.
    if (m_dropZone->IsShow())
        m_dropZone->OnDragLeave();
    // The id is registered before the zone appears, and HideDropZone removes it again.
    PushDialogId(id);
    NotifyDropZone(id);
    m_dropZone->Show(id, dropId, x, y, width, height, addEmptyDirectory, debug);
}

void CTrayTaskBar::HideDropZone(const std::wstring& id)
{
    // The id is erased below even when no zone was ever built.
    if (m_dropZone)
        m_dropZone->Hide(id);
    EraseDialogId(id);
}

// ShowModal runs a nested event loop, so further requests and CloseDialog are handled while this
// call waits, and several dialogs can be listed at once.
int CTrayTaskBar::RunModal(wxDialog* dialog)
{
    m_openDialogs.push_back(dialog);
    const int result = dialog->ShowModal();
    // The dialog is a local object of the caller, so its pointer must leave the list before the
    // caller returns and destroys it.
    m_openDialogs.erase(std::find(m_openDialogs.begin(), m_openDialogs.end(), dialog));
    CParentWindow* parent = CParentWindow::GetInstance();
    // The dialog object still exists here and would count as a child. Taking it off first lets the
    // count tell whether another dialog is open; the parent is hidden only when none is left.
    parent->RemoveChildTopWindow(dialog);
    if (parent->GetChildSizeTopWindow() == 0)
        parent->ShowTopWindow(false);
    return result;
}

namespace {

// Called before a dialog is built, so that it has a shown parent; RunModal and RunAskResume hide
// the parent again after the last dialog.
CParentWindow* PrepareParent()
{
    CParentWindow* parent = CParentWindow::GetInstance();
    parent->TopWindow();
    if (!parent->IsShownTopWindow())
        parent->ShowTopWindow(true);
    return parent;
}

// Each call uses a fresh table. Without a resource in the request, the text comes from the table
// as it was constructed.
std::wstring Title(const std::wstring& resource, const wchar_t* key)
{
    CStringTable table;
    if (!resource.empty())
        table.SetStringTable(L"", resource);
    return table.GetString(key);
}

bool IsFolder(const std::wstring& path) { return !path.empty() && wxFileName::DirExists(wxString(path)); }

}  // namespace

void CTrayTaskBar::ExecuteSelectFolderDialog(CDialogInfo* info)
{
    const std::wstring id = info->GetId();
    PushDialogId(id);
    CParentWindow* parent = PrepareParent();
    const std::wstring start = IsFolder(info->GetDefaultPath()) ? info->GetDefaultPath() : std::wstring();
    wxDirDialog dialog(parent, wxString(Title(info->GetResource(), L"ID_DOWNLOAD_PATH_DIALOG")), wxString(start),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST, wxDefaultPosition, wxDefaultSize, wxT("wxDirCtrl"));
    const int result = RunModal(&dialog);
    // Cancelling answers with the starting folder and no sign of the cancel. If the requested
    // default was "/data" and exists, the value is "/data"; if it does not exist, the value is
    // empty.
    const std::wstring chosen = result != wxID_CANCEL ? dialog.GetPath().ToStdWstring() : start;
    WDocument answer;
    answer.SetObject();
    answer.AddMember(L"value", WValue(chosen.c_str(), answer.GetAllocator()), answer.GetAllocator());
    SendDialogAnswer("selectFolderPath", id, L"_selectFolderPath", JsonToWideString(answer));
    EraseDialogId(id);
}

// Answers without any dialog. Text that is not JSON is taken as one path, a JSON string as one
// path and a JSON array as one path per element: /tmp/a gives one entry, ["/tmp/a","/tmp/b"] gives
// two. Any other JSON value gives an empty list, which is still sent.
void CTrayTaskBar::ExecuteAddLocalFiles(const std::wstring& id, const std::wstring& text)
{
    PushDialogId(id);
    std::vector<std::wstring> paths;
    WDocument parsed;
    ParseWideJson(parsed, text);
    if (parsed.HasParseError())
        paths.push_back(text);
    else if (parsed.IsString())
        paths.push_back(JsonValueToWideString(parsed, L""));
    else if (parsed.IsArray())
        for (const auto& element : parsed.GetArray())
            paths.push_back(JsonValueToWideString(element, L""));
    WDocument answer;
    answer.SetObject();
    WValue entries(rapidjson::kArrayType);
    for (const std::wstring& path : paths)
        AddShortFileInfoToJson(entries, answer.GetAllocator(), path);
    // AddMember moves the array into the answer and leaves entries null, so it must be filled
    // before this step.
    answer.AddMember(L"value", entries, answer.GetAllocator());
    SendFileInfo(id, JsonToWideString(answer));
    EraseDialogId(id);
}

void CTrayTaskBar::ExecuteDownloadPathDialog(CDialogInfo* info)
{
    const std::wstring id = info->GetId();
    PushDialogId(id);
    CParentWindow* parent = PrepareParent();
    const std::wstring requested = info->GetDefaultPath();
    const std::wstring start = IsFolder(requested) ? requested : GetLastDownloadPath();
    wxDirDialog dialog(parent, wxString(Title(info->GetResource(), L"ID_DOWNLOAD_PATH_DIALOG")), wxString(start),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    const bool confirmed = RunModal(&dialog) != wxID_CANCEL;
    // A confirmed choice is returned and remembered. A cancel returns the requested path even if
    // it is no folder, or the last download path when none was requested. Example: "/gone" does
    // not exist and the last path is "/home/u/dl"; the dialog opens in "/home/u/dl", and a cancel
    // answers "/gone" with result false.
    std::wstring folder = start;
    if (confirmed) {
        folder = dialog.GetPath().ToStdWstring();
        // CTaskBarMessage also checks against the last download path before a click may open a
        // notification's folder, so this choice affects that check too.
        SetLastDownloadPath(folder);
    } else if (!requested.empty()) {
        folder = requested;
    }
    WDocument answer;
    answer.SetObject();
    answer.AddMember(L"value", WValue(folder.c_str(), answer.GetAllocator()), answer.GetAllocator());
    answer.AddMember(L"result", WValue(confirmed), answer.GetAllocator());
    SendDialogAnswer("downloadPath", id, L"_result", JsonToWideString(answer));
    EraseDialogId(id);
}

void CTrayTaskBar::ExecuteDirDialog(CDialogInfo* info)
{
    const std::wstring id = info->GetId();
    PushDialogId(id);
    CParentWindow* parent = PrepareParent();
    // A requested folder that does not exist falls back to the last one chosen in this dialog,
    // which is kept apart from the download path.
    const std::wstring start = IsFolder(info->GetDefaultPath()) ? info->GetDefaultPath() : GetLastDefaultPath();
    wxDirDialog dialog(parent, wxString(Title(info->GetResource(), L"ID_DIR_DIALOG_TITLE")), wxString(start),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    const bool confirmed = RunModal(&dialog) != wxID_CANCEL;
    WDocument answer;
    answer.SetObject();
    WValue entries(rapidjson::kArrayType);
    // A cancel still sends an answer, with an empty array, and leaves the remembered folder alone.
    if (confirmed) {
        const std::wstring folder = dialog.GetPath().ToStdWstring();
        SetLastDefaultPath(folder);
        GetJsonDirPath(entries, answer.GetAllocator(), folder);
    }
    answer.AddMember(L"value", entries, answer.GetAllocator());
    SendDialogAnswer("dirPath", id, L"_dirPath", JsonToWideString(answer));
    EraseDialogId(id);
}

int CTrayTaskBar::ExecuteOpenFileDialog(CDialogInfo* info)
{
    const std::wstring id = info->GetId();
    PushDialogId(id);
    CParentWindow* parent = PrepareParent();
    // Several files can be picked unless the request asks for a single one.
    const long style = info->IsAddOneFile() ? wxFD_OPEN : (wxFD_OPEN | wxFD_MULTIPLE);
    wxFileDialog dialog(parent, wxString(Title(info->GetResource(), L"ID_OPEN_FILE_DIALOG_TITLE")),
                        wxString(GetLastOpenFolderPath()), wxEmptyString,
                        wxString(ToolkitWildcard(BuildFileFilter(info->GetAllowExtension()))), style);
    const bool confirmed = RunModal(&dialog) != wxID_CANCEL;
    WDocument answer;
    answer.SetObject();
    WValue entries(rapidjson::kArrayType);
    if (confirmed) {
        wxArrayString chosen;
        dialog.GetPaths(chosen);
        for (size_t i = 0; i < chosen.size(); ++i) {
            const std::wstring path = chosen[i].ToStdWstring();
            // The first path alone sets the folder for the next dialog, with its slash kept:
            // "/home/u/a.txt" gives "/home/u/".
            if (i == 0)
                SetLastOpenFolderPath(path.substr(0, path.rfind(L'/') + 1));
            AddShortFileInfoToJson(entries, answer.GetAllocator(), path);
        }
    }
    answer.AddMember(L"value", entries, answer.GetAllocator());
    // Sent after a cancel too, with an empty list, so the request does not stay open.
    SendFileInfo(id, JsonToWideString(answer));
    EraseDialogId(id);
    return 0;
}

void CTrayTaskBar::OnOpenFileDialog(wxCommandEvent& event)
{
    // The record lives until the dialog has closed and its answer is sent, because info stays in
    // scope for the whole call. The other picker handlers follow the same pattern.
    if (auto info = TakeRecord<CDialogInfo>(event))
        ExecuteOpenFileDialog(info.get());
}

void CTrayTaskBar::OnDirDialog(wxCommandEvent& event)
{
    if (auto info = TakeRecord<CDialogInfo>(event))
        ExecuteDirDialog(info.get());
}

void CTrayTaskBar::OnShowDropZone(wxCommandEvent& event)
{
    if (auto info = TakeRecord<CShowDropZoneInfo>(event))
        ShowDropZone(info->GetShowDropZoneId(), info->GetDropId(), info->GetX(), info->GetY(), info->GetWidth(),
                     info->GetHeight(), info->GetAddEmptyDirectory(), info->GetDebug());
}

// This event carries only the id, as its string, so there is no record to take over.
void CTrayTaskBar::OnHideDropZone(wxCommandEvent& event) { HideDropZone(event.GetString().ToStdWstring()); }

// Serves both ask-resume events; they differ only in where the answer goes. The result is the
// dialog's code, with check and fileName filled in for AskResumeAnswer.
int CTrayTaskBar::RunAskResume(const CAskResumeDialogInfo& info, bool& check, std::wstring& fileName)
{
    auto table = std::make_shared<CStringTable>();
    if (!info.GetResource().empty())
        table->SetStringTable(info.GetLanguage(), info.GetResource());
    CParentWindow* parent = PrepareParent();
    CAskResumeDlg dialog(parent, table, info.IsResumeDownload(), wxSize(460, 350));
    dialog.SetFilename(info.GetFilePath(), static_cast<long long>(info.GetFileSize()), info.GetAutoFileName(), 0);
    // Does the list and parent bookkeeping of RunModal itself, because this dialog's ShowModal is
    // called with an argument that RunModal does not pass.
    m_openDialogs.push_back(&dialog);
    const int code = dialog.ShowModal(false);
    m_openDialogs.erase(std::find(m_openDialogs.begin(), m_openDialogs.end(), &dialog));
    parent->RemoveChildTopWindow(&dialog);
    if (parent->GetChildSizeTopWindow() == 0)
        parent->ShowTopWindow(false);
    // A cancel always reports check as true, whatever the dialog holds; with any other code the
    // dialog's own value counts.
    check = code == wxID_CANCEL ? true : dialog.GetCheck();
    fileName = dialog.GetFilename();
    return code;
}

void CTrayTaskBar::OnOpenAskResumeDialog(wxCommandEvent& event)
{
    std::unique_ptr<CAskResumeDialogInfo> info = TakeRecord<CAskResumeDialogInfo>(event);
    if (!info)
        return;
    bool check = false;
    std::wstring fileName;
    const int code = RunAskResume(*info, check, fileName);
    // The address is formed after the dialog has closed, so it uses the ports in force at that
    // moment.
    const std::wstring url = CTraySettings::Get().AgentUrl(CORVIOT_SERVER_HTTP_URL, CORVIOT_SERVER_HTTPS_URL);
    // The transfer id goes back with the answer so that the receiver can match it to its transfer.
    TrayPostForm(url,
                 {{L"_action", "resultResumeDialog"},
                  {L"_transferId", WideToUtf8(info->GetTransferId())},
                  {L"_param", WideToUtf8(AskResumeAnswer(code, check, fileName))}},
                 5);
}

void CTrayTaskBar::OnDownloadPathDialog(wxCommandEvent& event)
{
    if (auto info = TakeRecord<CDialogInfo>(event))
        ExecuteDownloadPathDialog(info.get());
}

void CTrayTaskBar::OnTrayOpenAskResumeDialog(wxCommandEvent& event)
{
    // The waiting job shares the answer box; the record itself goes with this handler.
    std::unique_ptr<CTrayAskResumeDialogInfo> info = TakeRecord<CTrayAskResumeDialogInfo>(event);
    if (!info)
        return;
    bool check = false;
    std::wstring fileName;
    const int code = RunAskResume(*info, check, fileName);
    // The answer stays inside the tray: it goes to the waiting job through the record, not by a
    // post to the agent.
    info->Answer(AskResumeAnswer(code, check, fileName));
}

void CTrayTaskBar::OnSelectFolderDialog(wxCommandEvent& event)
{
    if (auto info = TakeRecord<CDialogInfo>(event))
        ExecuteSelectFolderDialog(info.get());
}

void CTrayTaskBar::OnAddLocalFiles(wxCommandEvent& event)
{
    if (auto info = TakeRecord<CDialogInfo>(event))
        ExecuteAddLocalFiles(info->GetId(), info->GetDefaultPath());
}
