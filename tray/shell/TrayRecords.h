// Payload records of the tray's GUI events (the event's client object).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <wx/clntdata.h>

// A picker or add-local-files request.
class CDialogInfo : public wxClientData {
public:
    CDialogInfo() = default;
    CDialogInfo(const std::wstring& id, const std::wstring& resource, const std::wstring& defaultPath)
        : m_id(id), m_defaultPath(defaultPath), m_resource(resource)
    {
    }
    CDialogInfo(const std::wstring& id, const std::wstring& resource, bool addOneFile,
                const std::wstring& allowExtension)
        : m_id(id), m_allowExtension(allowExtension), m_resource(resource), m_addOneFile(addOneFile)
    {
    }

    std::wstring GetId() const { return m_id; }
    void SetId(const std::wstring& v) { m_id = v; }
    std::wstring GetDefaultPath() const { return m_defaultPath; }
    void SetDefaultPath(const std::wstring& v) { m_defaultPath = v; }
    std::wstring GetAllowExtension() const { return m_allowExtension; }
    void SetAllowExtension(const std::wstring& v) { m_allowExtension = v; }
    std::wstring GetResource() const { return m_resource; }
    void SetResource(const std::wstring& v) { m_resource = v; }
    bool IsAddOneFile() const { return m_addOneFile; }
    void IsAddOneFile(bool v) { m_addOneFile = v; }

private:
    std::wstring m_id;
    std::wstring m_defaultPath;
    std::wstring m_allowExtension;
    std::wstring m_resource;
    bool m_addOneFile = false;
};

// A drop-zone show request.
class CShowDropZoneInfo : public wxClientData {
public:
    std::wstring GetShowDropZoneId() const { return m_showId; }
    void SetShowDropZoneId(const std::wstring& v) { m_showId = v; }
    std::wstring GetDropId() const { return m_dropId; }
    void SetDropId(const std::wstring& v) { m_dropId = v; }
    int GetX() const { return m_x; }
    void SetX(int v) { m_x = v; }
    int GetY() const { return m_y; }
    void SetY(int v) { m_y = v; }
    int GetWidth() const { return m_width; }
    void SetWidth(int v) { m_width = v; }
    int GetHeight() const { return m_height; }
    void SetHeight(int v) { m_height = v; }
    bool GetAddEmptyDirectory() const { return m_addEmptyDirectory; }
    void SetAddEmptyDirectory(bool v) { m_addEmptyDirectory = v; }
    bool GetDebug() const { return m_debug; }
    void SetDebug(bool v) { m_debug = v; }

private:
    std::wstring m_showId;
    std::wstring m_dropId;
    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_addEmptyDirectory = false;
    bool m_debug = false;
};

// An ask-resume question of one of the agent's download jobs.
class CAskResumeDialogInfo : public wxClientData {
public:
    CAskResumeDialogInfo() = default;
    CAskResumeDialogInfo(const std::wstring& transferId, const std::wstring& filePath, const std::wstring& autoFileName,
                         uint64_t fileSize, bool resumeDownload, const std::wstring& language,
                         const std::wstring& resource)
        : m_transferId(transferId),
          m_filePath(filePath),
          m_autoFileName(autoFileName),
          m_fileSize(fileSize),
          m_resumeDownload(resumeDownload),
          m_language(language),
          m_resource(resource)
    {
    }

    std::wstring GetTransferId() const { return m_transferId; }
    void SetTransferId(const std::wstring& v) { m_transferId = v; }
    std::wstring GetFilePath() const { return m_filePath; }
    void SetFilePath(const std::wstring& v) { m_filePath = v; }
    std::wstring GetAutoFileName() const { return m_autoFileName; }
    void SetAutoFileName(const std::wstring& v) { m_autoFileName = v; }
    uint64_t GetFileSize() const { return m_fileSize; }
    void SetFileSize(uint64_t v) { m_fileSize = v; }
    bool IsResumeDownload() const { return m_resumeDownload; }
    void IsResumeDownload(bool v) { m_resumeDownload = v; }
    std::wstring GetLanguage() const { return m_language; }
    void SetLanguage(const std::wstring& v) { m_language = v; }
    std::wstring GetResource() const { return m_resource; }
    void SetResource(const std::wstring& v) { m_resource = v; }

private:
    std::wstring m_transferId;
    std::wstring m_filePath;
    std::wstring m_autoFileName;
    uint64_t m_fileSize = 0;
    bool m_resumeDownload = false;
    std::wstring m_language = L"en";
    std::wstring m_resource;
};

// An ask-resume question of a tray download job, which owns the record and waits for
// the answer on its mutex and condition.
class CTrayAskResumeDialogInfo : public CAskResumeDialogInfo {
public:
    CTrayAskResumeDialogInfo() = default;
    CTrayAskResumeDialogInfo(const std::wstring& transferId, const std::wstring& filePath,
                             const std::wstring& autoFileName, uint64_t fileSize, bool resumeDownload,
                             const std::wstring& language, const std::wstring& resource,
                             std::shared_ptr<std::mutex> mutex, std::shared_ptr<std::condition_variable_any> condition)
        : CAskResumeDialogInfo(transferId, filePath, autoFileName, fileSize, resumeDownload, language, resource),
          m_mutex(std::move(mutex)),
          m_condition(std::move(condition))
    {
    }

    // Read by the waiter under the wait mutex.
    std::wstring GetResult() const { return m_result; }
    void SetResult(const std::wstring& v) { m_result = v; }
    void SetWaitCondition(std::shared_ptr<std::mutex> mutex, std::shared_ptr<std::condition_variable_any> condition)
    {
        m_mutex = std::move(mutex);
        m_condition = std::move(condition);
    }
    // The answer shared with the waiter, which may stop waiting before the dialog closes.
    void SetResultBox(std::shared_ptr<std::wstring> box) { m_resultBox = std::move(box); }
    // Stores the answer under the wait mutex, then wakes the waiter.
    void Answer(const std::wstring& result)
    {
        if (!m_mutex || !m_condition) {
            m_result = result;
            return;
        }
        std::lock_guard<std::mutex> guard(*m_mutex);
        m_result = result;
        if (m_resultBox)
            *m_resultBox = result;
        m_condition->notify_all();
    }
    void PostCondition()
    {
        if (!m_mutex || !m_condition)
            return;
        std::lock_guard<std::mutex> guard(*m_mutex);
        m_condition->notify_one();
    }

private:
    std::wstring m_result;
    std::shared_ptr<std::wstring> m_resultBox;
    std::shared_ptr<std::mutex> m_mutex;
    std::shared_ptr<std::condition_variable_any> m_condition;
};
