// getFileInfo of /upload: save folder and name (the duplicate-name rule), the target file,
// and a small file sent whole with the request.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "agent/receive/CCorvServerModule.h"
#include "agent/receive/ReceivePaths.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/CCorvIntegrity.h"
#include "common/core/CorvUtility.h"

namespace fs = boost::filesystem;

namespace {

enum class Exists { YES, NO, ERROR };

Exists Lookup(const std::wstring& path)
{
    struct stat info;
    if (lstat(WideToUtf8(path).c_str(), &info) == 0)
        return Exists::YES;
    return errno == ENOENT || errno == ENOTDIR ? Exists::NO : Exists::ERROR;
}

// Creates the folder and its missing parents; true when it is a folder afterwards.
bool CreateFolders(const std::wstring& folder)
{
    boost::system::error_code error;
    fs::create_directories(fs::path(WideToUtf8(folder)), error);
    return fs::is_directory(fs::path(WideToUtf8(folder)), error) && !error;
}

bool FileSize(const std::wstring& path, uint64_t& size)
{
    struct stat info;
    if (stat(WideToUtf8(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

std::wstring FolderError(const std::wstring& detail, const CCorvServerModule& module)
{
    return module.SetCustomError(L"1001", L"디렉토리 생성 예외 발생", detail, true, false);
}

// Digest of the whole file, CRC-32 before MD5; true when none is given or it matches.
bool DigestMatches(const std::wstring& path, const std::wstring& crc, const std::wstring& md5)
{
    if (!crc.empty())
        return crc == CCorvIntegrity(path).GetCRC32(0, 0, CCorvServerModule::DIGEST_BLOCK_SIZE);
    if (!md5.empty())
        return md5 == CCorvIntegrity(path).GetMD5(0, 0, CCorvServerModule::DIGEST_BLOCK_SIZE);
    return true;
}

// The size the file will have as stored: the archive of a compressed file, the
// ciphertext of an encrypted one (each when announced), else the file's own size.
uint64_t StoredFileSize(const CCorvServerModule& module)
{
    uint64_t size = 0;
    receive::ParseSize(module.GetValue(L"_filesize"), size);
    uint64_t announced = 0;
    if (module.GetValue(L"_compressed") == L"1")
        return receive::ParseSize(module.GetValue(L"_compressedFileSize"), announced) ? announced : 0;
    if (module.GetValue(L"_encrypt") == L"1" && receive::ParseSize(module.GetValue(L"_encryptFileSize"), announced))
        return announced;
    return size;
}

}  // namespace

std::wstring CCorvServerModule::RenameFile(const std::wstring& folder, const std::wstring& name, bool zip,
                                           eDuplicationFile rule, bool keepName)
{
    std::wstring result = name;
    if (zip) {
        const std::wstring::size_type slash = result.find_last_of(L"/\\");
        if (slash != std::wstring::npos)
            result = result.substr(slash + 1);
        const std::wstring::size_type dot = result.rfind(L'.');
        result = (dot == std::wstring::npos ? result : result.substr(0, dot)) + L".zip";
    }
    if (rule != DUPLICATION_FILE_NUMBERING || keepName)
        return result;
    Exists found = Lookup(AppendPath(folder, result));
    if (found != Exists::YES)
        return result;
    const std::wstring::size_type dot = result.rfind(L'.');
    const std::wstring stem = dot == std::wstring::npos ? result : result.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : result.substr(dot);
    for (uint64_t n = 1;; ++n) {
        const std::wstring candidate = stem + L"(" + std::to_wstring(n) + L")" + extension;
        found = Lookup(AppendPath(folder, candidate));
        if (found == Exists::NO)
            return candidate;
        if (found == Exists::ERROR)
            return result;
    }
}

std::wstring CCorvServerModule::GetFileInfo()
{
    const std::wstring index = GetValue(L"_index");
    const std::wstring newName = GetValue(L"_newname");
    const std::wstring rootPath = GetValue(L"_rootPath");
    const std::wstring subdir = GetValue(L"_subdir");
    const std::wstring folderField = GetValue(L"_folder");
    const std::wstring origName = GetValue(L"_orig_filename");
    const std::wstring clientPath = GetValue(L"_clientpath");
    const std::wstring sizeText = GetValue(L"_filesize");
    const bool compressed = GetValue(L"_compressed") == L"1";
    const bool emptyFolder = GetValue(L"_empty_folder") == L"1";
    const std::wstring receiver = GetValue(L"_receiverId");
    const bool disableIO = GetValue(L"_disableIO") == L"1";
    const std::wstring component = GetValue(L"_componentname");

    uint64_t fileSize = 0;
    int32_t ruleNumber = 0;
    const std::wstring ruleText = GetValue(L"_duplicationFile");
    if (!receive::ParseSize(sizeText, fileSize) ||
        (!ruleText.empty() && !DecimalTextToInt32(WideToUtf8(ruleText), ruleNumber))) {
        receive::LogError("getFileInfo: a missing or non-decimal _filesize or _duplicationFile");
        m_fileCode = L"0002";
        return receive::Item(L"file_code", m_fileCode);
    }
    const eDuplicationFile rule = static_cast<eDuplicationFile>(ruleNumber);

    if (!receiver.empty() && receiver != CCorvIotTrayManager::Instance()->GetLoginId()) {
        m_fileCode = RECEIVER_ID_ERROR;
        return SetCustomError(RECEIVER_ID_ERROR, RECEIVER_ID_ERROR_MESSAGE, L"", false, true);
    }

    // The folder: the destination folder, or a root folder inside it, then the two
    // sub-folders; every part named by the sender must stay inside.
    const std::string root = DestinationRoot();
    std::wstring folder = rootPath.empty() ? m_destPath : rootPath;
    folder = ConvertFilePath(AppendPath(AppendPath(folder, subdir), folderField));
    std::wstring saveName = origName;
    std::wstring savePath = AppendPath(folder, saveName);
    std::wstring needNewUpload = L"1";
    std::wstring skip = L"0";
    if (root.empty() || !receive::IsRelativeFolder(subdir) || !receive::IsRelativeFolder(folderField) ||
        !receive::IsPlainName(origName) || (!newName.empty() && !receive::IsPlainName(newName)) ||
        (!rootPath.empty() && InsidePath(AppendPath(rootPath, L"x")).empty())) {
        receive::LogError("getFileInfo: " + WideToUtf8(savePath) + " leaves the destination folder" +
                          (root.empty() ? " (no destination folder)" : ""));
        m_fileCode = PATH_OUTSIDE_ERROR;
        return PathRefusal(folder);
    }
    const std::string folderInside = receive::InsidePath(root, WideToUtf8(m_destPath), WideToUtf8(folder) + "/x");
    const std::string pathInside = InsidePath(savePath);
    if (folderInside.empty() || pathInside.empty()) {
        receive::LogError("getFileInfo: " + WideToUtf8(savePath) + " leaves the destination folder");
        m_fileCode = PATH_OUTSIDE_ERROR;
        return PathRefusal(folder);
    }
    folder = Utf8ToWide(receive::ParentOf(folderInside));
    savePath = Utf8ToWide(pathInside);

    bool viaTray = false;
    if (!disableIO) {
        // A folder the agent may not use is asked of the tray before the name lock is taken,
        // so a slow tray holds up no other request.
        if (Lookup(folder) == Exists::YES && !(IsReadable(folder) && IsWritable(folder)))
            viaTray = CCorvIotTrayManager::Instance()->SendExistPath(folder, false, L"", L"");

        std::unique_lock<std::mutex> names(m_existFileMutex);
        const Exists folderFound = Lookup(folder);
        if (folderFound == Exists::ERROR || (folderFound == Exists::NO && !CreateFolders(folder))) {
            m_fileCode = L"1001";
            return FolderError(folder, *this);
        }
        if (emptyFolder) {
            if (!viaTray) {
                const Exists entry = Lookup(savePath);
                if (entry == Exists::ERROR || (entry == Exists::NO && !CreateFolders(savePath))) {
                    m_fileCode = L"1001";
                    return FolderError(savePath, *this);
                }
            }
        } else {
            if (!newName.empty()) {
                saveName = newName;
            } else if (rule == DUPLICATION_FILE_NOSEND && !viaTray && Lookup(savePath) == Exists::YES) {
                skip = L"1";
            } else {
                saveName = RenameFile(folder, origName, compressed, rule, viaTray);
            }
            if (saveName.empty()) {
                m_fileCode = L"1002";
                return SetCustomError(L"1002", L"저장 파일명 에러", savePath, true, false);
            }
            const std::string target = InsidePath(AppendPath(folder, saveName));
            if (target.empty()) {
                m_fileCode = PATH_OUTSIDE_ERROR;
                return PathRefusal(folder);
            }
            savePath = Utf8ToWide(target);
            if (!viaTray && skip != L"1") {
                // The announced file must fit where it goes (with what its old copy holds).
                const uint64_t announced = StoredFileSize(*this);
                const uint64_t held = CCorvaneFile::AllocatedBytes(target);
                if (!CCorvaneFile::RoomFor(WideToUtf8(folder), announced > held ? announced - held : 0)) {
                    receive::LogError("getFileInfo: " + target + " does not fit on its file system (" +
                                      std::to_string(announced) + " bytes)");
                    m_fileCode = L"0001";
                    return receive::Item(L"file_code", m_fileCode);
                }
                int flags = O_RDWR | O_CREAT | O_CLOEXEC;
                if (Lookup(savePath) == Exists::YES && (!newName.empty() || rule == DUPLICATION_FILE_RELAY))
                    needNewUpload = L"0";
                else
                    flags |= O_TRUNC;
                CCorvaneFile file;
                if (!file.Open(target, flags, CCorvaneFile::DEFAULT_MODE)) {
                    m_fileCode = L"0001";
                    return receive::Item(L"file_code", m_fileCode);
                }
                file.Close();
            }
        }
        names.unlock();
        if (m_isFilePart && !emptyFolder && skip != L"1") {
            const std::wstring failed = WholeFile(savePath, saveName);
            if (!failed.empty())
                return failed;
        }
    }

    return receive::Item(L"file_code", m_fileCode) + receive::Item(L"file_index", index) +
           receive::Item(L"file_origfilename", origName) + receive::Item(L"file_savefilename", saveName) +
           receive::Item(L"file_filesize", sizeText) + receive::Item(L"file_clientpath", clientPath) +
           receive::Item(L"file_savepath", savePath) + receive::Item(L"file_componentname", component) +
           receive::Item(L"file_neednewupload", needNewUpload) + receive::Item(L"file_skip", skip) +
           receive::Item(L"server_latitude", m_latitude) + receive::Item(L"server_longitude", m_longitude);
}

std::wstring CCorvServerModule::WholeFile(const std::wstring& savePath, const std::wstring& saveName)
{
    const std::wstring sizeText = GetValue(L"_filesize");
    uint64_t fileSize = 0;
    receive::ParseSize(sizeText, fileSize);
    const bool compressed = GetValue(L"_compressed") == L"1";
    const bool encrypted = GetValue(L"_encrypt") == L"1";
    // The file as sent: compressed or encrypted files have their own size.
    uint64_t expected = fileSize;
    uint64_t announced = 0;
    if (compressed && receive::ParseSize(GetValue(L"_compressedFileSize"), announced))
        expected = announced;
    else if (!compressed && encrypted && receive::ParseSize(GetValue(L"_encryptFileSize"), announced))
        expected = announced;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::unique_lock<std::shared_mutex> lock(m_writtenSizeMutex);
        const std::string path = WideToUtf8(savePath);
        struct stat info;
        if (stat(receive::ParentOf(path).c_str(), &info) != 0) {
            m_fileCode = L"0001";
        } else {
            if (!m_file.IsOpen() && (!m_file.Open(path, O_RDWR | O_CREAT | O_CLOEXEC, CCorvaneFile::DEFAULT_MODE) ||
                                     m_file.Seek(0, SEEK_SET) < 0))
                m_fileCode = L"0002";
            if (m_file.IsOpen()) {
                if (m_pending.GetWrittenSize() > expected)
                    m_pending.Remove_Last_Of(m_pending.GetWrittenSize() - expected);
                const uint64_t count = m_pending.GetWrittenSize();
                if (!WriteAll(m_pending.GetData(), count)) {
                    m_fileCode = L"0002";
                } else {
                    AddWritten(count);
                    m_pending.Clear();
                }
                m_file.Close();
            }
        }
    }
    uint64_t stored = 0;
    if (!FileSize(savePath, stored) || stored != expected) {
        m_fileCode = L"0002";
        return receive::Item(L"file_code", m_fileCode) + receive::Item(L"file_Path", savePath) +
               receive::Item(L"file_size", std::to_wstring(stored)) +
               receive::Item(L"check_file_size", std::to_wstring(expected));
    }
    if (!DigestMatches(savePath, GetValue(L"_crc32"), GetValue(L"_md5"))) {
        m_fileCode = L"0003";
        return receive::Item(L"file_code", m_fileCode);
    }
    if (fileSize != 0 && encrypted && !compressed) {
        if (!DecryptFile(savePath, true)) {
            m_fileCode = L"0004";
            return receive::Item(L"file_code", m_fileCode) + receive::Item(L"file_Path", saveName) +
                   receive::Item(L"decrypt", L"error");
        }
        uint64_t plain = 0;
        const bool exists = FileSize(savePath, plain);
        if (!exists || plain != fileSize) {
            m_fileCode = L"0004";
            std::wstring answer = receive::Item(L"file_code", m_fileCode) + receive::Item(L"file_Path", saveName);
            if (exists)
                answer +=
                    receive::Item(L"file_size", std::to_wstring(plain)) + receive::Item(L"check_file_size", sizeText);
            else
                answer += receive::Item(L"exist_file", L"false");
            return answer;
        }
        if (!DigestMatches(savePath, GetValue(L"_integrity_crc32"), GetValue(L"_integrity_md5"))) {
            m_fileCode = L"0003";
            return receive::Item(L"file_code", m_fileCode);
        }
    }
    return std::wstring();
}
