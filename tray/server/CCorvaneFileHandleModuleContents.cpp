// Names and contents of the file-handle module: numbered names, rename, grow,
// ranged read and write, create.
#include "tray/server/CCorvaneFileHandleModule.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <civetweb.h>

#include "common/core/CCorvaneFile.h"
#include "common/core/CorvPostFields.h"
#include "common/core/CorvUtility.h"
#include "tray/server/CFileHandleParams.h"
#include "tray/server/CFileTreeWalker.h"
#include "tray/server/FileHandleFiles.h"
#include "tray/server/TrayAnswers.h"

namespace {

// Size of an open file from its end; -1 when it cannot be taken.
int64_t SizeOf(CCorvaneFile& file) { return file.Seek(0, SEEK_END); }

bool WriteBytes(mg_connection* connection, const unsigned char* data, uint64_t length)
{
    uint64_t done = 0;
    while (done < length) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(length - done, 1u << 20));
        const int n = mg_write(connection, data + done, chunk);
        if (n <= 0)
            return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

bool CCorvaneFileHandleModule::GetNumberingFileName()
{
    CFileHandleParams params(GetValue(L"_param"));
    m_result = GetJsonResult(false, FILE_ERROR_NONE);
    std::string path;
    if (!params.ActionIs(L"getNumberingFileName") || !params.Path(L"filePath", "getNumberingFileName", path))
        return false;
    // With a name, the file is that name inside the folder "filePath".
    const std::wstring fileName = params.RawText(L"fileName");
    if (!fileName.empty()) {
        if (!CFileHandleParams::IsPlainName(fileName)) {
            CFileHandleParams::LogRefusedPath("getNumberingFileName", fileName);
            return false;
        }
        path = AppendPathToString(path, fileName);
    }
    struct stat info;
    int error = 0;
    if (StatPath(path, info, error) != PathState::EXISTS)
        return false;
    const std::string parent = CFileTreeWalker::ParentOf(path);
    const std::string name = CFileTreeWalker::NameOf(path);
    const std::string::size_type dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (unsigned long long number = 1;; ++number) {
        const std::string candidate = stem + "(" + std::to_string(number) + ")" + extension;
        const PathState state = StatPath(AppendPathToString(parent, candidate), info, error);
        if (state == PathState::FAILED)
            return false;
        if (state == PathState::MISSING) {
            m_result = GetJsonResult(true, L"newFileName", Utf8ToWide(candidate));
            return true;
        }
    }
}

bool CCorvaneFileHandleModule::FileRename()
{
    CFileHandleParams params(GetValue(L"_param"));
    m_result = GetJsonResult(false, FILE_ERROR_NONE);
    std::string from;
    std::string to;
    if (!params.ActionIs(L"fileRename") || !params.Path(L"filePath", "fileRename", from) ||
        !params.Path(L"newFilePath", "fileRename", to))
        return false;
    struct stat info;
    int error = 0;
    if (StatPath(from, info, error) != PathState::EXISTS || std::rename(from.c_str(), to.c_str()) != 0)
        return false;
    m_result = GetJsonResult(true, FILE_ERROR_NONE);
    return true;
}

bool CCorvaneFileHandleModule::FileTruncate()
{
    CFileHandleParams params(GetValue(L"_param"));
    m_result.clear();
    if (!params.ActionIs(L"fileTruncate"))
        return false;
    m_result = GetJsonResult(false, FILE_ERROR_OPEN);
    std::string path;
    if (!params.Path(L"filePath", "fileTruncate", path))
        return false;
    const uint64_t wanted = params.Number(L"truncateSize");
    CCorvaneFile file(path, O_RDWR | O_CREAT | O_CLOEXEC);
    if (!file.IsOpen())
        return false;
    // Only grows: a file already that long or longer is left as it is.
    const int64_t size = SizeOf(file);
    const bool ok = size >= 0 && (static_cast<uint64_t>(size) >= wanted || file.Truncate(wanted));
    file.Close();
    m_result = GetJsonResult(ok, FILE_ERROR_NONE);
    return ok;
}

bool CCorvaneFileHandleModule::FileRead(mg_connection* connection)
{
    CFileHandleParams params(GetValue(L"_param"));
    m_result = GetJsonResult(false, FILE_ERROR_NONE);
    if (!params.ActionIs(L"fileRead"))
        return false;
    m_result = GetJsonResult(false, FILE_ERROR_OPEN);
    std::string path;
    if (!params.Path(L"filePath", "fileRead", path))
        return false;
    // Non-blocking, so that a FIFO without a writer cannot hold the worker.
    CCorvaneFile file(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (!file.IsOpen())
        return false;
    const uint64_t start = params.Number(L"startOffset");
    const uint64_t end = params.Number(L"endOffset");
    const int64_t size = SizeOf(file);
    if (size < 0) {
        file.Close();
        return false;
    }
    const uint64_t total = static_cast<uint64_t>(size);
    if (end < start || (total > 0 && start > total - 1)) {
        file.Close();
        m_result = GetJsonResult(false, FILE_ERROR_OFFSET);
        return false;
    }
    uint64_t length = 0;
    if (total > 0)
        length = end > total - 1 ? total - start : end - start + 1;
    length = std::min(length, MAX_TRANSFER_SIZE);
    if (file.Seek(start, SEEK_SET) < 0) {
        file.Close();
        return false;
    }
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[std::max<uint64_t>(length, 1)]);
    uint64_t got = 0;
    while (got < length) {
        const int n = file.Read(buffer.get() + got, static_cast<uint32_t>(length - got));
        if (n < 0) {
            file.Close();
            m_result = GetJsonResult(false, FILE_ERROR_IO);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<uint64_t>(n);
    }
    file.Close();
    char header[64];
    std::snprintf(header, sizeof(header), "HTTP/1.1 200 OK\r\nContent-Length: %llu\r\n\r\n",
                  static_cast<unsigned long long>(got));
    if (WriteAll(connection, header))
        WriteBytes(connection, buffer.get(), got);
    return true;
}

bool CCorvaneFileHandleModule::FileWrite()
{
    CFileHandleParams params(GetValue(L"_param"));
    m_result.clear();
    if (!params.ActionIs(L"fileWrite"))
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_dataDropped) {
        m_result = GetJsonResult(false, FILE_ERROR_IO);
        return false;
    }
    // The data part: its header block names "_file" and a content type; the data ends
    // at the delimiter line that follows it.
    const char* data = m_pending.GetData();
    const std::size_t size = static_cast<std::size_t>(m_pending.GetWrittenSize());
    const std::size_t headers = FindInBody(data, size, POST_FILENAME_START, 0);
    const std::size_t headersEnd =
        headers == std::string::npos ? std::string::npos : FindInBody(data, size, POST_CONTENTTYPE_END, headers);
    const std::size_t type =
        headers == std::string::npos ? std::string::npos : FindInBody(data, size, POST_CONTENTTYPE_START, headers);
    const std::size_t dataStart = headersEnd == std::string::npos ? headersEnd : headersEnd + 4;
    const std::size_t dataEnd =
        dataStart == std::string::npos ? dataStart : FindInBody(data, size, "\r\n" + m_boundary, dataStart);
    if (type == std::string::npos || type > headersEnd || dataEnd == std::string::npos) {
        m_result = GetJsonResult(false, FILE_ERROR_NONE);
        return false;
    }
    const uint64_t present = dataEnd - dataStart;
    const uint64_t length = params.Number(L"bufferLength");
    // Never more than the part holds: the delimiter and what follows stay out of the file.
    m_result = GetJsonResult(false, FILE_ERROR_IO);
    if (present > MAX_TRANSFER_SIZE || length > present)
        return false;
    m_result = GetJsonResult(false, FILE_ERROR_OPEN);
    std::string path;
    if (!params.Path(L"filePath", "fileWrite", path))
        return false;
    const uint64_t start = params.Number(L"startOffset");
    CCorvaneFile file(path, O_RDWR | O_CREAT | O_CLOEXEC);
    if (!file.IsOpen())
        return false;
    const int64_t fileSize = SizeOf(file);
    if (fileSize >= 0 && start > static_cast<uint64_t>(fileSize))
        file.Truncate(start);
    if (fileSize < 0 || file.Seek(start, SEEK_SET) < 0) {
        file.Close();
        return false;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data + dataStart);
    uint64_t written = 0;
    while (written < length) {
        const int n = file.Write(bytes + written, static_cast<uint32_t>(length - written));
        if (n <= 0)
            break;
        written += static_cast<uint64_t>(n);
    }
    file.Close();
    if (written < length) {
        m_result = GetJsonResult(false, FILE_ERROR_IO);
        return false;
    }
    m_result = GetJsonResult(true, L"writeSize", written);
    return true;
}

bool CCorvaneFileHandleModule::FileCreate()
{
    CFileHandleParams params(GetValue(L"_param"));
    m_result = GetJsonResult(false, FILE_ERROR_NONE);
    std::string path;
    if (!params.ActionIs(L"createFile") || !params.Path(L"filePath", "createFile", path))
        return false;
    // Write-only, never executable; non-blocking so that a FIFO cannot hold the worker.
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC;
    if (params.Flag(L"isTrunc"))
        flags |= O_TRUNC;
    CCorvaneFile file(path, flags);
    if (!file.IsOpen())
        return false;
    file.Close();
    m_result = GetJsonResult(true, FILE_ERROR_NONE);
    return true;
}
