// The hidden, borderless top-level window that parents every dialog of the tray.
#pragma once

#include <wx/thread.h>
#include <wx/toplevel.h>

class CParentWindow : public wxTopLevelWindow {
public:
    static CParentWindow* GetInstance();
    static void FreeInstance();

    // Never stays on top; shows or hides the window.
    void ShowTopWindow(bool show);
    bool IsShownTopWindow() const { return IsShown(); }
    void AddChildTopWindow(wxWindow* window) { AddChild(window); }
    void RemoveChildTopWindow(wxWindow* window) { RemoveChild(window); }
    size_t GetChildSizeTopWindow() const { return GetChildren().GetCount(); }
    void TopWindow() { SetFocus(); }

    ~CParentWindow() override;

private:
    CParentWindow();

    static CParentWindow* s_instance;
    static wxMutex s_lock;
};
