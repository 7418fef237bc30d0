#include "common/core/CCorvaneFile.h"

#include "common/core/CorvUtility.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CCorvaneFile::CCorvaneFile() : m_descriptor(-1) {}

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

bool CCorvaneFile::IsOpen() const
{
    return m_descriptor != -1;
}

std::wstring CCorvaneFile::GetFilePath() const
{
    return m_path;
}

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
