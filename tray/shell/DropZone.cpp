#include "tray/shell/DropZone.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstring>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "tray/shell/CTrayTaskBar.h"
#include "tray/shell/TrayFileJson.h"

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(const std::string& text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0)
            continue;  // a lone "%" is dropped
        if (low < 0) {
            ++i;  // "%" and one digit are dropped
            continue;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

// Adds the entries of one dropped item with the drop id.
void AddDropped(WValue& array, WAllocator& allocator, const std::string& path, const std::wstring& dropId,
                bool addEmptyDirectory)
{
    WValue found(rapidjson::kArrayType);
    GetJsonDirPath(found, allocator, Utf8ToWide(path));
    for (auto& entry : found.GetArray()) {
        const bool isFile = entry[L"isFile"].GetBool();
        if (!isFile && !addEmptyDirectory)
            continue;
        // The drop id stands before "isFile".
        WValue object(rapidjson::kObjectType);
        for (auto member = entry.MemberBegin(); member != entry.MemberEnd(); ++member) {
            if (std::wstring(member->name.GetString()) == L"isFile")
                object.AddMember(L"dropId", WValue(dropId.c_str(), allocator), allocator);
            WValue name(member->name, allocator);
            WValue value(member->value, allocator);
            object.AddMember(name, value, allocator);
        }
        array.PushBack(object, allocator);
    }
}

}  // namespace

std::vector<std::string> ParseUriList(const std::string& data)
{
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string::npos)
            end = data.size();
        std::string line = data.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, 7, "file://") != 0)
            continue;
        std::string rest = line.substr(7);
        if (rest.compare(0, 9, "localhost") == 0)
            rest = rest.substr(9);
        if (rest.empty() || rest[0] != '/')
            continue;
        const std::string path = PercentDecode(rest);
        if (!path.empty() && path.find('\0') == std::string::npos)
            paths.push_back(path);
    }
    return paths;
}

GTKDropTarget::~GTKDropTarget() { destroyWindow(); }

bool GTKDropTarget::createWindow()
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                             {const_cast<gchar*>("text/plain"), 0, 0},
                                             {const_cast<gchar*>("application/x-rootwindow-drop"), 0, 0}};
    gtk_drag_dest_set(m_window, static_cast<GtkDestDefaults>(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_DROP), targets,
                      3, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(m_window);
    gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(m_window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_window), TRUE);
    GdkScreen* screen = gtk_widget_get_screen(m_window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
        gtk_widget_set_visual(m_window, visual);
        gtk_widget_set_app_paintable(m_window, TRUE);
        g_signal_connect(m_window, "draw", G_CALLBACK(onWindowDraw), this);
    }
    g_signal_connect(m_window, "drag-motion", G_CALLBACK(onDragMotion), this);
    g_signal_connect(m_window, "drag-leave", G_CALLBACK(onDragLeave), this);
    g_signal_connect(m_window, "drag-drop", G_CALLBACK(onDragDrop), this);
    g_signal_connect(m_window, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
    return true;
}

bool GTKDropTarget::destroyWindow()
{
    if (m_window) {
        gtk_widget_destroy(m_window);
        m_window = nullptr;
    }
    return true;
}

void GTKDropTarget::Show(const std::wstring& commandId, const std::wstring& dropId, int x, int y, int width, int height,
                         bool addEmptyDirectory, bool debug)
{
    m_commandId = commandId;
    m_dropId = dropId;
    m_addEmptyDirectory = addEmptyDirectory;
    m_debug = debug;
    m_dropHandled = false;
    gtk_window_move(GTK_WINDOW(m_window), x, y);
    gtk_window_resize(GTK_WINDOW(m_window), width, height);
    m_width = width;
    m_height = height;
    SetShown(true);
    gtk_widget_show_all(m_window);
    gtk_widget_grab_focus(m_window);
}

void GTKDropTarget::Hide()
{
    if (m_window)
        gtk_widget_hide(m_window);
    SetShown(false);
}

std::wstring GTKDropTarget::DescribeDrop(const std::vector<std::string>& paths) const
{
    WDocument document;
    document.SetObject();
    WValue entries(rapidjson::kArrayType);
    for (const std::string& path : paths)
        AddDropped(entries, document.GetAllocator(), path, m_dropId, m_addEmptyDirectory);
    document.AddMember(L"value", entries, document.GetAllocator());
    return JsonToWideString(document);
}

int GTKDropTarget::onDragMotion(GtkWidget*, void*, int, int, unsigned, void*) { return TRUE; }

int GTKDropTarget::onDragDrop(GtkWidget* widget, void* context, int, int, unsigned time, void*)
{
    // The URI list is asked for by name, whatever the source lists first.
    GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
    GList* offered = gdk_drag_context_list_targets(static_cast<GdkDragContext*>(context));
    if (!offered)
        return FALSE;
    GdkAtom wanted = g_list_find(offered, GDK_ATOM_TO_POINTER(uris)) ? uris : GDK_POINTER_TO_ATOM(offered->data);
    gtk_drag_get_data(widget, static_cast<GdkDragContext*>(context), wanted, time);
    return TRUE;
}

void GTKDropTarget::onDragLeave(GtkWidget* widget, void*, unsigned, void* self)
{
    GTKDropTarget* target = static_cast<GTKDropTarget*>(self);
    if (!target->IsShown())
        return;
    int x = 0;
    int y = 0;
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    gdk_window_get_device_position(window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
    if (x > 0 && x < target->m_width && y > 0 && y < target->m_height)
        return;  // still inside: a leave comes just before a drop too
    if (target->m_dropHandled)
        return;
    target->m_dropHandled = true;
    if (target->m_listener)
        target->m_listener->OnDragLeave();
    target->Hide();
}

void GTKDropTarget::onDragDataReceived(GtkWidget*, void* context, int, int, void* data, unsigned, unsigned time,
                                       void* self)
{
    GTKDropTarget* target = static_cast<GTKDropTarget*>(self);
    GtkSelectionData* selection = static_cast<GtkSelectionData*>(data);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    const std::string text = bytes && length > 0 ? std::string(reinterpret_cast<const char*>(bytes), length) : "";
    const std::vector<std::string> paths = ParseUriList(text);
    gtk_drag_finish(static_cast<GdkDragContext*>(context), !paths.empty(), FALSE, time);
    // Data that arrives twice is answered once.
    if (target->m_dropHandled || !target->IsShown())
        return;
    target->m_dropHandled = true;
    if (paths.empty()) {
        if (target->m_listener)
            target->m_listener->OnDragLeave();
        target->Hide();
        return;
    }
    const std::wstring answer = target->DescribeDrop(paths);
    DropZone* zone = dynamic_cast<DropZone*>(target->m_listener);
    if (target->m_listener)
        target->m_listener->OnDropFiles();
    if (zone)
        zone->SendDrop(answer);
    target->Hide();
}

int GTKDropTarget::onWindowDraw(GtkWidget*, void* cairo, void* self)
{
    GTKDropTarget* target = static_cast<GTKDropTarget*>(self);
    cairo_t* cr = static_cast<cairo_t*>(cairo);
    if (target->m_debug) {
        // Visible for trying the zone out.
        cairo_set_source_rgba(cr, 0.08, 0.56, 0.80, 0.6);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        return FALSE;
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    return FALSE;
}

DropZone::DropZone(CTrayTaskBar* owner) : m_target(new GTKDropTarget(this)), m_owner(owner)
{
    m_target->createWindow();
}

DropZone::~DropZone()
{
    m_target->destroyWindow();
    delete m_target;
}

void DropZone::Show(const std::wstring& commandId, const std::wstring& dropId, int x, int y, int width, int height,
                    bool addEmptyDirectory, bool debug)
{
    m_commandId = commandId;
    m_dropId = dropId;
    m_target->Show(commandId, dropId, x, y, width, height, addEmptyDirectory, debug);
    m_width = width;
    m_height = height;
}

void DropZone::Hide() { m_target->Hide(); }

void DropZone::Hide(const std::wstring& commandId)
{
    if (commandId == m_commandId)
        m_target->Hide();
}

bool DropZone::IsShow() { return m_target->IsShown(); }

bool DropZone::IsDragEnter() { return m_target->IsDragEnter(); }

void DropZone::OnDropFiles() { Hide(m_commandId); }

void DropZone::OnDragLeave()
{
    const std::wstring id = m_commandId;
    if (m_owner) {
        m_owner->SendFileInfo(id, L"{\"value\":[]}");
        m_owner->HideDropZone(id);
    }
}

void DropZone::SendDrop(const std::wstring& json)
{
    const std::wstring id = m_commandId;
    if (m_owner) {
        m_owner->SendFileInfo(id, json);
        m_owner->EraseDialogId(id);
    }
}
