// One change seen by folder monitoring.
#pragma once

#include "common/core/CorvJson.h"

#include <cstdint>
#include <string>

enum eChangedFileType : int32_t {
    CHANGED_FILE_CREATE = 0,
    CHANGED_FILE_REMOVE = 1,
    CHANGED_FILE_MODIFY = 2,
    CHANGED_FILE_CHANGENAME = 3,
    CHANGED_FILE_MOVE = 4,
    CHANGED_FILE_STOP = 5,  // ends the folder-monitoring job; never listed
    CHANGED_FILE_NONE = 6,
};

class CChangedFileInfo {
public:
    CChangedFileInfo() = default;

    eChangedFileType GetChangedFileType() const { return m_changedFileType; }
    void SetChangedFileType(eChangedFileType type) { m_changedFileType = type; }
    std::wstring GetFilePath() const { return m_filePath; }
    void SetFilePath(std::wstring path) { m_filePath = std::move(path); }
    std::wstring GetFileName() const { return m_fileName; }
    void SetFileName(std::wstring name) { m_fileName = std::move(name); }
    std::wstring GetOldFilePath() const { return m_oldFilePath; }
    void SetOldFilePath(std::wstring path) { m_oldFilePath = std::move(path); }
    std::wstring GetOldFileName() const { return m_oldFileName; }
    void SetOldFileName(std::wstring name) { m_oldFileName = std::move(name); }

    // Makes value an object (when it is not one) and appends the five members.
    void MakeJson(WAllocator& allocator, WValue& value) const;
    // Reads the five members; a value that is not an object reads as an empty one.
    void LoadFromJson(const WValue& value);

private:
    eChangedFileType m_changedFileType = CHANGED_FILE_NONE;
    std::wstring m_filePath;
    std::wstring m_fileName;
    std::wstring m_oldFilePath;
    std::wstring m_oldFileName;
};
