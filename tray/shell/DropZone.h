// The drop zone: a borderless, always-on-top window over a page's drop area that lists
// what is dropped on it (GTK 3 drop target).
#pragma once

#include <mutex>
#include <string>
#include <vector>

class CTrayTaskBar;
typedef struct _GtkWidget GtkWidget;

class IDropTargetEventListener {
public:
    virtual void OnDropFiles() = 0;
    virtual void OnDragLeave() = 0;

protected:
    ~IDropTargetEventListener() = default;
};

// The "file://" URIs of a "text/uri-list" drop as decoded paths (UTF-8 bytes); lines end
// with CR LF or LF, the last one may have no end; malformed and non-file lines are skipped.
std::vector<std::string> ParseUriList(const std::string& data);

class DropTargetBase {
public:
    explicit DropTargetBase(IDropTargetEventListener* listener) : m_listener(listener) {}
    virtual ~DropTargetBase() = default;
    virtual void Show(const std::wstring& commandId, const std::wstring& dropId, int x, int y, int width, int height,
                      bool addEmptyDirectory, bool debug) = 0;
    virtual void Hide() = 0;
    virtual bool IsDragEnter() { return true; }
    virtual void EraseDropThread(const std::wstring&) {}
    virtual bool createWindow() = 0;
    virtual bool destroyWindow() = 0;
    bool IsShown()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_shown;
    }

protected:
    void SetShown(bool shown)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_shown = shown;
    }

    IDropTargetEventListener* m_listener;
    std::wstring m_commandId;
    std::wstring m_dropId;
    bool m_addEmptyDirectory = false;
    std::mutex m_lock;
    bool m_shown = false;
    bool m_debug = false;
};

class GTKDropTarget : public DropTargetBase {
public:
    explicit GTKDropTarget(IDropTargetEventListener* listener) : DropTargetBase(listener) {}
    ~GTKDropTarget() override;
    void Show(const std::wstring& commandId, const std::wstring& dropId, int x, int y, int width, int height,
              bool addEmptyDirectory, bool debug) override;
    void Hide() override;
    bool createWindow() override;
    bool destroyWindow() override;

    // The drop's entries and the answer document.
    std::wstring DescribeDrop(const std::vector<std::string>& paths) const;

private:
    static int onDragMotion(GtkWidget*, void*, int, int, unsigned, void* self);
    static int onDragDrop(GtkWidget*, void* context, int, int, unsigned time, void* self);
    static void onDragLeave(GtkWidget*, void*, unsigned, void* self);
    static void onDragDataReceived(GtkWidget*, void* context, int, int, void* data, unsigned, unsigned time,
                                   void* self);
    static int onWindowDraw(GtkWidget*, void* cairo, void* self);

    GtkWidget* m_window = nullptr;
    int m_width = 0;
    int m_height = 0;
    bool m_dropHandled = false;  // one answer per shown session, even when data arrives twice
};

class DropZone final : public IDropTargetEventListener {
public:
    explicit DropZone(CTrayTaskBar* owner);
    ~DropZone();

    void Show(const std::wstring& commandId, const std::wstring& dropId, int x, int y, int width, int height,
              bool addEmptyDirectory, bool debug);
    void Hide();
    void Hide(const std::wstring& commandId);
    bool IsShow();
    bool IsDragEnter();
    std::wstring GetDropZoneCommandId() const { return m_commandId; }
    void OnDropFiles() override;
    void OnDragLeave() override;
    // The drop handler's answer, sent with the tray icon's SendFileInfo.
    void SendDrop(const std::wstring& json);

private:
    GTKDropTarget* m_target;
    int m_width = 0;
    int m_height = 0;
    std::wstring m_commandId;
    std::wstring m_dropId;
    CTrayTaskBar* m_owner;
};
