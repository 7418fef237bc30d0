// Received (or decrypted) chunks passed to the file writer; the byte block is shared, not copied.
#pragma once

#include <cstdint>

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>

#include "common/datamodel/DataModelTypes.h"

typedef boost::shared_array<unsigned char> CByteArray;

class CDownloadBuffer {
public:
    CDownloadBuffer(CByteArray data, int64_t length);

    // A new reference to the same block.
    CByteArray GetDownloadBuffer() const { return m_data; }
    int64_t GetBufferLength() const { return m_length; }

private:
    const CByteArray m_data;
    const int64_t m_length;
};

class CDecryptBuffer : public CDownloadBuffer {
public:
    // Copies the 16 IV bytes; a null iv gives zeros.
    CDecryptBuffer(CByteArray data, int64_t length, const unsigned char* iv);

    // The IV with which decryption continues after this chunk (the buffer's own bytes).
    const unsigned char* GetIV() const { return m_iv.data(); }

private:
    CIVBytes m_iv;
};

typedef boost::shared_ptr<CDownloadBuffer> CDownloadBufferPtr;
typedef boost::shared_ptr<CDecryptBuffer> CDecryptBufferPtr;
