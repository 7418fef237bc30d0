// Construction, body parsing, dispatch, answers and the streaming slice writes of /upload.
#include "agent/receive/CCorvServerModule.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "agent/receive/ReceivePaths.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/ActionTable.h"
#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"

std::mutex CCorvServerModule::m_existFileMutex;

CCorvServerModule::CCorvServerModule(const std::wstring& destPath, int64_t clientMaxBodySize)
    : CCorvServerModule(destPath, clientMaxBodySize, L"0", L"0")
{
}

CCorvServerModule::CCorvServerModule(const std::wstring& destPath, int64_t clientMaxBodySize,
                                     const std::wstring& latitude, const std::wstring& longitude)
    : m_destPath(destPath),
      m_clientMaxBodySize(clientMaxBodySize),
      m_isFilePart(false),
      m_writtenSize(0),
      m_latitude(latitude),
      m_longitude(longitude),
      m_receiverChecked(false),
      m_receiverOk(false),
      m_discardBody(false)
{
}

CCorvServerModule::~CCorvServerModule() = default;

uint64_t CCorvServerModule::GetWrittenSize() const
{
    std::shared_lock<std::shared_mutex> lock(m_writtenSizeMutex);
    return m_writtenSize;
}

void CCorvServerModule::IncWrittenSize(uint64_t n)
{
    std::unique_lock<std::shared_mutex> lock(m_writtenSizeMutex);
    AddWritten(n);
}

void CCorvServerModule::AddWritten(uint64_t n) { m_writtenSize = receive::SaturatingAdd(m_writtenSize, n); }

std::string CCorvServerModule::DestinationRoot() const { return receive::DestinationRoot(WideToUtf8(m_destPath)); }

std::string CCorvServerModule::InsidePath(const std::wstring& path) const
{
    return receive::InsidePath(DestinationRoot(), WideToUtf8(m_destPath), WideToUtf8(ConvertFilePath(path)));
}

std::wstring CCorvServerModule::SetCustomError(const std::wstring& code, const std::wstring& message,
                                               const std::wstring& detail, bool confirm, bool cancel) const
{
    return receive::Item(L"file_code", code) + receive::Item(L"file_custommsg", message) +
           receive::Item(L"file_customdetail", detail) + receive::Item(L"file_confirm", confirm ? L"true" : L"false") +
           receive::Item(L"file_cancel", cancel ? L"true" : L"false");
}

std::wstring CCorvServerModule::PathRefusal(const std::wstring& detail) const
{
    return SetCustomError(PATH_OUTSIDE_ERROR, PATH_OUTSIDE_ERROR_MESSAGE, detail, false, true);
}

// ---- Body parsing ---------------------------------------------------------------------------

bool CCorvServerModule::FindFilePart()
{
    const char* front = static_cast<const CUnperfectedPost&>(m_pending).GetData();
    const std::size_t size = front ? static_cast<std::size_t>(m_pending.GetWrittenSize()) : 0;
    if (size == 0)
        return true;
    const std::string buffered(front, size);
    const std::string::size_type name = buffered.find(POST_FILENAME_START);
    if (name == std::string::npos)
        return true;  // the field limit of the parser bounds what waits before it
    const std::string::size_type headerEnd = buffered.find(POST_CONTENTTYPE_END, name);
    if (headerEnd == std::string::npos) {
        if (size - name > MAX_FILE_HEADER_SIZE) {
            receive::LogError("upload: a file-part header longer than 64 KiB");
            return false;
        }
        return true;
    }
    const std::string::size_type type = buffered.find(POST_CONTENTTYPE_START, name);
    if (type == std::string::npos || type > headerEnd) {
        // No Content-Type line: the part is read to the end and nothing of it is used.
        m_pending.Clear();
        m_discardBody = true;
        return true;
    }
    m_pending.Remove_First_Of(headerEnd + std::strlen(POST_CONTENTTYPE_END));
    m_isFilePart = true;
    return true;
}

bool CCorvServerModule::Parsing(char* data, unsigned long long length)
{
    if (m_discardBody)
        return true;
    const std::wstring action = GetValue(L"_action");
    if (m_isFilePart) {
        if (action == L"attachFile")
            return WriteFile(data, length);
        if (!CCorvParser::Parsing(data, length))
            return false;
        std::lock_guard<std::mutex> guard(m_lock);
        if (action == L"speedCheck")
            m_pending.Clear();
        else if (m_pending.GetWrittenSize() > MAX_WHOLE_FILE_SIZE + MAX_FILE_HEADER_SIZE)
            return false;  // a whole file in getFileInfo is held in memory: bounded
        return true;
    }
    if (!CCorvParser::Parsing(data, length))
        return false;
    const std::wstring parsed = GetValue(L"_action");
    bool write = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (parsed == L"attachFile" || parsed == L"getFileInfo") {
            if (!FindFilePart())
                return false;
            write = m_isFilePart && parsed == L"attachFile";
        } else if (parsed == L"speedCheck") {
            m_pending.Clear();
        } else if (!parsed.empty()) {
            // Other actions take no file: a file part and what follows is dropped unread.
            if (!FindFilePart())
                return false;
            if (m_isFilePart) {
                m_isFilePart = false;
                m_pending.Clear();
                m_discardBody = true;
            }
        }
    }
    return write ? WriteFile() : true;
}

const local_actions::ActionTable<CCorvServerModule>& CCorvServerModule::Actions()
{
    using M = CCorvServerModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    using namespace local_callers;
    static const local_actions::ActionTable<M> table = {
        {L"getServerInfo", [](M& m, C, P) { return m.Answer(m.GetServerInfo()); }, OtherAgent},
        {L"speedCheck", [](M& m, C, P) { return m.Answer(m.SpeedCheck()); }, OtherAgent},
        {L"getFileInfo", [](M& m, C, P) { return m.Answer(m.GetFileInfo()); }, OtherAgent},
        {L"attachFile", [](M& m, C, P) { return m.Answer(m.AttachFile()); }, OtherAgent},
        {L"attachFileCompleted", [](M& m, C, P) { return m.Answer(m.AttachFileCompleted()); }, OtherAgent},
        // Opening a received file is for this machine's callers only.
        {L"execute", [](M& m, C, P) { return m.Answer(m.Execute()); }, Loopback},
    };
    return table;
}

bool CCorvServerModule::Run(const local_actions::ActionCall& call)
{
    // Any other word, an empty one included, leaves the answer text empty: the success
    // answer with an empty body.
    return Actions().Dispatch(*this, call, local_actions::NoAnswerText);
}

std::wstring CCorvServerModule::GetServerInfo()
{
    return receive::Item(L"file_code", m_fileCode) +
           receive::Item(L"file_max_post_size", std::to_wstring(m_clientMaxBodySize));
}

std::wstring CCorvServerModule::SpeedCheck() { return receive::Item(L"file_code", m_fileCode); }

// ---- Slice writes -----------------------------------------------------------------------------

bool CCorvServerModule::CheckReceiver()
{
    if (!m_receiverChecked) {
        m_receiverChecked = true;
        const std::wstring receiver = GetValue(L"_receiverId");
        m_receiverOk = receiver.empty() || receiver == CCorvIotTrayManager::Instance()->GetLoginId();
    }
    if (!m_receiverOk) {
        m_fileCode = RECEIVER_ID_ERROR;
        m_result = WideToUtf8(SetCustomError(RECEIVER_ID_ERROR, RECEIVER_ID_ERROR_MESSAGE, L"", false, true));
    }
    return m_receiverOk;
}

bool CCorvServerModule::PrepareSlice()
{
    if (m_slice.prepared)
        return m_slice.ok;
    m_slice.prepared = true;
    const std::wstring serverPath = GetValue(L"_serverpath");
    uint64_t end = 0;
    if (!receive::ParseSize(GetValue(L"_start_offset"), m_slice.start) ||
        !receive::ParseSize(GetValue(L"_end_offset"), end) ||
        !receive::ParseSize(GetValue(L"_filesize"), m_slice.fileSize) || end < m_slice.start) {
        receive::LogError("attachFile: missing, non-decimal or reversed offsets or size for " + WideToUtf8(serverPath));
        m_fileCode = L"0002";
        return false;
    }
    // The slice's bytes, never past the size the file is announced to have when stored
    // (the encrypted size for an encrypted file; a compressed file's stored size is not
    // announced here).
    m_slice.limit = receive::SaturatingAdd(end - m_slice.start, 1);
    uint64_t announced = m_slice.fileSize;
    bool capped = GetValue(L"_compressed") != L"1";
    if (GetValue(L"_encrypt") == L"1") {
        if (!receive::ParseSize(GetValue(L"_encryptFileSize"), announced)) {
            if (m_slice.fileSize != 0) {
                receive::LogError("attachFile: an encrypted slice without its encrypted file size");
                m_fileCode = L"0002";
                return false;
            }
            announced = 0;
        }
        capped = true;
    }
    // An empty file stores nothing (a compressed one still has its archive).
    m_slice.emptyFile = m_slice.fileSize == 0 && GetValue(L"_compressed") != L"1";
    if (m_slice.emptyFile) {
        announced = 0;
        capped = true;
    }
    if (capped) {
        const uint64_t room = announced > m_slice.start ? announced - m_slice.start : 0;
        if (room < m_slice.limit)
            m_slice.limit = room;
    }
    m_slice.disableIO = GetValue(L"_disableIO") == L"1";
    if (!m_slice.disableIO) {
        m_slice.path = InsidePath(serverPath);
        if (m_slice.path.empty()) {
            receive::LogError("attachFile: " + WideToUtf8(serverPath) + " is not under the destination folder");
            m_fileCode = L"0001";
            return false;
        }
        // The file must fit: up to its announced size, or (a compressed file) to the end of
        // this slice, less what it already holds.
        const uint64_t reach = capped ? announced : receive::SaturatingAdd(m_slice.start, m_slice.limit);
        const uint64_t held = CCorvaneFile::AllocatedBytes(m_slice.path);
        if (!CCorvaneFile::RoomFor(receive::ParentOf(m_slice.path), reach > held ? reach - held : 0)) {
            receive::LogError("attachFile: " + m_slice.path + " does not fit on its file system (" +
                              std::to_string(reach) + " bytes)");
            m_fileCode = L"0002";
            return false;
        }
    }
    m_slice.ok = true;
    return true;
}

bool CCorvServerModule::WriteAll(const char* data, uint64_t length)
{
    while (length > 0) {
        const uint32_t piece = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
        const int written = m_file.Write(reinterpret_cast<const unsigned char*>(data), piece);
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<uint64_t>(written);
    }
    return true;
}

bool CCorvServerModule::WriteSlice(const char* data, uint64_t length, bool firstWrite)
{
    if (!CheckReceiver() || !PrepareSlice())
        return false;
    if (m_slice.disableIO) {
        AddWritten(length);
        return true;
    }
    if (!m_file.IsOpen()) {
        // Folders are made by getFileInfo, never here.
        struct stat info;
        if (stat(receive::ParentOf(m_slice.path).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            m_fileCode = L"0001";
            return false;
        }
        const uint64_t position = receive::SaturatingAdd(m_slice.start, m_writtenSize);
        if (!m_file.Open(m_slice.path, O_RDWR | O_CREAT | O_CLOEXEC, CCorvaneFile::DEFAULT_MODE) ||
            m_file.Seek(position, SEEK_SET) < 0) {
            m_fileCode = L"0002";
            return false;
        }
    }
    const uint64_t remaining = m_slice.limit > m_writtenSize ? m_slice.limit - m_writtenSize : 0;
    const uint64_t count = length < remaining ? length : remaining;
    if (!WriteAll(data, count)) {
        m_fileCode = L"0002";
        return false;
    }
    // With an empty file the bytes at the part header are counted although none is stored.
    AddWritten(firstWrite && m_slice.emptyFile ? length : count);
    return true;
}

bool CCorvServerModule::WriteFile()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::unique_lock<std::shared_mutex> lock(m_writtenSizeMutex);
    const bool ok = WriteSlice(m_pending.GetData(), m_pending.GetWrittenSize(), true);
    m_pending.Clear();
    return ok;
}

bool CCorvServerModule::WriteFile(char* data, unsigned long long length)
{
    std::unique_lock<std::shared_mutex> lock(m_writtenSizeMutex);
    return WriteSlice(data, length, false);
}

bool CCorvServerModule::WriteFile(const std::wstring& path, uint64_t offset, uint64_t length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::unique_lock<std::shared_mutex> lock(m_writtenSizeMutex);
    if (!CheckReceiver())
        return false;
    const uint64_t buffered = m_pending.GetWrittenSize();
    if (GetValue(L"_disableIO") == L"1") {
        AddWritten(buffered);
        m_pending.Clear();
        return true;
    }
    const std::string target = InsidePath(path);
    struct stat info;
    if (target.empty() || stat(receive::ParentOf(target).c_str(), &info) != 0) {
        m_fileCode = L"0001";
        return false;
    }
    CCorvaneFile file(target, O_RDWR | O_CREAT | O_CLOEXEC, CCorvaneFile::DEFAULT_MODE);
    const uint64_t count = buffered < length ? buffered : length;
    bool ok = file.IsOpen() && file.Seek(offset, SEEK_SET) >= 0;
    if (ok) {
        std::swap(file, m_file);
        ok = WriteAll(m_pending.GetData(), count);
        std::swap(file, m_file);
    }
    if (file.IsOpen())
        file.Close();
    if (!ok) {
        m_fileCode = L"0002";
        return false;
    }
    AddWritten(count);
    m_pending.Clear();
    return true;
}
