// The ask-resume dialog: overwrite, resume, save as, autosave, skip or cancel.
#pragma once

#include <memory>
#include <string>

#include <wx/dialog.h>

class CStringTable;
class wxButton;
class wxCheckBox;
class wxPanel;
class wxStaticBitmap;
class wxStaticText;

// A horizontal or vertical one-pixel separator.
class CorvStaticLine : public wxWindow {
public:
    CorvStaticLine(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long orient,
                   long style);
    void SetColor(const wxColour& colour) { m_colour = colour; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);

    wxColour m_colour;
    long m_orient;
};

// A dialog base that does not scale on this platform.
class wxDialogDpiAwareness : public wxDialog {
public:
    wxDialogDpiAwareness(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                         const wxSize& size, long style)
        : wxDialog(parent, id, title, position, size, style)
    {
    }
    void QueryDpiForMonitor(float& x, float& y) const
    {
        x = 1.0f;
        y = 1.0f;
    }

protected:
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
};

// The layout: a panel with the texts and buttons; buttons pass their events on.
class AskSaveAsDlgBase : public wxDialogDpiAwareness {
public:
    AskSaveAsDlgBase(wxWindow* parent, const wxSize& size);
    ~AskSaveAsDlgBase() override;

protected:
    virtual void OnOverWrite(wxCommandEvent& event) { event.Skip(); }
    virtual void OnResume(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSaveAs(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSaveAuto(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancel1(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancel2(wxCommandEvent& event) { event.Skip(); }

    wxCheckBox* m_checkApplyAll;
    wxStaticText* m_staticAutoName;
    wxPanel* m_panel;
    wxStaticText* m_staticFileName;
    wxStaticText* m_staticExist;
    wxStaticBitmap* m_bitmapIcon;
    wxStaticText* m_staticOldSize;
    wxStaticText* m_staticOldDate;
    wxStaticText* m_staticNewSize;
    wxButton* m_buttonOverwrite;
    wxButton* m_buttonResume;
    wxButton* m_buttonSaveAs;
    CorvStaticLine* m_line;
    wxButton* m_buttonSaveAuto;
    wxButton* m_buttonSkip;
    wxButton* m_buttonCancel;

private:
    void Route(wxCommandEvent& event);
};

class CAskResumeDlg : public AskSaveAsDlgBase {
public:
    enum { OVERWRITE = 101, RESUME = 102, SAVE_AS = 103, SAVE_AUTO = 104, SKIP = 105 };

    CAskResumeDlg(wxWindow* parent, std::shared_ptr<CStringTable> stringTable, bool resumeAllowed, const wxSize& size);

    void SetFilename(const std::wstring& path, long long newSize, const std::wstring& autoPath, int count);
    using AskSaveAsDlgBase::ShowModal;
    int ShowModal(bool flag);
    bool GetCheck() const { return m_check; }
    std::wstring GetFilename() const { return m_filename; }

protected:
    void OnOverWrite(wxCommandEvent& event) override;
    void OnResume(wxCommandEvent& event) override;
    void OnSaveAs(wxCommandEvent& event) override;
    void OnSaveAuto(wxCommandEvent& event) override;
    void OnCancel1(wxCommandEvent& event) override;
    void OnCancel2(wxCommandEvent& event) override;
    void OnCancel3(wxCloseEvent& event);

private:
    std::wstring Text(const wchar_t* key) const;
    double TextWidth(const std::wstring& text);

    bool m_check = false;
    std::wstring m_filename;
    std::wstring m_folder;
    std::shared_ptr<CStringTable> m_stringTable;
    std::wstring m_autoFileName;
    std::wstring m_autoPath;
};

// The answer JSON of an ask-resume dialog: isCheckAll, type and, for save as, the path parts.
std::wstring AskResumeAnswer(int code, bool check, const std::wstring& fileName);
