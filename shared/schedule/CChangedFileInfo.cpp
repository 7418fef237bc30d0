#include "shared/schedule/CChangedFileInfo.h"

#include "shared/schedule/ScheduleJsonKeys.h"
#include "shared/schedule/ScheduleJsonRead.h"

void CChangedFileInfo::MakeJson(WAllocator& allocator, WValue& value) const
{
    if (!value.IsObject())
        value.SetObject();
    auto addString = [&](const wchar_t* key, const std::wstring& text) {
        value.AddMember(WValue(rapidjson::StringRef(key)),
                        WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator), allocator);
    };
    value.AddMember(WValue(rapidjson::StringRef(CHANGEDFILE_JSON_TYPE)), WValue(static_cast<int>(m_changedFileType)),
                    allocator);
    addString(CHANGEDFILE_JSON_FILE_NAME, m_fileName);
    addString(CHANGEDFILE_JSON_FILE_PATH, m_filePath);
    addString(CHANGEDFILE_JSON_OLD_FILE_NAME, m_oldFileName);
    addString(CHANGEDFILE_JSON_OLD_FILE_PATH, m_oldFilePath);
}

void CChangedFileInfo::LoadFromJson(const WValue& value)
{
    m_changedFileType = static_cast<eChangedFileType>(corvjson::Int(value, CHANGEDFILE_JSON_TYPE));
    m_fileName = corvjson::Text(value, CHANGEDFILE_JSON_FILE_NAME);
    m_filePath = corvjson::Text(value, CHANGEDFILE_JSON_FILE_PATH);
    m_oldFileName = corvjson::Text(value, CHANGEDFILE_JSON_OLD_FILE_NAME);
    m_oldFilePath = corvjson::Text(value, CHANGEDFILE_JSON_OLD_FILE_PATH);
}
