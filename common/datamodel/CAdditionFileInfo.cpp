/*
 * Carries the values for one folder or file that joins an upload, from whoever fills it to whoever
 * makes records from it. The transfer mode and the two ids are fixed by the constructor, while the
 * rest can be set afterwards. There is no lock, so filling must be finished before another thread
 * sees the object.
 */
#include "common/datamodel/CAdditionFileInfo.h"

#include <algorithm>

#include "common/core/CorvJson.h"
#include "common/datamodel/DataModelUtil.h"

CAdditionFileInfo::CAdditionFileInfo()
    : m_transferMode(TRANSFER_MODE_PLAIN),
      m_createParentFolder(true),
      m_sliceTransfer(false),
      m_checkAnotherProcess(false)
{
    // A std::array member starts with indeterminate values, and the getters hand out pointers to
    // these bytes, so each constructor clears both.
    m_encryptIV.fill(0);
    m_encryptKey.fill(0);
}

CAdditionFileInfo::CAdditionFileInfo(const std::wstring& transferUrl, const std::wstring& filePath, eTransferMode mode)
    : m_transferUrl(transferUrl),
      m_filePath(filePath),
      m_transferMode(mode),
      m_createParentFolder(true),
      m_sliceTransfer(false),
      m_checkAnotherProcess(false)
{
    m_encryptIV.fill(0);
    m_encryptKey.fill(0);
}

// The only constructor that takes the row and control ids; no setter exists for them.
CAdditionFileInfo::CAdditionFileInfo(const std::wstring& transferUrl, const std::wstring& filePath, eTransferMode mode,
                                     bool createParentFolder, bool sliceTransfer, const std::string& rowId,
                                     const std::string& controlId)
    : m_transferUrl(transferUrl),
      m_filePath(filePath),
      m_transferMode(mode),
      m_createParentFolder(createParentFolder),
      m_sliceTransfer(sliceTransfer),
      m_checkAnotherProcess(false),
      m_rowId(rowId),
      m_controlId(controlId)
{
    m_encryptIV.fill(0);
    m_encryptKey.fill(0);
}

CAdditionFileInfo::~CAdditionFileInfo() {}

void CAdditionFileInfo::SetAdditionFileInfo(const std::wstring& transferUrl, const std::wstring& filePath)
{
    m_transferUrl = transferUrl;
    m_filePath = filePath;
}

void CAdditionFileInfo::SetEncryptIV(const unsigned char* iv) { datamodel::CopyIV(m_encryptIV, iv); }

// key must point to at least m_encryptKey.size() bytes, as no length is passed; they are copied,
// so the caller keeps its buffer.
void CAdditionFileInfo::SetEncryptKey(const unsigned char* key)
{
    if (key != nullptr)
        std::copy(key, key + m_encryptKey.size(), m_encryptKey.begin());
}

// Calls add up: {"a":1} followed by {"b":2} leaves both names in the map.
void CAdditionFileInfo::SetPostData(const CDataModelWValue& value)
{
    if (value.IsObject())
        datamodel::AddObjectMembers(m_postData, value);
}

void CAdditionFileInfo::SetMrtInfo(const CDataModelWValue& value)
{
    if (value.IsObject())
        datamodel::AddObjectMembers(m_mrtInfo, value);
}

bool CAdditionFileInfo::CallExcludeFile(const std::wstring& url, const std::wstring& path, const std::wstring& name,
                                        const std::wstring& folder, uint64_t size, std::wstring& message) const
{
    // Without a callback, message stays as the caller passed it.
    if (!m_excludeFileCallback)
        return false;
    return m_excludeFileCallback(url, path, name, folder, size, message);
}
