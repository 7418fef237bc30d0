// Upload slice whose compressed bytes sit in a temporary ".zip" piece, deleted with the record.
#pragma once

#include <cstdint>
#include <string>

#include "common/datamodel/CFileSlice.h"

class CCompressFileSlice : public CFileSlice {
public:
    CCompressFileSlice();
    ~CCompressFileSlice() override;  // removes the temporary file

    std::wstring GetCompressFilePath() const;
    void SetCompressaFilePath(const std::wstring& path);
    uint64_t GetCompressStartOffset() const;  // source range, inclusive
    void SetCompressStartOffset(uint64_t offset);
    uint64_t GetCompressEndOffset() const;
    void SetCompressEndOffset(uint64_t offset);

    // Deletes the temporary file when it exists; errors are ignored.
    void RemoveCompressFile();

private:
    CGuardedField<CRecordText> m_compressFilePath;
    CGuardedField<uint64_t> m_compressStartOffset;
    CGuardedField<uint64_t> m_compressEndOffset;
};

typedef boost::shared_ptr<CCompressFileSlice> CCompressFileSlicePtr;
