#include "common/datamodel/CUploadFileInfo.h"

#include <cstring>

#include "common/core/CorvJson.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/DataModelUtil.h"
#include "common/datamodel/FileInfoColumns.h"

CUploadFileInfo::CUploadFileInfo() : m_newTransfer(false), m_skip(false) {}

CUploadFileInfo::~CUploadFileInfo() {}

void CUploadFileInfo::SetValue(const char* column, const char* value, std::size_t length)
{
    CTransferFileInfo::SetValue(column, value, length);
    if (column == nullptr || value == nullptr)
        return;
    if (std::strcmp(column, UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME) == 0) {
        SetServerFilePath(datamodel::ColumnWideText(value, length));
    } else if (std::strcmp(column, UPLOADFILEINFO_DROPID_COLUMN_NAME) == 0) {
        SetDropId(datamodel::ColumnText(value, length));
    } else if (std::strcmp(column, UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME) == 0) {
        SetRootFolderName(datamodel::ColumnWideText(value, length));
    } else if (std::strcmp(column, UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME) == 0) {
        SetUploadId(datamodel::ColumnWideText(value, length));
    }
}

std::string CUploadFileInfo::GetDropId() const { return m_dropId.Get(m_lock).Narrow(); }
void CUploadFileInfo::SetDropId(const std::string& id) { m_dropId.Set(m_lock, CRecordText(id)); }
std::wstring CUploadFileInfo::GetRootFolderName() const { return m_rootFolderName.Get(m_lock).Wide(); }
void CUploadFileInfo::SetRootFolderName(const std::wstring& name)
{
    static CRecordTextCache cache;
    m_rootFolderName.Set(m_lock, cache.Share(name));
}
std::wstring CUploadFileInfo::GetServerFilePath() const { return m_serverFilePath.Get(m_lock).Wide(); }
void CUploadFileInfo::SetServerFilePath(const std::wstring& path) { m_serverFilePath.Set(m_lock, CRecordText(path)); }
bool CUploadFileInfo::IsNewTransfer() const { return m_newTransfer.Get(m_lock); }
void CUploadFileInfo::SetNewTransfer(bool value) { m_newTransfer.Set(m_lock, value); }
bool CUploadFileInfo::IsSkip() const { return m_skip.Get(m_lock); }
void CUploadFileInfo::SetSkip(bool value) { m_skip.Set(m_lock, value); }
std::wstring CUploadFileInfo::GetUploadId() const { return m_uploadId.Get(m_lock).Wide(); }
void CUploadFileInfo::SetUploadId(const std::wstring& id) { m_uploadId.Set(m_lock, CRecordText(id)); }

std::wstring CUploadFileInfo::GetPartETags() const
{
    CRecordReadLock mapLock(m_sliceMapMutex);
    const int64_t sliceSize = GetSliceSize();

    WDocument document;
    document.SetArray();
    WAllocator& allocator = document.GetAllocator();
    int position = 0;
    for (const auto& entry : SlicesLocked()) {
        ++position;
        const std::wstring eTag = entry.second->GetETag();
        if (eTag.empty())
            continue;
        // Without a slice size (an empty file has one slice) the part is numbered by position.
        const int index =
            sliceSize > 0
                ? static_cast<int>(entry.second->GetTransferStartOffset() / static_cast<uint64_t>(sliceSize) + 1)
                : position;
        WValue item(rapidjson::kObjectType);
        item.AddMember(L"index", WValue(index), allocator);
        item.AddMember(L"eTag", WValue(eTag.data(), static_cast<rapidjson::SizeType>(eTag.size()), allocator),
                       allocator);
        document.PushBack(item, allocator);
    }
    if (document.Empty())
        return std::wstring();
    return JsonToWideString(document);
}
