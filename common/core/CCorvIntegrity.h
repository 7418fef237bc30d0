// Integrity values of a file or a byte range: MD5 (lower-case hex) and CRC-32 (decimal).
#pragma once

#include <cstdint>
#include <string>

class CCorvIntegrity {
public:
    explicit CCorvIntegrity(const std::wstring& path);

    // length 0: from offset to the end of the file. Empty text when the path is
    // missing or a folder, cannot be opened, positioned or read, or the range
    // runs past the end of the file.
    std::wstring GetMD5(uint64_t offset, uint64_t length, int chunkSize);
    std::wstring GetCRC32(uint64_t offset, uint64_t length, int chunkSize);

private:
    std::wstring m_path;
};
