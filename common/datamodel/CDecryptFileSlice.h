// Slice of a download that is decrypted after it is written: decrypt state and a second FIFO.
#pragma once

#include <cstdint>
#include <list>

#include "common/datamodel/CDownloadFileSlice.h"

class CDecryptFileSlice : public CDownloadFileSlice {
public:
    CDecryptFileSlice();
    ~CDecryptFileSlice() override;  // drops the queued decrypt buffers

    using CDownloadFileSlice::SetValue;
    // Also "decryptWriteSize", "isReadyDecrypt" and the 16-byte IVs "current" and "next"; an IV
    // value of any other length is ignored.
    void SetValue(const char* column, const char* value, std::size_t length) override;

    // IV that continues decryption at the decrypt write position.
    CIVBytes GetDecryptIV() const;
    void SetDecryptIV(const unsigned char* iv);  // copies 16 bytes; null changes nothing
    // Last cipher block of the slice: the IV of the following slice.
    CIVBytes GetNextDecryptIV() const;
    void SetNextDecryptIV(const unsigned char* iv);

    uint64_t GetDecryptWriteSize() const;
    void SetDecryptWriteSize(uint64_t size);
    void IncDecryptWriteSize(uint64_t size);
    void DecDecryptWriteSize(uint64_t size);

    bool IsReadyDecrypt() const;
    void IsReadyDecrypt(bool value);
    bool IsDecrypting() const;
    void IsDecrypting(bool value);
    bool IsDecryptCompleted() const;
    void IsDecryptCompleted(bool value);

    void PushDecryptBuffer(CByteArray data, int64_t length, const unsigned char* iv);
    CDecryptBufferPtr PopDecryptBuffer();
    int GetDecryptBufferCount() const;
    void ClearDecryptBuffer();

private:
    CGuardedField<bool> m_readyDecrypt;
    CGuardedField<bool> m_decrypting;
    CGuardedField<bool> m_decryptCompleted;
    CGuardedField<CIVBytes> m_decryptIV;
    CGuardedField<CIVBytes> m_nextDecryptIV;
    CGuardedField<uint64_t> m_decryptWriteSize;
    CGuardedField<std::list<CDecryptBufferPtr>> m_decryptQueue;
};

typedef boost::shared_ptr<CDecryptFileSlice> CDecryptFileSlicePtr;
