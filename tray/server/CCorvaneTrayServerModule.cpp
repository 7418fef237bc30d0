#include "tray/server/CCorvaneTrayServerModule.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/core/ActionTable.h"
#include "common/core/CCorvIntegrity.h"
#include "common/core/CCorvLog.h"
#include "common/core/CEncryption.h"
#include "common/core/CMongooseSetting.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvFileNames.h"
#include "common/core/CorvUtility.h"
#include "tray/shell/CTrayTaskBar.h"
#include "tray/shell/CTraySettings.h"

std::mutex CCorvaneTrayServerModule::m_existFileMutex;

namespace {

bool Stat(const std::string& path, struct stat& info) { return !path.empty() && stat(path.c_str(), &info) == 0; }

std::wstring Item(const wchar_t* tag, const std::wstring& value)
{
    return std::wstring(L"<") + tag + L">" + value + L"</" + tag + L">\n";
}

bool ParseSize(const std::wstring& text, uint64_t& value)
{
    return !text.empty() && DecimalTextToUInt64(WideToUtf8(text), value);
}

void LogError(const std::string& text)
{
    CCorvLog().Write(LOG_LEVEL_ERROR, "upload: " + PrintableText(text) + "\r\n", LOG_LAYOUT_TIME);
}

std::string ParentOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

CCorvaneTrayServerModule::CCorvaneTrayServerModule() = default;

CCorvaneTrayServerModule::~CCorvaneTrayServerModule() = default;

std::string CCorvaneTrayServerModule::DestinationFolder() const
{
    CMongooseSetting setting;
    setting.ReadConfigFile(
        AppendPathToString(CTraySettings::Get().GetCorvaneasPath(), std::string(MONGOOSE_CONFIG_FILE_NAME)));
    return WideToUtf8(setting.GetDestPath());
}

bool CCorvaneTrayServerModule::IsUnderFolder(const std::string& base, const std::string& path)
{
    if (base.empty() || path.empty() || HasControlCharacter(path))
        return false;
    const std::string::size_type slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    char baseReal[PATH_MAX];
    char parentReal[PATH_MAX];
    if (!realpath(base.c_str(), baseReal) || !realpath(ParentOf(path).c_str(), parentReal))
        return false;
    std::string root = baseReal;
    std::string parent = parentReal;
    if (root != "/")
        root += "/";
    parent += "/";
    return parent.compare(0, root.size(), root) == 0;
}

std::wstring CCorvaneTrayServerModule::SetCustomError(const std::wstring& code, const std::wstring& message,
                                                      const std::wstring& detail, bool confirm, bool cancel)
{
    return Item(L"file_code", code) + Item(L"file_custommsg", message) + Item(L"file_customdetail", detail) +
           Item(L"file_confirm", confirm ? L"true" : L"false") + Item(L"file_cancel", cancel ? L"true" : L"false");
}

bool CCorvaneTrayServerModule::CheckReceiver()
{
    if (!m_receiverChecked) {
        m_receiverChecked = true;
        CTrayTaskBar* taskBar = GetAppTrayTaskBar();
        const std::wstring loginId = taskBar ? taskBar->GetLoginId() : std::wstring();
        const auto found = m_fields.find("_receiverId");
        m_receiverOk = found != m_fields.end() && !loginId.empty() && Utf8ToWide(found->second) == loginId;
        if (!m_receiverOk) {
            m_fileCode = RECEIVER_ID_ERROR;
            m_result = WideToUtf8(SetCustomError(RECEIVER_ID_ERROR, RECEIVER_ID_ERROR_MESSAGE, L"", false, true));
        }
    }
    return m_receiverOk;
}

bool CCorvaneTrayServerModule::PrepareSlice()
{
    if (m_slicePrepared)
        return m_sliceOk;
    m_slicePrepared = true;
    m_savePath = WideToUtf8(ConvertFilePath(GetValue(L"_serverpath")));
    m_disableIO = GetValue(L"_disableIO") == L"1";
    if (!ParseSize(GetValue(L"_start_offset"), m_start) || !ParseSize(GetValue(L"_end_offset"), m_end) ||
        !ParseSize(GetValue(L"_filesize"), m_fileSize) || m_end < m_start) {
        LogError("attachFile with missing, non-decimal or reversed offsets or size for " + m_savePath);
        m_fileCode = L"0002";
        return false;
    }
    if (m_disableIO) {
        m_sliceOk = true;
        return true;
    }
    if (!IsUnderFolder(DestinationFolder(), m_savePath)) {
        LogError("attachFile path " + m_savePath + " is not under the destination folder of server.conf");
        m_fileCode = L"0001";
        return false;
    }
    // The announced file must fit on its file system, with what it already holds.
    const uint64_t held = CCorvaneFile::AllocatedBytes(m_savePath);
    if (!CCorvaneFile::RoomFor(ParentOf(m_savePath), m_fileSize > held ? m_fileSize - held : 0)) {
        LogError("attachFile: " + m_savePath + " does not fit on its file system (" + std::to_string(m_fileSize) +
                 " bytes)");
        m_fileCode = L"0002";
        return false;
    }
    m_sliceOk = true;
    return true;
}

bool CCorvaneTrayServerModule::WriteSlice(const char* data, unsigned long long length)
{
    if (!CheckReceiver() || !PrepareSlice())
        return false;
    if (m_disableIO) {
        m_writtenSize = m_writtenSize + length < m_writtenSize ? UINT64_MAX : m_writtenSize + length;
        return true;
    }
    struct stat info;
    if (!Stat(ParentOf(m_savePath), info) || !S_ISDIR(info.st_mode)) {
        m_fileCode = L"0001";
        return false;
    }
    if (!m_file.IsOpen()) {
        // A link at the name is never followed: the open fails instead.
        if (!m_file.Open(m_savePath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC) ||
            m_file.Seek(m_start + m_writtenSize, SEEK_SET) < 0) {
            m_fileCode = L"0002";
            return false;
        }
    }
    if (m_fileSize == 0) {
        m_writtenSize += length;
        return true;
    }
    // The slice length bounds every write: the closing boundary never lands in the file.
    const uint64_t sliceLength = m_end - m_start == UINT64_MAX ? UINT64_MAX : m_end - m_start + 1;
    const uint64_t remaining = sliceLength > m_writtenSize ? sliceLength - m_writtenSize : 0;
    uint64_t count = length < remaining ? length : remaining;
    while (count > 0) {
        const uint32_t piece = count > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(count);
        const int written = m_file.Write(reinterpret_cast<const unsigned char*>(data), piece);
        if (written <= 0) {
            m_fileCode = L"0002";
            return false;
        }
        data += written;
        count -= static_cast<uint64_t>(written);
        m_writtenSize += static_cast<uint64_t>(written);
    }
    return true;
}

bool CCorvaneTrayServerModule::WriteFile()
{
    std::lock_guard<std::mutex> guard(m_lock);
    const bool ok = WriteSlice(m_pending.GetData(), m_pending.GetWrittenSize());
    m_pending.Clear();
    return ok;
}

bool CCorvaneTrayServerModule::WriteFile(char* data, unsigned long long length) { return WriteSlice(data, length); }

bool CCorvaneTrayServerModule::Parsing(char* data, unsigned long long length)
{
    if (m_isFileDataStarted) {
        if (GetValue(L"_action") == L"attachFile")
            return WriteFile(data, length);
        return true;
    }
    if (!CCorvParser::Parsing(data, length))
        return false;
    if (GetValue(L"_action") == L"attachFile") {
        std::lock_guard<std::mutex> guard(m_lock);
        const char* front = m_pending.GetData();
        const std::string buffered(front ? front : "", front ? m_pending.GetWrittenSize() : 0);
        const std::string::size_type name = buffered.find(POST_FILENAME_START);
        std::string::size_type type = std::string::npos;
        std::string::size_type end = std::string::npos;
        if (name != std::string::npos)
            type = buffered.find(POST_CONTENTTYPE_START, name);
        if (type != std::string::npos)
            end = buffered.find(POST_CONTENTTYPE_END, type);
        if (end != std::string::npos) {
            m_pending.Remove_First_Of(end + std::strlen(POST_CONTENTTYPE_END));
            m_isFileDataStarted = true;
        } else if (m_pending.GetWrittenSize() > MAX_HEADER_SEARCH) {
            LogError("attachFile without a file-part header within 64 KiB");
            m_fileCode = L"0002";
            return false;
        }
    }
    if (m_isFileDataStarted)
        return WriteFile();
    return true;
}

std::wstring CCorvaneTrayServerModule::AttachFile()
{
    if (!CheckReceiver())
        return SetCustomError(RECEIVER_ID_ERROR, RECEIVER_ID_ERROR_MESSAGE, L"", false, true);
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t size = 0;
    const std::wstring startText = GetValue(L"_integrity_start_offset");
    const std::wstring endText = GetValue(L"_integrity_end_offset");
    const bool offsetsOk = ParseSize(startText.empty() ? GetValue(L"_start_offset") : startText, start) &&
                           ParseSize(endText.empty() ? GetValue(L"_end_offset") : endText, end) &&
                           ParseSize(GetValue(L"_filesize"), size) && end >= start;
    if (!offsetsOk) {
        m_fileCode = L"0002";
        return Item(L"file_code", m_fileCode);
    }
    const std::wstring path = ConvertFilePath(GetValue(L"_serverpath"));
    if (size != 0 && GetValue(L"_disableIO") != L"1") {
        const uint64_t length = end - start == UINT64_MAX ? UINT64_MAX : end - start + 1;
        const std::wstring crc = GetValue(L"_crc32");
        const std::wstring md5 = GetValue(L"_md5");
        // A range with bytes never written (a hole) differs unread.
        if ((!crc.empty() || !md5.empty()) && !CCorvaneFile::FullyStored(WideToUtf8(path), start, length)) {
            m_fileCode = L"0003";
        } else if (!crc.empty()) {
            if (crc != CCorvIntegrity(path).GetCRC32(start, length, 20480))
                m_fileCode = L"0003";
        } else if (!md5.empty()) {
            if (md5 != CCorvIntegrity(path).GetMD5(start, length, 20480))
                m_fileCode = L"0003";
        }
    }
    std::wstring answer = Item(L"file_code", m_fileCode);
    if (m_fileCode == L"0000") {
        answer += Item(L"file_index", GetValue(L"_index")) + Item(L"file_origfilename", GetValue(L"_orig_filename")) +
                  Item(L"file_savefilename", GetValue(L"_new_filename")) +
                  Item(L"file_filesize", GetValue(L"_filesize")) + Item(L"file_clientpath", GetValue(L"_clientpath")) +
                  Item(L"file_savepath", GetValue(L"_serverpath")) +
                  Item(L"file_componentname", GetValue(L"_componentname"));
    }
    return answer;
}

std::wstring CCorvaneTrayServerModule::AttachFileCompleted()
{
    if (!CheckReceiver())
        return SetCustomError(RECEIVER_ID_ERROR, RECEIVER_ID_ERROR_MESSAGE, L"", false, true);
    const std::wstring sizeText = GetValue(L"_filesize");
    uint64_t plainSize = 0;
    if (!sizeText.empty() && !ParseSize(sizeText, plainSize)) {
        m_fileCode = L"0002";
        return Item(L"file_code", m_fileCode);
    }
    const std::wstring file = GetValue(L"_filepath");
    const std::string path = WideToUtf8(file);
    const bool emptyFolder = GetValue(L"_empty_folder") == L"1";
    const bool disabled = GetValue(L"_disableIO") == L"1";
    const bool encrypted = GetValue(L"_encrypt") == L"1";
    const std::wstring pathItem = Item(L"file_Path", GetValue(L"_new_filename"));
    if (!disabled && !IsUnderFolder(DestinationFolder(), path)) {
        LogError("attachFileCompleted path " + path + " is not under the destination folder of server.conf");
        m_fileCode = L"0001";
        return Item(L"file_code", m_fileCode) + pathItem;
    }
    struct stat info;
    if (!sizeText.empty() && !emptyFolder && !disabled) {
        uint64_t expected = plainSize;
        if (encrypted && !ParseSize(GetValue(L"_encryptFileSize"), expected)) {
            m_fileCode = L"0002";
            return Item(L"file_code", m_fileCode) + pathItem;
        }
        const bool exists = Stat(path, info);
        if (!exists || static_cast<uint64_t>(info.st_size) != expected) {
            m_fileCode = L"0002";
            std::wstring answer = Item(L"file_code", m_fileCode) + pathItem;
            if (exists)
                answer += Item(L"file_size", std::to_wstring(info.st_size)) +
                          Item(L"check_file_size", std::to_wstring(expected));
            else
                answer += Item(L"exist_file", L"false");
            return answer;
        }
    }
    if (GetValue(L"_isfolder") == L"0" && plainSize != 0 && !disabled) {
        // Bytes never received (holes) are missing slices: nothing is decrypted or digested.
        if (Stat(path, info) && S_ISREG(info.st_mode) && !CCorvaneFile::FullyStored(path)) {
            m_fileCode = L"0002";
            return Item(L"file_code", m_fileCode) + pathItem +
                   Item(L"file_size", std::to_wstring(CCorvaneFile::StoredBytes(path, 0, info.st_size))) +
                   Item(L"check_file_size", encrypted ? GetValue(L"_encryptFileSize") : sizeText);
        }
        if (encrypted && !DecryptFilePath(file, true)) {
            m_fileCode = L"0004";
            return Item(L"file_code", m_fileCode) + pathItem + L"<decrypt>error</decrypt>\n";
        }
        if (!sizeText.empty() && !emptyFolder) {
            const bool exists = Stat(path, info);
            if (!exists || static_cast<uint64_t>(info.st_size) != plainSize) {
                m_fileCode = L"0004";
                std::wstring answer = Item(L"file_code", m_fileCode) + pathItem;
                if (exists)
                    answer += Item(L"file_size", std::to_wstring(info.st_size)) + Item(L"check_file_size", sizeText);
                else
                    answer += Item(L"exist_file", L"false");
                return answer;
            }
        }
        const std::wstring crc = GetValue(L"_integrity_crc32");
        const std::wstring md5 = GetValue(L"_integrity_md5");
        if (!crc.empty()) {
            if (crc != CCorvIntegrity(file).GetCRC32(0, 0, 20480))
                m_fileCode = L"0003";
        } else if (!md5.empty()) {
            if (md5 != CCorvIntegrity(file).GetMD5(0, 0, 20480))
                m_fileCode = L"0003";
        }
    }
    return Item(L"file_code", m_fileCode);
}

bool CCorvaneTrayServerModule::DecryptFilePath(const std::wstring& path, bool removeEncrypted)
{
    const std::string plain = WideToUtf8(path);
    struct stat info;
    if (!Stat(plain, info))
        return false;
    const std::string encrypted = plain + ".cvnen";
    {
        std::lock_guard<std::mutex> guard(m_existFileMutex);
        if (rename(plain.c_str(), encrypted.c_str()) != 0)
            return false;
        // The placeholder holds the name while the file is decrypted.
        const int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            close(fd);
    }
    // Decrypted into a temporary name first: the file takes its name only when complete. The
    // name is one no directory entry held (a link there is passed over, never followed).
    std::string temporary;
    for (int n = 0; n < 100 && temporary.empty(); ++n) {
        const std::string candidate = plain + ".cvnde" + (n ? std::to_string(n) : std::string());
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            temporary = candidate;
        }
    }
    std::shared_ptr<CPropertyDataBase> settings = CPropertyDataBase::ForJob(CTraySettings::Get().GetCorvaneasPath());
    bool keySet = false;
    for (unsigned char byte : m_encryptKey)
        keySet = keySet || byte != 0;
    CEncryption cipher(keySet ? m_encryptKey : settings->GetCryptKey(), keySet ? m_encryptIV : settings->GetCryptIV());
    bool decrypted = false;
    try {
        decrypted = !temporary.empty() && cipher.AESFileDecrypt(encrypted, temporary);
    } catch (const std::exception&) {
        // A wrong key or damaged data fails the padding check.
        decrypted = false;
    }
    if (!decrypted || rename(temporary.c_str(), plain.c_str()) != 0) {
        if (!temporary.empty())
            unlink(temporary.c_str());
        unlink(plain.c_str());
        LogError("decryption of " + plain + " failed; the encrypted copy stays as " + encrypted);
        return false;
    }
    if (removeEncrypted && unlink(encrypted.c_str()) != 0)
        return false;
    return true;
}

std::wstring CCorvaneTrayServerModule::Execute()
{
    // Only a file under the folder this module writes to.
    const std::string path = FileToExecute(Utf8ToWide(DestinationFolder()));
    if (!path.empty() && !ExecuteFile(Utf8ToWide(path), true))
        m_fileCode = L"0002";
    return Item(L"file_code", m_fileCode);
}

const local_actions::ActionTable<CCorvaneTrayServerModule>& CCorvaneTrayServerModule::Actions()
{
    using M = CCorvaneTrayServerModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    using namespace local_callers;
    static const local_actions::ActionTable<M> table = {
        {L"attachFile", [](M& m, C, P) { return m.Answer(m.AttachFile()); }, OtherAgent},
        {L"attachFileCompleted", [](M& m, C, P) { return m.Answer(m.AttachFileCompleted()); }, OtherAgent},
        // Opens a received file for 127.0.0.1 only (Execute answers others "0002").
        {L"execute", [](M& m, C, P) { return m.Answer(m.Execute()); }, OtherAgent},
    };
    return table;
}

bool CCorvaneTrayServerModule::Run(const local_actions::ActionCall& call)
{
    // Any other word leaves the answer text empty (and the code "0000"): 200 with an empty
    // body.
    return Actions().Dispatch(*this, call, local_actions::NoAnswerText);
}
