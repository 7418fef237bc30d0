// Pending folder-monitoring changes, at most one per file path (the latest).
#pragma once

#include "shared/schedule/CChangedFileInfo.h"

#include <map>
#include <mutex>
#include <string>

class CChangedFileInfoList {
public:
    void PushChangedFileInfo(CChangedFileInfo info);
    // Removes and returns the change with the smallest path; a default record
    // (type CHANGED_FILE_NONE) when the list is empty.
    CChangedFileInfo PopChangedFileInfo();
    int Count();

private:
    std::mutex m_mutex;
    std::map<std::wstring, CChangedFileInfo> m_changedFileInfoMap;
};
