#include "common/core/CCorvaneFile.h"

#include "common/core/CorvUtility.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

CCorvaneFile::CCorvaneFile() : m_descriptor(-1) {}

mode_t CCorvaneFile::FinalMode()
{
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") == 0) {
            mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            break;
        }
    }
    return DEFAULT_MODE & ~mask;
}

CCorvaneFile::CCorvaneFile(const std::wstring& path, int flags, mode_t mode) : m_descriptor(-1)
{
    Open(path, flags, mode);
}

CCorvaneFile::CCorvaneFile(const std::string& path, int flags, mode_t mode) : m_descriptor(-1)
{
    Open(path, flags, mode);
}

bool CCorvaneFile::Open(const std::wstring& path, int flags, mode_t mode)
{
    m_path = path;
    m_descriptor = ::open(WideToUtf8(path).c_str(), flags, mode);
    return m_descriptor != -1;
}

bool CCorvaneFile::Open(const std::string& path, int flags, mode_t mode)
{
    m_path = Utf8ToWide(path);
    m_descriptor = ::open(path.c_str(), flags, mode);
    return m_descriptor != -1;
}

bool CCorvaneFile::IsOpen() const { return m_descriptor != -1; }

std::wstring CCorvaneFile::GetFilePath() const { return m_path; }

int CCorvaneFile::Read(unsigned char* buffer, uint32_t count)
{
    if (buffer == nullptr || m_descriptor == -1)
        return -1;
    return static_cast<int>(::read(m_descriptor, buffer, count));
}

int CCorvaneFile::Write(const unsigned char* buffer, uint32_t count)
{
    if (buffer == nullptr || m_descriptor == -1)
        return -1;
    if (count == 0)
        return 0;
    return static_cast<int>(::write(m_descriptor, buffer, count));
}

bool CCorvaneFile::Write(const std::string& text)
{
    if (m_descriptor == -1)
        return false;
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(m_descriptor, data, left);
        if (written < 0)
            return false;
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

bool CCorvaneFile::Write(const std::wstring& text)
{
    if (m_descriptor == -1)
        return false;
    return Write(WideToUtf8(text));
}

int64_t CCorvaneFile::Seek(uint64_t offset, int whence)
{
    if (m_descriptor == -1)
        return -1;
    return static_cast<int64_t>(::lseek64(m_descriptor, static_cast<off64_t>(offset), whence));
}

bool CCorvaneFile::Truncate(uint64_t size)
{
    if (m_descriptor == -1)
        return false;
    if (::lseek64(m_descriptor, static_cast<off64_t>(size), SEEK_SET) == -1)
        return false;
    return ::ftruncate64(m_descriptor, static_cast<off64_t>(size)) == 0;
}

std::string CCorvaneFile::ReadToString()
{
    std::string result;
    if (m_descriptor == -1)
        return result;
    unsigned char buffer[4096];
    for (;;) {
        std::memset(buffer, 0, sizeof(buffer));
        ssize_t got = ::read(m_descriptor, buffer, sizeof(buffer));
        if (got <= 0)
            break;
        result.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
    }
    return result;
}

std::wstring CCorvaneFile::ReadToWstring()
{
    if (m_descriptor == -1)
        return std::wstring();
    std::string bytes = ReadToString();
    size_t zero = bytes.find('\0');
    if (zero != std::string::npos)
        bytes.resize(zero);
    return Utf8ToWide(bytes);
}

bool CCorvaneFile::Close()
{
    if (m_descriptor == -1)
        return false;
    // Linux releases the descriptor even when close() reports an error.
    int result = ::close(m_descriptor);
    m_descriptor = -1;
    return result == 0;
}

uint64_t CCorvaneFile::StoredBytes(const std::string& path, uint64_t offset, uint64_t length)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat info;
    uint64_t stored = 0;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(info.st_size);
        const uint64_t end = offset >= size ? offset : (size - offset < length ? size : offset + length);
        // Data and holes alternate; each step skips a whole run, so the cost is the
        // number of runs, never the bytes.
        uint64_t at = offset;
        while (at < end) {
            const off_t data = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
            if (data < 0) {
                // No more data (ENXIO); a file system without the query counts all.
                if (errno != ENXIO)
                    stored += end - at;
                break;
            }
            if (static_cast<uint64_t>(data) >= end)
                break;
            off_t hole = lseek(fd, data, SEEK_HOLE);
            uint64_t runEnd = hole < 0 ? end : static_cast<uint64_t>(hole);
            if (runEnd > end)
                runEnd = end;
            stored += runEnd - static_cast<uint64_t>(data);
            at = runEnd;
        }
    }
    ::close(fd);
    return stored;
}

bool CCorvaneFile::FullyStored(const std::string& path, uint64_t offset, uint64_t length)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (offset >= size)
        return true;
    const uint64_t inFile = length == 0 || size - offset < length ? size - offset : length;
    return StoredBytes(path, offset, inFile) == inFile;
}

uint64_t CCorvaneFile::AllocatedBytes(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || info.st_blocks < 0)
        return 0;
    return static_cast<uint64_t>(info.st_blocks) * 512u;
}

bool CCorvaneFile::RoomFor(const std::string& folder, uint64_t size)
{
    struct statvfs info;
    if (::statvfs(folder.c_str(), &info) != 0)
        return true;
    const uint64_t block = info.f_frsize ? info.f_frsize : info.f_bsize;
    const uint64_t blocks = info.f_bavail;
    if (block != 0 && blocks > UINT64_MAX / block)
        return true;
    return size <= blocks * block;
}
