#include "common/datamodel/CDownloadBuffer.h"

#include <utility>

#include "common/datamodel/DataModelUtil.h"

CDownloadBuffer::CDownloadBuffer(CByteArray data, int64_t length) : m_data(std::move(data)), m_length(length) {}

CDecryptBuffer::CDecryptBuffer(CByteArray data, int64_t length, const unsigned char* iv)
    : CDownloadBuffer(std::move(data), length)
{
    m_iv.fill(0);
    datamodel::CopyIV(m_iv, iv);
}
