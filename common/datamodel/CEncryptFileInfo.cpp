#include "common/datamodel/CEncryptFileInfo.h"

#include <algorithm>

#include "common/datamodel/CEncryptFileSlice.h"
#include "common/datamodel/DataModelUtil.h"

namespace {

CIVBytes SliceBeginningIV(const CTransferFileInfo::CFileSlicePtr& slice, const CIVBytes& fallback)
{
    CEncryptFileSlice* encrypted = dynamic_cast<CEncryptFileSlice*>(slice.get());
    return encrypted != nullptr ? encrypted->GetBeginningEncryptIV() : fallback;
}

CIVBytes SliceLastIV(const CTransferFileInfo::CFileSlicePtr& slice, const CIVBytes& fallback)
{
    CEncryptFileSlice* encrypted = dynamic_cast<CEncryptFileSlice*>(slice.get());
    return encrypted != nullptr ? encrypted->GetEncryptIV() : fallback;
}
}  // namespace

CEncryptFileInfo::CEncryptFileInfo() : m_encryptFileSize(0)
{
    m_iv.fill(0);
    m_key.fill(0);
}

CEncryptFileInfo::~CEncryptFileInfo() {}

uint64_t CEncryptFileInfo::GetEncryptFileSize() const { return m_encryptFileSize.Get(m_lock); }
void CEncryptFileInfo::SetEncryptFileSize(uint64_t size) { m_encryptFileSize.Set(m_lock, size); }

void CEncryptFileInfo::SetEncryptIV(const unsigned char* iv) { datamodel::CopyIV(m_iv, iv); }

void CEncryptFileInfo::SetEncryptKey(const unsigned char* key)
{
    if (key != nullptr)
        std::copy(key, key + m_key.size(), m_key.begin());
}

CIVBytes CEncryptFileInfo::GetNextEncryptIV(uint64_t offset) const
{
    if (offset == 0)
        return m_iv;
    CRecordReadLock mapLock(m_sliceMapMutex);
    FileSliceMap::const_iterator it = SlicesLocked().find(offset);
    if (it != SlicesLocked().end())
        return SliceBeginningIV(it->second, m_iv);
    const int64_t sliceSize = GetSliceSize();
    if (sliceSize > 0 && offset >= static_cast<uint64_t>(sliceSize)) {
        it = SlicesLocked().find(offset - static_cast<uint64_t>(sliceSize));
        if (it != SlicesLocked().end())
            return SliceLastIV(it->second, m_iv);
    }
    return m_iv;
}
