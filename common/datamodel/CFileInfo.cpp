#include "common/datamodel/CFileInfo.h"

#include <cstring>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/DataModelUtil.h"
#include "common/datamodel/FileInfoColumns.h"

using datamodel::ColumnFlag;
using datamodel::ColumnNumber;
using datamodel::ColumnText;
using datamodel::ColumnWideText;

namespace {

typedef CGuardedField<CWStringMap>::ReadLock ReadLock;
typedef CGuardedField<CWStringMap>::WriteLock WriteLock;

void AddJsonText(CGuardedField<CWStringMap>& field, const std::wstring& json)
{
    WDocument document;
    if (!datamodel::ParseJsonText(json, document) || !document.IsObject())
        return;
    WriteLock lock(field.Mutex());
    datamodel::AddObjectMembers(field.Ref(), document);
}

void AddJsonValue(CGuardedField<CWStringMap>& field, const WValue& value)
{
    if (!value.IsObject())
        return;
    WriteLock lock(field.Mutex());
    datamodel::AddObjectMembers(field.Ref(), value);
}

void SetEntry(CGuardedField<CWStringMap>& field, const std::wstring& key, const std::wstring& value)
{
    WriteLock lock(field.Mutex());
    field.Ref()[key] = value;
}

std::size_t MapSize(const CGuardedField<CWStringMap>& field)
{
    ReadLock lock(field.Mutex());
    return field.Ref().size();
}

std::string MapJson(const CGuardedField<CWStringMap>& field)
{
    ReadLock lock(field.Mutex());
    return datamodel::MapToJson(field.Ref());
}

}  // namespace

CFileInfo::CFileInfo() {}

CFileInfo::~CFileInfo() {}

void CFileInfo::SetValue(const char* column, const char* value)
{
    SetValue(column, value, value != nullptr ? std::strlen(value) : 0);
}

void CFileInfo::SetValue(const char* column, const char* value, std::size_t length)
{
    if (column == nullptr || value == nullptr)
        return;
    if (std::strcmp(column, FILEINFO_UNIQUE_ID_COLUMN_NAME) == 0) {
        SetUniqueId(ColumnText(value, length));
    } else if (std::strcmp(column, FILEINFO_CONTROL_ID_COLUMN_NAME) == 0) {
        SetControlId(ColumnText(value, length));
    } else if (std::strcmp(column, FILEINFO_ROW_ID_COLUMN_NAME) == 0) {
        SetRowId(ColumnText(value, length));
    } else if (std::strcmp(column, FILEINFO_URL_COLUMN_NAME) == 0) {
        SetURL(ColumnWideText(value, length));
    } else if (std::strcmp(column, FILEINFO_FILENAME_COLUMN_NAME) == 0) {
        SetFileName(ColumnWideText(value, length));
    } else if (std::strcmp(column, FILEINFO_FILEPATH_COLUMN_NAME) == 0) {
        SetFilePath(ColumnWideText(value, length));
    } else if (std::strcmp(column, FILEINFO_FILESIZE_COLUMN_NAME) == 0) {
        SetFileSize(ColumnNumber<uint64_t>(value, length));
    } else if (std::strcmp(column, FILEINFO_INTEGRITY_COLUMN_NAME) == 0) {
        SetIntegrity(ColumnWideText(value, length));
    } else if (std::strcmp(column, FILEINFO_IS_FOLDER_COLUMN_NAME) == 0) {
        SetFolder(ColumnFlag(value, length));
    } else if (std::strcmp(column, FILEINFO_IS_COMPRESS_COLUMN_NAME) == 0) {
        SetCompress(ColumnFlag(value, length));
    } else if (std::strcmp(column, FILEINFO_IS_CRYPT_COLUMN_NAME) == 0) {
        SetCrypt(ColumnFlag(value, length));
    } else if (std::strcmp(column, FILEINFO_POSTDATA_COLUMN_NAME) == 0) {
        ClearPostData();
        SetPostData(ColumnWideText(value, length));
    } else if (std::strcmp(column, FILEINFO_MRTINFO_COLUMN_NAME) == 0) {
        ClearMrtInfo();
        SetMrtInfo(ColumnWideText(value, length));
    }
}

std::string CFileInfo::GetUniqueId() const
{
    CGuardedField<SUniqueId>::ReadLock lock(m_uniqueId.Mutex());
    return m_uniqueId.Ref().id;
}

void CFileInfo::SetUniqueId(const std::string& id)
{
    std::string fileName = id + ".cvn";
    std::string::size_type out = 0;
    for (char c : fileName)
        if (c != '-')
            fileName[out++] = c;
    fileName.resize(out);
    CGuardedField<SUniqueId>::WriteLock lock(m_uniqueId.Mutex());
    m_uniqueId.Ref().id = id;
    m_uniqueId.Ref().fileName = fileName;
}

std::string CFileInfo::GetUniqueFileName() const
{
    CGuardedField<SUniqueId>::ReadLock lock(m_uniqueId.Mutex());
    return m_uniqueId.Ref().fileName;
}

void CFileInfo::SetUniqueFileName(const std::string& name)
{
    CGuardedField<SUniqueId>::WriteLock lock(m_uniqueId.Mutex());
    m_uniqueId.Ref().fileName = name;
}

std::string CFileInfo::GetControlId() const { return m_controlId.Get(); }
void CFileInfo::SetControlId(const std::string& id) { m_controlId.Set(id); }
std::string CFileInfo::GetRowId() const { return m_rowId.Get(); }
void CFileInfo::SetRowId(const std::string& id) { m_rowId.Set(id); }

std::wstring CFileInfo::GetURL(int i) const
{
    CGuardedField<std::set<std::wstring>>::ReadLock lock(m_urls.Mutex());
    const std::set<std::wstring>& urls = m_urls.Ref();
    if (urls.empty())
        return std::wstring();
    // Callers pass non-negative positions; a negative one still lands inside the set.
    long long n = static_cast<long long>(urls.size());
    long long pos = static_cast<long long>(i) % n;
    if (pos < 0)
        pos += n;
    std::set<std::wstring>::const_iterator it = urls.begin();
    std::advance(it, pos);
    return *it;
}

std::wstring CFileInfo::GetUrlToString() const
{
    CGuardedField<std::set<std::wstring>>::ReadLock lock(m_urls.Mutex());
    const std::set<std::wstring>& urls = m_urls.Ref();
    if (urls.empty())
        return std::wstring();
    if (urls.size() == 1)
        return *urls.begin();
    WDocument document;
    document.SetArray();
    for (const std::wstring& url : urls)
        document.PushBack(WValue(url.data(), static_cast<rapidjson::SizeType>(url.size()), document.GetAllocator()),
                          document.GetAllocator());
    return JsonToWideString(document);
}

void CFileInfo::SetURL(const std::wstring& text)
{
    WDocument document;
    const bool parsed = datamodel::ParseJsonText(text, document);
    CGuardedField<std::set<std::wstring>>::WriteLock lock(m_urls.Mutex());
    if (!parsed) {
        m_urls.Ref().insert(text);
        return;
    }
    if (!document.IsArray())
        return;  // an object adds nothing
    for (WValue::ConstValueIterator it = document.Begin(); it != document.End(); ++it) {
        std::wstring url = JsonValueToWideString(*it, L"");
        if (!url.empty())
            m_urls.Ref().insert(url);
    }
}

std::wstring CFileInfo::GetFileName() const { return m_fileName.Get(); }
void CFileInfo::SetFileName(const std::wstring& name) { m_fileName.Set(name); }
std::wstring CFileInfo::GetFilePath() const { return m_filePath.Get(); }
void CFileInfo::SetFilePath(const std::wstring& path) { m_filePath.Set(path); }
std::wstring CFileInfo::GetIntegrity() const { return m_integrity.Get(); }
void CFileInfo::SetIntegrity(const std::wstring& integrity) { m_integrity.Set(integrity); }
std::wstring CFileInfo::GetRedirectPort() const { return m_redirectPort.Get(); }
void CFileInfo::SetRedirectPort(const std::wstring& port) { m_redirectPort.Set(port); }
std::wstring CFileInfo::GetViaUrl() const { return m_viaUrl.Get(); }
void CFileInfo::SetViaUrl(const std::wstring& url) { m_viaUrl.Set(url); }

uint64_t CFileInfo::GetFileSize() const { return m_fileSize.Get(); }
void CFileInfo::SetFileSize(uint64_t size) { m_fileSize.Set(size); }

bool CFileInfo::IsFolder() const { return m_folder.Get(); }
void CFileInfo::SetFolder(bool value) { m_folder.Set(value); }
bool CFileInfo::IsCompress() const { return m_compress.Get(); }
void CFileInfo::SetCompress(bool value) { m_compress.Set(value); }
bool CFileInfo::IsCrypt() const { return m_crypt.Get(); }
void CFileInfo::SetCrypt(bool value) { m_crypt.Set(value); }
bool CFileInfo::IsSliceTransfer() const { return m_sliceTransfer.Get(); }
void CFileInfo::IsSliceTransfer(bool value) { m_sliceTransfer.Set(value); }

CWStringMap CFileInfo::GetPostData() const { return m_postData.Get(); }
std::size_t CFileInfo::GetPostDataSize() const { return MapSize(m_postData); }
std::string CFileInfo::GetPostDataToString() const { return MapJson(m_postData); }
void CFileInfo::SetPostData(const CWStringMap& map) { m_postData.Set(map); }
void CFileInfo::SetPostData(const std::wstring& key, const std::wstring& value) { SetEntry(m_postData, key, value); }
void CFileInfo::SetPostData(const CDataModelWValue& value) { AddJsonValue(m_postData, value); }
void CFileInfo::SetPostData(const std::wstring& json) { AddJsonText(m_postData, json); }
void CFileInfo::ClearPostData() { m_postData.Set(CWStringMap()); }

CWStringMap CFileInfo::GetMrtInfo() const { return m_mrtInfo.Get(); }
std::size_t CFileInfo::GetMrtInfoSize() const { return MapSize(m_mrtInfo); }
std::string CFileInfo::GetMrtInfoToString() const { return MapJson(m_mrtInfo); }
void CFileInfo::SetMrtInfo(const CWStringMap& map) { m_mrtInfo.Set(map); }
void CFileInfo::SetMrtInfo(const std::wstring& key, const std::wstring& value) { SetEntry(m_mrtInfo, key, value); }
void CFileInfo::SetMrtInfo(const CDataModelWValue& value) { AddJsonValue(m_mrtInfo, value); }
void CFileInfo::SetMrtInfo(const std::wstring& json) { AddJsonText(m_mrtInfo, json); }
void CFileInfo::ClearMrtInfo() { m_mrtInfo.Set(CWStringMap()); }
