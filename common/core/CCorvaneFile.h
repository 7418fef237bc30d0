// Thin handle over one POSIX file descriptor with 64-bit offsets.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// Copyable: a copy shares the descriptor number; destruction never closes it.
// Owners call Close() themselves.
class CCorvaneFile {
public:
    // Creation mode of new files (before the umask); never executable.
    static constexpr mode_t DEFAULT_MODE = 0666;
    // Creation mode for files that hold secrets, logs, stores and partial downloads.
    static constexpr mode_t PRIVATE_MODE = 0600;
    // DEFAULT_MODE less the process umask (read without changing it): the mode a finished
    // download gets when it takes its final name.
    static mode_t FinalMode();

    CCorvaneFile();
    CCorvaneFile(const std::wstring& path, int flags, mode_t mode = DEFAULT_MODE);
    CCorvaneFile(const std::string& path, int flags, mode_t mode = DEFAULT_MODE);

    // Stores the path (also when opening fails) and opens it with open(2).
    bool Open(const std::wstring& path, int flags, mode_t mode = DEFAULT_MODE);
    bool Open(const std::string& path, int flags, mode_t mode = DEFAULT_MODE);

    bool IsOpen() const;
    std::wstring GetFilePath() const;

    // One read(2); bytes read, 0 at end of file, -1 on error / closed / null buffer.
    int Read(unsigned char* buffer, uint32_t count);
    // One write(2); may be short; 0 for count 0; -1 on error / closed / null buffer.
    int Write(const unsigned char* buffer, uint32_t count);
    // Writes every byte, repeating short writes; true for an empty text.
    bool Write(const std::string& text);
    bool Write(const std::wstring& text);  // as UTF-8

    // New position from the start, or -1.
    int64_t Seek(uint64_t offset, int whence);
    // Sets the length; the position is left at the new end.
    bool Truncate(uint64_t size);

    // Bytes from the current position to the end of the file.
    std::string ReadToString();
    // The same up to the first zero byte, decoded from UTF-8.
    std::wstring ReadToWstring();

    // Closes and marks the handle closed (also when close(2) reports an error).
    bool Close();

    // Bytes of [offset, offset + length) that the file at path really holds: its size
    // bounds the range, and holes (parts never written) do not count. 0 when the file
    // cannot be opened.
    static uint64_t StoredBytes(const std::string& path, uint64_t offset, uint64_t length);
    // Whether every byte of [offset, offset + length) that lies within the file is stored
    // (length 0: to the end); false when the file cannot be opened.
    static bool FullyStored(const std::string& path, uint64_t offset = 0, uint64_t length = 0);
    // Bytes the file occupies on disk (its allocated blocks); 0 when it does not exist.
    static uint64_t AllocatedBytes(const std::string& path);
    // Whether size more bytes fit on the file system that holds folder (free blocks for
    // an ordinary user); true when the file system cannot be asked.
    static bool RoomFor(const std::string& folder, uint64_t size);

private:
    int m_descriptor;
    std::wstring m_path;
};
