// Upload slice whose encrypted bytes sit in a temporary file, deleted with the record.
#pragma once

#include <cstdint>
#include <string>

#include "common/datamodel/CFileSlice.h"

class CEncryptFileSlice : public CFileSlice {
public:
    CEncryptFileSlice();
    ~CEncryptFileSlice() override;  // removes the temporary file

    using CFileSlice::SetValue;
    // Also "startOffset", "endOffset" and the 16-byte IVs "beginning" and "last"; an IV value
    // of any other length is ignored.
    void SetValue(const char* column, const char* value, std::size_t length) override;

    std::wstring GetEncryptFilePath() const;
    void SetEncryptFilePath(const std::wstring& path);
    uint64_t GetEncryptStartOffset() const;  // source range, inclusive
    void SetEncryptStartOffset(uint64_t offset);
    uint64_t GetEncryptEndOffset() const;
    void SetEncryptEndOffset(uint64_t offset);

    // IV the slice's encryption starts with.
    CIVBytes GetBeginningEncryptIV() const;
    void SetBeginningEncryptIV(const unsigned char* iv);  // copies 16 bytes; null changes nothing
    // Last cipher block of the slice: the IV of the following slice.
    CIVBytes GetEncryptIV() const;
    void SetEncryptIV(const unsigned char* iv);

    // Deletes the temporary file when it exists; errors are ignored.
    void RemoveEncryptFile();

private:
    CGuardedField<CRecordText> m_encryptFilePath;
    CGuardedField<uint64_t> m_encryptStartOffset;
    CGuardedField<uint64_t> m_encryptEndOffset;
    CGuardedField<CIVBytes> m_beginningEncryptIV;
    CGuardedField<CIVBytes> m_encryptIV;
};

typedef boost::shared_ptr<CEncryptFileSlice> CEncryptFileSlicePtr;
