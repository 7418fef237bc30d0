// Download record whose slices arrive AES-256-CBC encrypted and are decrypted in offset order.
#pragma once

#include <cstdint>

#include "common/datamodel/CDownloadFileInfo.h"

class CDecryptFileSlice;

class CDecryptFileInfo : public CDownloadFileInfo {
public:
    typedef boost::shared_ptr<CDecryptFileSlice> CDecryptFileSlicePtr;

    CDecryptFileInfo();
    ~CDecryptFileInfo() override;

    // Queues the slice for the writer until ready to decrypt and for the decrypted data until moved.
    void InsertFileSlices(const CFileSlicePtr& slice) override;
    // Also clears decrypting and decrypt completed on every slice that is not moved.
    void InitFileSliceCreationCompleted() override;
    // Also clears decrypting and restarts the decrypt walk at offset 0.
    void PrepareRetryTransfer() override;
    // Next pending slice with queued cipher text (done once ready to decrypt), or null.
    CDownloadFileSlicePtr GetDownloadFileSlice() override;

    // Download Clear, then the decrypt state, queued decrypt buffers and the pending-decrypt map.
    void Clear();

    // The key and IV are written when the record is made and only read afterwards.
    const unsigned char* GetDecryptIV() const { return m_iv.data(); }
    void SetDecryptIV(const unsigned char* iv);  // copies 16 bytes; null changes nothing
    const unsigned char* GetDecryptKey() const { return m_key.data(); }
    void SetDecryptKey(const unsigned char* key);  // copies 32 bytes; null changes nothing

    bool IsDecrypting() const;
    void IsDecrypting(bool value);
    void InitNxtDecryptStartOffset();
    uint64_t GetDecryptFileSize() const;
    void SetDecryptFileSize(uint64_t size);

    // The slice at the next decrypt offset when it is ready and nobody works on it; moves the
    // offset past it and past slices already done. Null at a gap or a slice not ready.
    CDecryptFileSlicePtr GetNextDecryptFileSlice();
    // Whether GetNextDecryptFileSlice would return a slice now (moves only past done slices).
    bool HasEnableDcryptFileSlice();
    // The slice starting one slice size before start, or null.
    CDecryptFileSlicePtr GetPrevDecryptFileSlice(uint64_t start) const;
    // Next pending slice with queued decrypted data, or null; drops moved slices on the way.
    CDecryptFileSlicePtr GetDecryptFileSlice();
    void ClearDecryptBuffer();

private:
    // Shared walk of GetNextDecryptFileSlice / HasEnableDcryptFileSlice.
    CDecryptFileSlicePtr FindNextDecryptFileSlice(bool take);
    void ClearDecryptBufferLocked();

    CIVBytes m_iv;
    std::array<unsigned char, DATAMODEL_KEY_SIZE> m_key;
    CGuardedField<bool> m_decrypting;
    CGuardedField<uint64_t> m_nextDecryptStartOffset;
    CGuardedField<uint64_t> m_decryptFileSize;
};

typedef boost::shared_ptr<CDecryptFileInfo> CDecryptFileInfoPtr;
