/*
 * Creates the single zero-size parent window on first request and clears its stay-on-top style
 * whenever it is shown or hidden.
 */
#include "tray/shell/CParentWindow.h"

#include <wx/icon.h>

#include "tray/shell/TrayIcons.h"

CParentWindow* CParentWindow::s_instance = nullptr;
wxMutex CParentWindow::s_lock(wxMUTEX_RECURSIVE);

CParentWindow::CParentWindow()
    : wxTopLevelWindow(nullptr, wxID_ANY, wxT("corvanest"), wxDefaultPosition, wxSize(0, 0), wxBORDER_NONE,
                       wxT("frame"))
{
    SetIcon(wxIcon(logoff_48_xpm));
}

CParentWindow::~CParentWindow() = default;

CParentWindow* CParentWindow::GetInstance()
{
    // The check and the creation share one lock, so two first callers cannot build two windows.
    wxMutexLocker guard(s_lock);
    if (!s_instance)
        s_instance = new CParentWindow();
    return s_instance;
}

void CParentWindow::FreeInstance() { wxMutexLocker guard(s_lock); }

void CParentWindow::ShowTopWindow(bool show)
{
    SetWindowStyleFlag(GetWindowStyleFlag() & ~wxSTAY_ON_TOP);
    Refresh();
    Show(show);
}
