// Upload record of a file encrypted slice by slice with AES-256-CBC.
#pragma once

#include <cstdint>

#include "common/datamodel/CUploadFileInfo.h"

class CEncryptFileInfo : public CUploadFileInfo {
public:
    CEncryptFileInfo();
    ~CEncryptFileInfo() override;

    // (file size / 16 + 1) * 16.
    uint64_t GetEncryptFileSize() const;
    void SetEncryptFileSize(uint64_t size);

    // The key and IV are written once before the record is shared and only read afterwards;
    // the getters give the record's own 16 / 32 bytes.
    const unsigned char* GetEncryptIV() const { return m_iv.data(); }
    void SetEncryptIV(const unsigned char* iv);  // copies 16 bytes; null changes nothing
    const unsigned char* GetEncryptKey() const { return m_key.data(); }
    void SetEncryptKey(const unsigned char* key);  // copies 32 bytes; null changes nothing

    // IV to start the slice at offset with: the file IV for 0, the beginning IV of a slice
    // already there, else the last cipher block of the slice one slice size before, else the
    // file IV.
    CIVBytes GetNextEncryptIV(uint64_t offset) const;

private:
    CGuardedField<uint64_t> m_encryptFileSize;
    CIVBytes m_iv;
    std::array<unsigned char, DATAMODEL_KEY_SIZE> m_key;
};

typedef boost::shared_ptr<CEncryptFileInfo> CEncryptFileInfoPtr;
