#include "tray/shell/CAskResumeDlg.h"

#include <sys/stat.h>

#include <ctime>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/icon.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "common/core/CStringTable.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "tray/shell/AskResumeText.h"
#include "tray/shell/CCorvIconUtil.h"

namespace {

std::wstring ReplaceAll(std::wstring text, const std::wstring& value)
{
    std::wstring::size_type at = 0;
    while ((at = text.find(L"%s", at)) != std::wstring::npos) {
        text.replace(at, 2, value);
        at += value.size();
    }
    return text;
}

std::wstring LastComponent(const std::wstring& path)
{
    const std::wstring::size_type slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

CorvStaticLine::CorvStaticLine(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                               long orient, long style)
    : m_colour(*wxLIGHT_GREY), m_orient(orient)
{
    if (wxWindow::Create(parent, id, position, size, style, wxT("panel")))
        SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    Bind(wxEVT_PAINT, &CorvStaticLine::OnPaint, this);
    Bind(wxEVT_SIZE, &CorvStaticLine::OnSize, this);
}

void CorvStaticLine::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetPen(wxPen(m_colour, 1, wxPENSTYLE_SOLID));
    if (m_orient == wxVERTICAL)
        dc.DrawLine(size.x / 2, 0, size.x / 2, size.y);
    else
        dc.DrawLine(0, size.y / 2, size.x, size.y / 2);
}

void CorvStaticLine::OnSize(wxSizeEvent& event)
{
    Refresh(true);
    event.Skip();
}

AskSaveAsDlgBase::AskSaveAsDlgBase(wxWindow* parent, const wxSize& size)
    : wxDialogDpiAwareness(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_panel->SetBackgroundColour(wxColour(240, 240, 240));
    wxBoxSizer* rows = new wxBoxSizer(wxVERTICAL);
    auto text = [this]() { return new wxStaticText(m_panel, wxID_ANY, wxEmptyString); };
    auto button = [this]() { return new wxButton(m_panel, wxID_ANY, wxEmptyString); };
    auto row = [&](int orient, int proportion = 0) {
        wxBoxSizer* box = new wxBoxSizer(orient);
        rows->Add(box, proportion, wxEXPAND, 5);
        return box;
    };

    row(wxVERTICAL)->Add(0, 10, 1, wxEXPAND, 5);
    wxBoxSizer* r2 = row(wxHORIZONTAL);
    r2->Add(10, 0, 0, wxEXPAND, 5);
    m_staticFileName = text();
    r2->Add(m_staticFileName, 0, wxLEFT | wxTOP, 5);
    wxBoxSizer* r3 = row(wxHORIZONTAL);
    r3->Add(10, 0, 0, wxEXPAND, 5);
    m_staticExist = text();
    r3->Add(m_staticExist, 0, wxLEFT | wxTOP, 5);
    wxBoxSizer* r4 = row(wxHORIZONTAL);
    r4->Add(13, 0, 0, wxEXPAND, 5);
    m_bitmapIcon = new wxStaticBitmap(m_panel, wxID_ANY, wxNullBitmap);
    r4->Add(m_bitmapIcon, 0, wxALL, 5);
    wxBoxSizer* sizes = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* oldSize = new wxBoxSizer(wxHORIZONTAL);
    m_staticOldSize = text();
    oldSize->Add(m_staticOldSize, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    sizes->Add(oldSize, 0, wxEXPAND, 5);
    wxBoxSizer* oldDate = new wxBoxSizer(wxHORIZONTAL);
    m_staticOldDate = text();
    oldDate->Add(m_staticOldDate, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    sizes->Add(oldDate, 0, wxEXPAND, 5);
    r4->Add(sizes, 1, wxEXPAND, 5);
    wxBoxSizer* r5 = row(wxHORIZONTAL);
    r5->Add(10, 0, 0, wxEXPAND | wxTOP, 5);
    m_staticNewSize = text();
    r5->Add(m_staticNewSize, 0, wxALL, 5);
    wxBoxSizer* r6 = row(wxHORIZONTAL);
    r6->Add(7, 0, 0, wxEXPAND, 5);
    m_buttonOverwrite = button();
    r6->Add(m_buttonOverwrite, 0, wxALL, 8);
    r6->Add(4, 0, 0, wxEXPAND, 5);
    m_buttonResume = button();
    r6->Add(m_buttonResume, 0, wxTOP | wxBOTTOM, 8);
    r6->Add(12, 0, 0, wxEXPAND, 5);
    m_buttonSaveAs = button();
    r6->Add(m_buttonSaveAs, 0, wxTOP | wxBOTTOM, 8);
    r6->Add(10, 0, 0, wxEXPAND, 5);
    wxBoxSizer* r7 = row(wxVERTICAL);
    r7->Add(0, 4, 1, wxEXPAND, 5);
    wxBoxSizer* lineBox = new wxBoxSizer(wxHORIZONTAL);
    lineBox->Add(10, 0, 0, wxEXPAND, 5);
    m_line = new CorvStaticLine(m_panel, wxID_ANY, wxDefaultPosition, wxSize(-1, 2), wxHORIZONTAL, wxBORDER_NONE);
    m_line->SetColor(wxColour(176, 176, 176));
    lineBox->Add(m_line, 1, 0, 0);
    lineBox->Add(10, 0, 0, wxEXPAND, 5);
    r7->Add(lineBox, 0, wxEXPAND, 0);
    r7->Add(0, 7, 0, wxEXPAND, 5);
    wxBoxSizer* r8 = row(wxHORIZONTAL);
    r8->Add(10, 0, 0, wxEXPAND, 5);
    m_buttonSaveAuto = button();
    r8->Add(m_buttonSaveAuto, 0, wxALL, 5);
    wxBoxSizer* r9 = row(wxHORIZONTAL);
    r9->Add(10, 0, 0, wxEXPAND, 5);
    m_staticAutoName = text();
    r9->Add(m_staticAutoName, 0, wxALL, 5);
    row(wxVERTICAL)->Add(0, 7, 0, wxEXPAND, 5);
    wxBoxSizer* r11 = row(wxHORIZONTAL);
    r11->Add(10, 0, 0, wxEXPAND, 5);
    m_checkApplyAll = new wxCheckBox(m_panel, wxID_ANY, wxEmptyString);
    r11->Add(m_checkApplyAll, 1, wxALL, 5);
    wxBoxSizer* r12 = row(wxHORIZONTAL, 1);
    r12->Add(0, 0, 1, wxEXPAND, 5);
    m_buttonSkip = button();
    r12->Add(m_buttonSkip, 0, wxALL, 0);
    r12->Add(12, 0, 0, wxEXPAND, 5);
    m_buttonCancel = button();
    r12->Add(m_buttonCancel, 0, wxALL, 0);
    r12->Add(15, 0, 0, wxEXPAND, 5);

    m_panel->SetSizer(rows);
    m_panel->Layout();
    rows->Fit(m_panel);
    outer->Add(m_panel, 1, wxEXPAND, 0);
    SetSizer(outer);
    Layout();
    Centre(wxBOTH);
    for (wxButton* each :
         {m_buttonOverwrite, m_buttonResume, m_buttonSaveAs, m_buttonSaveAuto, m_buttonSkip, m_buttonCancel})
        each->Bind(wxEVT_BUTTON, &AskSaveAsDlgBase::Route, this);
}

AskSaveAsDlgBase::~AskSaveAsDlgBase()
{
    for (wxButton* each :
         {m_buttonOverwrite, m_buttonResume, m_buttonSaveAs, m_buttonSaveAuto, m_buttonSkip, m_buttonCancel})
        each->Unbind(wxEVT_BUTTON, &AskSaveAsDlgBase::Route, this);
}

void AskSaveAsDlgBase::Route(wxCommandEvent& event)
{
    wxObject* source = event.GetEventObject();
    if (source == m_buttonOverwrite)
        OnOverWrite(event);
    else if (source == m_buttonResume)
        OnResume(event);
    else if (source == m_buttonSaveAs)
        OnSaveAs(event);
    else if (source == m_buttonSaveAuto)
        OnSaveAuto(event);
    else if (source == m_buttonSkip)
        OnCancel1(event);
    else if (source == m_buttonCancel)
        OnCancel2(event);
}

CAskResumeDlg::CAskResumeDlg(wxWindow* parent, std::shared_ptr<CStringTable> stringTable, bool resumeAllowed,
                             const wxSize& size)
    : AskSaveAsDlgBase(parent, size), m_stringTable(std::move(stringTable))
{
    SetTitle(Text(L"ID_ASK_TITLE"));
    m_staticFileName->SetLabel(Text(L"ID_ASK_FILENAME"));
    m_staticExist->SetLabel(Text(L"ID_ASK_EXIST"));
    m_staticNewSize->SetLabel(Text(L"ID_ASK_NEWFILESIZE"));
    m_buttonOverwrite->SetLabel(Text(L"ID_ASK_BTN_OVERWRITE"));
    m_buttonResume->SetLabel(Text(L"ID_ASK_BTN_RESUME"));
    m_buttonSaveAs->SetLabel(Text(L"ID_ASK_BTN_SAVEAS"));
    m_buttonSkip->SetLabel(Text(L"ID_ASK_BTN_JUMP"));
    m_buttonCancel->SetLabel(Text(L"ID_ASK_BTN_CANCEL"));
    m_buttonSaveAuto->SetLabel(Text(L"ID_ASK_BTN_SAVEAUTO"));
    m_staticAutoName->SetLabel(Text(L"ID_ASK_TEXT_AUTONAME_TAIL"));
    m_buttonResume->Enable(resumeAllowed);
    Bind(wxEVT_CLOSE_WINDOW, &CAskResumeDlg::OnCancel3, this);
}

std::wstring CAskResumeDlg::Text(const wchar_t* key) const
{
    return m_stringTable ? m_stringTable->GetString(key) : std::wstring();
}

double CAskResumeDlg::TextWidth(const std::wstring& text)
{
    wxStaticText probe(this, wxID_ANY, wxString(text));
    probe.Hide();
    return probe.GetBestSize().x;
}

void CAskResumeDlg::SetFilename(const std::wstring& path, long long newSize, const std::wstring& autoPath, int)
{
    m_filename = path;
    m_folder = path.substr(0, path.rfind(L'/') + 1);
    struct stat info;
    const bool exists = stat(WideToUtf8(path).c_str(), &info) == 0;
    const std::wstring name = LastComponent(path);
    const double width = GetSize().x;

    const wxPoint fileNameAt = m_staticFileName->GetPosition();
    const std::wstring shown =
        ShortenFileName(name, width - 2 * fileNameAt.x, m_staticFileName->GetSize().x, TextWidth(name));
    m_staticFileName->SetLabel(ReplaceAll(Text(L"ID_ASK_FILENAME"), shown));

    m_staticOldSize->SetLabel(AskSizeText(exists ? static_cast<long long>(info.st_size) : newSize));
    m_staticNewSize->SetLabel(ReplaceAll(Text(L"ID_ASK_NEWFILESIZE"), AskSizeText(newSize)));

    const std::time_t when = exists ? info.st_mtime : std::time(nullptr);
    std::tm local;
    localtime_r(&when, &local);
    m_staticOldDate->SetLabel(AskDateText(local, m_stringTable ? m_stringTable->GetLanguage() : L"",
                                          [this](const std::wstring& key) { return Text(key.c_str()); }));

    wxIcon icon;
    if (CCorvIconUtil().GetIcon(path, 32, icon))
        m_bitmapIcon->SetIcon(icon);

    m_autoPath = autoPath;
    m_autoFileName = LastComponent(autoPath);
    const std::wstring extension = ExtensionOf(name);
    const std::size_t stem = extension.empty() ? name.size() : name.size() - extension.size() - 1;
    const wxPoint autoAt = m_staticAutoName->GetPosition();
    const std::wstring autoShown = ShortenAutoName(m_autoFileName, stem, width - 2 * autoAt.x,
                                                   m_staticAutoName->GetSize().x, TextWidth(m_autoFileName));
    m_staticAutoName->SetLabel(ReplaceAll(Text(L"ID_ASK_TEXT_AUTONAME_TAIL"), autoShown));
    m_checkApplyAll->SetLabel(Text(L"ID_ASK_ALLCHECK"));
}

int CAskResumeDlg::ShowModal(bool) { return wxDialog::ShowModal(); }

void CAskResumeDlg::OnOverWrite(wxCommandEvent&)
{
    m_check = m_checkApplyAll->GetValue();
    EndModal(OVERWRITE);
}

void CAskResumeDlg::OnResume(wxCommandEvent&)
{
    m_check = m_checkApplyAll->GetValue();
    EndModal(RESUME);
}

void CAskResumeDlg::OnSaveAs(wxCommandEvent&)
{
    m_check = false;
    const std::wstring name = LastComponent(m_filename);
    wxFileDialog save(this, wxT("Save As .."), wxString(m_folder), wxString(name), wxString(SaveAsFilter(name)),
                      wxFD_SAVE);
    save.Centre(wxBOTH);
    if (save.ShowModal() == wxID_OK) {
        m_filename = save.GetPath().ToStdWstring();
        EndModal(SAVE_AS);
    }
}

void CAskResumeDlg::OnSaveAuto(wxCommandEvent&)
{
    m_check = m_checkApplyAll->GetValue();
    if (!m_autoPath.empty())
        m_filename = m_autoPath;
    EndModal(SAVE_AUTO);
}

void CAskResumeDlg::OnCancel1(wxCommandEvent&)
{
    m_check = m_checkApplyAll->GetValue();
    EndModal(SKIP);
}

void CAskResumeDlg::OnCancel2(wxCommandEvent&)
{
    m_check = true;
    EndModal(wxID_CANCEL);
}

void CAskResumeDlg::OnCancel3(wxCloseEvent&)
{
    m_check = true;
    if (IsModal())
        EndModal(wxID_CANCEL);
}

std::wstring AskResumeAnswer(int code, bool check, const std::wstring& fileName)
{
    WDocument answer;
    answer.SetObject();
    WAllocator& allocator = answer.GetAllocator();
    answer.AddMember(L"isCheckAll", WValue(check), allocator);
    answer.AddMember(L"type", WValue(code), allocator);
    if (code == CAskResumeDlg::SAVE_AS) {
        const std::wstring::size_type slash = fileName.rfind(L'/');
        const std::wstring folder = slash == std::wstring::npos ? std::wstring() : fileName.substr(0, slash);
        const std::wstring leaf = slash == std::wstring::npos ? fileName : fileName.substr(slash + 1);
        answer.AddMember(L"fileFullPath", WValue(fileName.c_str(), allocator), allocator);
        answer.AddMember(L"filePath", WValue(folder.c_str(), allocator), allocator);
        answer.AddMember(L"newFileName", WValue(leaf.c_str(), allocator), allocator);
    }
    return JsonToWideString(answer);
}
