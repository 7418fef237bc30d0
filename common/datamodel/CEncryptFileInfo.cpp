#include "common/datamodel/CEncryptFileInfo.h"

#include <algorithm>

#include "common/datamodel/CEncryptFileSlice.h"
#include "common/datamodel/DataModelUtil.h"

namespace {
typedef boost::shared_lock<boost::shared_mutex> ReadLock;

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

uint64_t CEncryptFileInfo::GetEncryptFileSize() const { return m_encryptFileSize.Get(); }
void CEncryptFileInfo::SetEncryptFileSize(uint64_t size) { m_encryptFileSize.Set(size); }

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
    ReadLock mapLock(m_sliceMapMutex);
    FileSliceMap::const_iterator it = m_fileSlices.find(offset);
    if (it != m_fileSlices.end())
        return SliceBeginningIV(it->second, m_iv);
    const int64_t sliceSize = GetSliceSize();
    if (sliceSize > 0 && offset >= static_cast<uint64_t>(sliceSize)) {
        it = m_fileSlices.find(offset - static_cast<uint64_t>(sliceSize));
        if (it != m_fileSlices.end())
            return SliceLastIV(it->second, m_iv);
    }
    return m_iv;
}
