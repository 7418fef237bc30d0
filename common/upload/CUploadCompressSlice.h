// Makes one slice of a compressed upload: the slice's share of a single-entry ZIP archive
// (raw deflate, sync-flushed between slices) written to a piece file.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "common/core/CCorvaneFile.h"

class CUploadFileInfo;
class CCompressFileInfo;
class CCompressFileSlice;

class CUploadCompressSlice {
public:
    static constexpr std::size_t CHUNK_SIZE = 131072;
    static constexpr std::size_t DICTIONARY_SIZE = 32768;

    CUploadCompressSlice();

    void SetCompressFolderPath(const std::wstring& folder) { m_folder = folder; }
    std::wstring GetCompressFolderPath() const { return m_folder; }

    // Next (or remade) slice; empty when none is left or on failure. last and remade
    // are only ever set to true.
    boost::shared_ptr<CCompressFileSlice> Run(const boost::shared_ptr<CUploadFileInfo>& file, bool& last, bool& remade);
    bool CompressFileSlice(CCompressFileInfo& file, boost::shared_ptr<CCompressFileSlice>& slice, bool last);

    static uint32_t MakeLocalHeader(unsigned char* buffer, const std::string& name, uint32_t uncompressedSize,
                                    uint32_t dosTime);
    static uint32_t MakeCentralDirectoryHeader(unsigned char* buffer, const std::string& name,
                                               uint32_t uncompressedSize, uint32_t compressedSize, uint32_t dosTime);
    static uint32_t MakeEndCentralDirectoryHeaderHeader(unsigned char* buffer, uint16_t entries, uint32_t directorySize,
                                                        uint32_t directoryOffset);
    static bool ModifyLocalHeader(CCorvaneFile file, uint32_t value);
    // DOS date (high half) and time (low half) of the local clock.
    static uint32_t GetFileTime();

private:
    std::wstring m_folder;
    CCorvaneFile m_source;
    bool m_remade = false;  // Run hands CompressFileSlice a slice made before
};
