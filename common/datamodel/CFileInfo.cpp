#include "common/datamodel/CFileInfo.h"

#include <cstring>
#include <vector>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/DataModelUtil.h"
#include "common/datamodel/FileInfoColumns.h"

using datamodel::ColumnFlag;
using datamodel::ColumnNumber;
using datamodel::ColumnText;
using datamodel::ColumnWideText;

namespace {

struct SEntry {
    const std::wstring* key;
    const std::wstring* value;
};

void AddMembersChange(CWStringMap& map, const void* argument)
{
    datamodel::AddObjectMembers(map, *static_cast<const WValue*>(argument));
}

void SetEntryChange(CWStringMap& map, const void* argument)
{
    const SEntry* entry = static_cast<const SEntry*>(argument);
    map[*entry->key] = *entry->value;
}

void ReplaceChange(CWStringMap& map, const void* argument) { map = *static_cast<const CWStringMap*>(argument); }

CSharedValueCache<CWStringMap>& PostDataCache()
{
    static CSharedValueCache<CWStringMap> cache;
    return cache;
}

CSharedValueCache<CWStringMap>& MrtInfoCache()
{
    static CSharedValueCache<CWStringMap> cache;
    return cache;
}

std::string UniqueFileNameOf(const std::string& id)
{
    std::string fileName = id + ".cvn";
    std::string::size_type out = 0;
    for (char c : fileName)
        if (c != '-')
            fileName[out++] = c;
    fileName.resize(out);
    return fileName;
}

}  // namespace

CFileInfo::CFileInfo()
    : m_uniqueFileNameSet(false),
      m_urlSingle(false),
      m_folder(false),
      m_compress(false),
      m_crypt(false),
      m_sliceTransfer(false),
      m_fileSize(0)
{
}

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

void CFileInfo::ChangeMap(CGuardedField<MapPtr>& field, CSharedValueCache<CWStringMap>& cache,
                          void (*change)(CWStringMap& map, const void* argument), const void* argument)
{
    CRecordWriteLock lock(m_lock);
    std::shared_ptr<CWStringMap> changed = std::make_shared<CWStringMap>(MapOf(field.Ref()));
    change(*changed, argument);
    MapPtr shared = changed->empty() ? MapPtr() : cache.Share(std::move(changed));
    std::swap(field.Ref(), shared);
    lock.unlock();  // the old value goes after the lock
}

std::string CFileInfo::GetUniqueId() const { return m_uniqueId.Get(m_lock).Narrow(); }

void CFileInfo::SetUniqueId(const std::string& id)
{
    CRecordText text(id);
    CRecordWriteLock lock(m_lock);
    std::swap(m_uniqueId.Ref(), text);
    m_uniqueFileName.Ref() = CRecordText();
    m_uniqueFileNameSet.Ref() = false;
    lock.unlock();
}

std::string CFileInfo::GetUniqueFileName() const
{
    CRecordReadLock lock(m_lock);
    if (m_uniqueFileNameSet.Ref())
        return m_uniqueFileName.Ref().Narrow();
    const CRecordText id = m_uniqueId.Ref();
    lock.unlock();
    return UniqueFileNameOf(id.Narrow());
}

void CFileInfo::SetUniqueFileName(const std::string& name)
{
    CRecordText text(name);
    CRecordWriteLock lock(m_lock);
    std::swap(m_uniqueFileName.Ref(), text);
    m_uniqueFileNameSet.Ref() = true;
    lock.unlock();
}

std::string CFileInfo::GetControlId() const { return m_controlId.Get(m_lock).Narrow(); }
void CFileInfo::SetControlId(const std::string& id) { m_controlId.Set(m_lock, CRecordText(id)); }
std::string CFileInfo::GetRowId() const { return m_rowId.Get(m_lock).Narrow(); }
void CFileInfo::SetRowId(const std::string& id) { m_rowId.Set(m_lock, CRecordText(id)); }

CFileInfo::UrlSetPtr CFileInfo::UrlsLocked() const
{
    if (m_urlSingle.Ref())
        return std::make_shared<const UrlSet>(UrlSet{m_url.Ref().Wide()});
    return m_urls.Ref();
}

std::wstring CFileInfo::GetURL(int i) const
{
    CRecordReadLock lock(m_lock);
    if (m_urlSingle.Ref()) {
        const CRecordText url = m_url.Ref();
        lock.unlock();
        return url.Wide();
    }
    const UrlSetPtr urls = m_urls.Ref();
    lock.unlock();
    if (!urls || urls->empty())
        return std::wstring();
    // Callers pass non-negative positions; a negative one still lands inside the set.
    long long n = static_cast<long long>(urls->size());
    long long pos = static_cast<long long>(i) % n;
    if (pos < 0)
        pos += n;
    UrlSet::const_iterator it = urls->begin();
    std::advance(it, pos);
    return *it;
}

std::wstring CFileInfo::GetUrlToString() const
{
    CRecordReadLock lock(m_lock);
    if (m_urlSingle.Ref()) {
        const CRecordText url = m_url.Ref();
        lock.unlock();
        return url.Wide();
    }
    const UrlSetPtr urls = m_urls.Ref();
    lock.unlock();
    if (!urls || urls->empty())
        return std::wstring();
    if (urls->size() == 1)
        return *urls->begin();
    WDocument document;
    document.SetArray();
    for (const std::wstring& url : *urls)
        document.PushBack(WValue(url.data(), static_cast<rapidjson::SizeType>(url.size()), document.GetAllocator()),
                          document.GetAllocator());
    return JsonToWideString(document);
}

void CFileInfo::SetURL(const std::wstring& text)
{
    WDocument document;
    std::vector<std::wstring> added;
    if (!datamodel::ParseJsonText(text, document)) {
        added.push_back(text);
    } else {
        if (!document.IsArray())
            return;  // an object adds nothing
        for (WValue::ConstValueIterator it = document.Begin(); it != document.End(); ++it) {
            std::wstring url = JsonValueToWideString(*it, L"");
            if (!url.empty())
                added.push_back(std::move(url));
        }
        if (added.empty())
            return;
    }
    static CSharedValueCache<UrlSet> cache;
    static CRecordTextCache singleCache;  // an upload's files share their one URL
    CRecordText single = added.size() == 1 ? singleCache.Share(added.front()) : CRecordText();
    CRecordWriteLock lock(m_lock);
    const bool none = !m_urlSingle.Ref() && !m_urls.Ref();
    if (none && added.size() == 1) {
        CRecordText url = std::move(single);
        std::swap(m_url.Ref(), url);
        m_urlSingle.Ref() = true;
        lock.unlock();
        return;
    }
    const UrlSetPtr old = UrlsLocked();
    std::shared_ptr<UrlSet> changed = old ? std::make_shared<UrlSet>(*old) : std::make_shared<UrlSet>();
    changed->insert(added.begin(), added.end());
    if (changed->size() == 1) {
        m_url.Ref() = CRecordText(*changed->begin());
        m_urlSingle.Ref() = true;
        return;
    }
    UrlSetPtr shared = cache.Share(std::move(changed));
    std::swap(m_urls.Ref(), shared);
    m_url.Ref() = CRecordText();
    m_urlSingle.Ref() = false;
    lock.unlock();
}

std::wstring CFileInfo::GetFileName() const { return m_fileName.Get(m_lock).Wide(); }
void CFileInfo::SetFileName(const std::wstring& name) { m_fileName.Set(m_lock, CRecordText(name)); }
std::wstring CFileInfo::GetFilePath() const { return m_filePath.Get(m_lock).Wide(); }
void CFileInfo::SetFilePath(const std::wstring& path) { m_filePath.Set(m_lock, CRecordText(path)); }
std::wstring CFileInfo::GetIntegrity() const { return m_integrity.Get(m_lock).Wide(); }
void CFileInfo::SetIntegrity(const std::wstring& integrity) { m_integrity.Set(m_lock, CRecordText(integrity)); }
std::wstring CFileInfo::GetRedirectPort() const { return m_redirectPort.Get(m_lock).Wide(); }
void CFileInfo::SetRedirectPort(const std::wstring& port)
{
    static CRecordTextCache cache;
    m_redirectPort.Set(m_lock, cache.Share(port));
}
std::wstring CFileInfo::GetViaUrl() const { return m_viaUrl.Get(m_lock).Wide(); }
void CFileInfo::SetViaUrl(const std::wstring& url)
{
    static CRecordTextCache cache;
    m_viaUrl.Set(m_lock, cache.Share(url));
}

uint64_t CFileInfo::GetFileSize() const { return m_fileSize.Get(m_lock); }
void CFileInfo::SetFileSize(uint64_t size) { m_fileSize.Set(m_lock, size); }

bool CFileInfo::IsFolder() const { return m_folder.Get(m_lock); }
void CFileInfo::SetFolder(bool value) { m_folder.Set(m_lock, value); }
bool CFileInfo::IsCompress() const { return m_compress.Get(m_lock); }
void CFileInfo::SetCompress(bool value) { m_compress.Set(m_lock, value); }
bool CFileInfo::IsCrypt() const { return m_crypt.Get(m_lock); }
void CFileInfo::SetCrypt(bool value) { m_crypt.Set(m_lock, value); }
bool CFileInfo::IsSliceTransfer() const { return m_sliceTransfer.Get(m_lock); }
void CFileInfo::IsSliceTransfer(bool value) { m_sliceTransfer.Set(m_lock, value); }

CWStringMap CFileInfo::GetPostData() const { return MapOf(m_postData.Get(m_lock)); }
std::size_t CFileInfo::GetPostDataSize() const
{
    const MapPtr map = m_postData.Get(m_lock);
    return map ? map->size() : 0;
}
std::string CFileInfo::GetPostDataToString() const { return datamodel::MapToJson(MapOf(m_postData.Get(m_lock))); }
void CFileInfo::SetPostData(const CWStringMap& map) { ChangeMap(m_postData, PostDataCache(), ReplaceChange, &map); }
void CFileInfo::SetPostData(const std::wstring& key, const std::wstring& value)
{
    const SEntry entry = {&key, &value};
    ChangeMap(m_postData, PostDataCache(), SetEntryChange, &entry);
}
void CFileInfo::SetPostData(const CDataModelWValue& value)
{
    if (value.IsObject())
        ChangeMap(m_postData, PostDataCache(), AddMembersChange, &value);
}
void CFileInfo::SetPostData(const std::wstring& json)
{
    WDocument document;
    if (datamodel::ParseJsonText(json, document) && document.IsObject())
        SetPostData(static_cast<const WValue&>(document));
}
void CFileInfo::ClearPostData() { m_postData.Set(m_lock, MapPtr()); }

CWStringMap CFileInfo::GetMrtInfo() const { return MapOf(m_mrtInfo.Get(m_lock)); }
std::size_t CFileInfo::GetMrtInfoSize() const
{
    const MapPtr map = m_mrtInfo.Get(m_lock);
    return map ? map->size() : 0;
}
std::string CFileInfo::GetMrtInfoToString() const { return datamodel::MapToJson(MapOf(m_mrtInfo.Get(m_lock))); }
void CFileInfo::SetMrtInfo(const CWStringMap& map) { ChangeMap(m_mrtInfo, MrtInfoCache(), ReplaceChange, &map); }
void CFileInfo::SetMrtInfo(const std::wstring& key, const std::wstring& value)
{
    const SEntry entry = {&key, &value};
    ChangeMap(m_mrtInfo, MrtInfoCache(), SetEntryChange, &entry);
}
void CFileInfo::SetMrtInfo(const CDataModelWValue& value)
{
    if (value.IsObject())
        ChangeMap(m_mrtInfo, MrtInfoCache(), AddMembersChange, &value);
}
void CFileInfo::SetMrtInfo(const std::wstring& json)
{
    WDocument document;
    if (datamodel::ParseJsonText(json, document) && document.IsObject())
        SetMrtInfo(static_cast<const WValue&>(document));
}
void CFileInfo::ClearMrtInfo() { m_mrtInfo.Set(m_lock, MapPtr()); }
