#include "shared/schedule/CFileData.h"

#include "common/core/CorvUtility.h"
#include "shared/schedule/ScheduleColumnNames.h"

#include <algorithm>
#include <cstring>

CFileData::CFileData() : m_idx(-1), m_fileSize(0) {}

CFileData::~CFileData() = default;

void CFileData::SetFilePath(const std::string& path) { m_filePath = Utf8ToWide(path); }
void CFileData::SetFileName(const std::string& name) { m_fileName = Utf8ToWide(name); }
void CFileData::SetIntegrity(const std::string& integrity) { m_integrity = Utf8ToWide(integrity); }
void CFileData::SetScheduleId(const std::string& id) { m_scheduleId = Utf8ToWide(id); }
void CFileData::SetTransferServer(const std::string& server) { m_transferServer = Utf8ToWide(server); }

void CFileData::SetValue(const char* column, const char* value)
{
    if (column == nullptr || value == nullptr)
        return;
    const std::string text(value);
    if (std::strcmp(column, SCHEDULE_FILEDATA_IDX_COLUMN_NAME) == 0) {
        DecimalTextToInt32(text, m_idx);
    } else if (std::strcmp(column, SCHEDULE_FILEDATA_FILEPATH_COLUMN_NAME) == 0) {
        SetFilePath(text);
    } else if (std::strcmp(column, SCHEDULE_FILEDATA_FILENAME_COLUMN_NAME) == 0) {
        SetFileName(text);
    } else if (std::strcmp(column, SCHEDULE_FILEDATA_FILESIZE_COLUMN_NAME) == 0) {
        // Sizes are never negative: a signed text is not a size.
        uint64_t size = 0;
        if (!text.empty() && text[0] != '-' && DecimalTextToUInt64(text, size))
            m_fileSize = size;
    } else if (std::strcmp(column, SCHEDULE_FILEDATA_INTEGRITY_COLUMN_NAME) == 0) {
        SetIntegrity(text);
    } else if (std::strcmp(column, SCHEDULEID_COLUMN_NAME) == 0) {
        SetScheduleId(text);
    } else if (std::strcmp(column, TRANSFERSERVER_COLUMN_NAME) == 0) {
        SetTransferServer(text);
    }
}

void CFileDataList::RetainSchedules(const std::set<std::wstring>& scheduleIds)
{
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [&](const CFileData& data) { return scheduleIds.count(data.GetScheduleId()) == 0; }),
                  m_items.end());
}

std::vector<CFileData> CFileDataList::GetFileDataOf(const std::wstring& scheduleId) const
{
    std::vector<CFileData> result;
    for (const CFileData& data : m_items)
        if (data.GetScheduleId() == scheduleId)
            result.push_back(data);
    return result;
}
