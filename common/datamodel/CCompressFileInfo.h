// Upload record of a file sent as one ZIP stream, deflated slice by slice.
#pragma once

#include <cstdint>

#include "common/datamodel/CUploadFileInfo.h"

class CCompressFileInfo : public CUploadFileInfo {
public:
    CCompressFileInfo();
    ~CCompressFileInfo() override;

    uint64_t GetCompressFileSize() const;
    void SetCompressFileSize(uint64_t size);
    uint32_t GetHeaderCompressedSize() const;
    void SetHeaderCompressedSize(uint32_t size);
    uint32_t GetLocaleHeaderSize() const;
    void SetLocaleHeaderSize(uint32_t size);
    uint32_t GetFileModificationTime() const;
    void SetFileModificationTime(uint32_t time);

    // Where the next compressed slice starts: in the source (compressStart) and in the ZIP
    // stream (transferStart). 0 and 0 without slices or with a gap at the start.
    void GetNextCompressStartOffset(uint64_t& compressStart, uint64_t& transferStart);

private:
    CGuardedField<uint64_t> m_compressFileSize;
    CGuardedField<uint32_t> m_headerCompressedSize;
    CGuardedField<uint32_t> m_localeHeaderSize;
    CGuardedField<uint32_t> m_fileModificationTime;
};

typedef boost::shared_ptr<CCompressFileInfo> CCompressFileInfoPtr;
