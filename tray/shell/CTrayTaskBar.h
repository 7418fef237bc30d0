// The tray icon object: icon, menu and the GUI events, on top of the shared state.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/icon.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include "tray/shell/CTrayTaskBarState.h"

class CTaskBarMessage;
class DropZone;
class wxApp;

inline constexpr const wchar_t* LOGOUT_ICON_KEY = L"logout";
inline constexpr const wchar_t* LOGIN_ICON_KEY = L"login";
inline constexpr const wchar_t* TRANSFER_ICON_KEY = L"transfer";
inline constexpr const wchar_t* MESSAGE_ICON_KEY = L"message";
inline constexpr const wchar_t* MESSAGE_AND_TRANSFER_ICON_KEY = L"messageAndTransfer";

class CTrayTaskBar : public wxTaskBarIcon, public CTrayTaskBarState {
public:
    enum { ID_VEK_MENU = 10000, ID_DAILYBACKUP_MENU = 10001, ID_EXIT_MENU = 10002 };
    enum { ANIMATE_TIMER_ID = 1, CHECK_DRAG_ENTER_TIMER_ID = 11 };

    explicit CTrayTaskBar(wxApp* app);
    ~CTrayTaskBar() override;

    wxMenu* CreatePopupMenu() override;

    // Icon. ChangeIcon may be called from any thread; the choice and the toolkit calls
    // run on the GUI thread, one after the other.
    void ChangeIcon();
    void CreateAnimateIconList();
    // The state of the icon (0 signed out, 1 signed in, 3 transferring, 5 none yet).
    int GetIconState() const;

    // Notifications: queued from any thread, shown on the GUI thread.
    void ShowTrayMessage(const std::wstring& title, const std::wstring& message, const std::wstring& url,
                         const std::wstring& folderPath, const std::wstring& param, int flags, int timeout);
    void PushMessageMap(const std::shared_ptr<CTaskBarMessage>& message);
    bool EraseMessageMap(const std::string& uuid);

    // Dialogs and drop zone; callable from any thread (the work is handed to the GUI thread).
    void CloseDialog();
    void CloseDropZone();
    // Drop zone (GUI thread).
    void ShowDropZone(const std::wstring& id, const std::wstring& dropId, int x, int y, int width, int height,
                      bool addEmptyDirectory, bool debug);
    void HideDropZone(const std::wstring& id);
    // Posts a command event with a payload (owned by the handler) to this object.
    void PostTrayEvent(int type, wxClientData* payload, const std::wstring& text = L"");

    // Event handlers (GUI thread).
    void OnTaskBarIconClick(wxTaskBarIconEvent& event);
    void OnVekMenu(wxCommandEvent& event);
    void OnDailyBackupMenu(wxCommandEvent& event);
    void OnExitMenu(wxCommandEvent& event);
    void OnAnimateIconTimer(wxTimerEvent& event);
    void OnCheckDragEnterTimer(wxTimerEvent& event);
    void OnStartTime(wxCommandEvent& event);
    void OnShowTaskBarMessage(wxCommandEvent& event);
    void OnOpenFileDialog(wxCommandEvent& event);
    void OnDirDialog(wxCommandEvent& event);
    void OnShowDropZone(wxCommandEvent& event);
    void OnHideDropZone(wxCommandEvent& event);
    void OnOpenAskResumeDialog(wxCommandEvent& event);
    void OnDownloadPathDialog(wxCommandEvent& event);
    void OnTrayOpenAskResumeDialog(wxCommandEvent& event);
    void OnSelectFolderDialog(wxCommandEvent& event);
    void OnAddLocalFiles(wxCommandEvent& event);

    // Pickers and add-local-files (GUI thread).
    void ExecuteSelectFolderDialog(class CDialogInfo* info);
    void ExecuteAddLocalFiles(const std::wstring& id, const std::wstring& text);
    void ExecuteDownloadPathDialog(class CDialogInfo* info);
    void ExecuteDirDialog(class CDialogInfo* info);
    int ExecuteOpenFileDialog(class CDialogInfo* info);

private:
    // Shows the ask-resume dialog for a question; the code, the check box and the path.
    int RunAskResume(const class CAskResumeDialogInfo& info, bool& check, std::wstring& fileName);
    // Shows a dialog modally as a child of the hidden parent window; terminate ends it as a cancel.
    int RunModal(class wxDialog* dialog);
    void EndOpenDialogs();
    void CloseDropZoneOnGui();
    void ChangeIconOnGui();
    void SetIconFrame(const std::wstring& key, std::size_t frame);
    void BindCustomEvents(bool bind);

    wxApp* m_app;
    std::map<std::string, std::shared_ptr<CTaskBarMessage>> m_messageMap;  // GUI thread only
    mutable std::mutex m_iconLock;
    int m_iconState = 5;
    wxTimer m_animateTimer;
    unsigned int m_animateFrame = 0;
    std::map<std::wstring, std::vector<wxIcon>> m_iconLists;
    DropZone* m_dropZone = nullptr;
    std::vector<class wxDialog*> m_openDialogs;  // GUI thread only

    wxDECLARE_EVENT_TABLE();
};

// The tray icon object, or null before start-up and after shut-down (any thread); the
// application sets it once the object is made and clears it before the object goes.
CTrayTaskBar* GetAppTrayTaskBar();
void SetAppTrayTaskBar(CTrayTaskBar* taskBar);
