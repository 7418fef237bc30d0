#include "shared/schedule/CChangedFileInfoList.h"

void CChangedFileInfoList::PushChangedFileInfo(CChangedFileInfo info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::wstring key = info.GetFilePath();
    m_changedFileInfoMap[key] = std::move(info);
}

CChangedFileInfo CChangedFileInfoList::PopChangedFileInfo()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_changedFileInfoMap.empty())
        return CChangedFileInfo();
    const auto first = m_changedFileInfoMap.begin();
    CChangedFileInfo info = first->second;
    m_changedFileInfoMap.erase(first);
    return info;
}

int CChangedFileInfoList::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_changedFileInfoMap.size());
}
