#include "tray/server/CCorvaneFileHandleModule.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "common/core/ActionTable.h"
#include "common/core/CCorvLog.h"
#include "common/core/CStringTable.h"
#include "common/core/CorvErrorTexts.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "tray/server/CAnswerBuffer.h"
#include "tray/server/CFileHandleParams.h"
#include "tray/server/CFileTreeWalker.h"
#include "tray/server/FileHandleFiles.h"
#include "tray/server/TrayAnswers.h"

namespace {

// Pending bytes kept beyond the data limit: the part's header lines and the closing
// delimiter.
constexpr unsigned long long PENDING_SLACK = 1024 * 1024;

// Reads the parameters of a query and its one path; false leaves the query's
// failure answer.
bool ReadQuery(const CCorvParser& module, const wchar_t* action, const char* actionName, std::string& path,
               std::string& result, const std::string& failure, CFileHandleParams* out = nullptr)
{
    CFileHandleParams params(module.GetValue(L"_param"));
    result = failure;
    if (!params.ActionIs(action) || !params.Path(L"filePath", actionName, path))
        return false;
    if (out)
        *out = std::move(params);
    return true;
}

bool FolderIsEmpty(const std::string& path, bool& empty)
{
    DIR* listing = opendir(path.c_str());
    if (!listing)
        return false;
    empty = true;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(listing);
    return true;
}

void WriteItem(CAnswerBuffer& out, const std::string& path, const std::string& name, const std::string& parent,
               bool isFile, uint64_t size)
{
    if (out.Back() != '[')
        out.Append(',');
    out.Append("{\"filePath\":");
    out.AppendJsonText(path);
    out.Append(",\"fileName\":");
    out.AppendJsonText(name);
    out.Append(",\"parentPath\":");
    out.AppendJsonText(parent);
    if (isFile) {
        out.Append(",\"isFile\":true,\"fileSize\":");
        out.AppendJsonNumber(size);
        out.Append('}');
    } else {
        out.Append(",\"isFile\":false}");
    }
}

}  // namespace

CCorvaneFileHandleModule::CCorvaneFileHandleModule() = default;

CCorvaneFileHandleModule::~CCorvaneFileHandleModule() = default;

bool CCorvaneFileHandleModule::Parsing(char* data, unsigned long long length)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_dataDropped)
            return true;
    }
    if (!CCorvParser::Parsing(data, length))
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pending.GetWrittenSize() > MAX_TRANSFER_SIZE + PENDING_SLACK) {
        m_pending.Clear();
        m_dataDropped = true;
    }
    return true;
}

const local_actions::ActionTable<CCorvaneFileHandleModule>& CCorvaneFileHandleModule::Actions()
{
    using M = CCorvaneFileHandleModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    constexpr unsigned agent = local_callers::Agent;
    // A query leaves its answer (the failure JSON included) and WriteAnswer writes it.
    static const local_actions::ActionTable<M> table = {
        {L"fileSearch", [](M& m, C c, P) { return m.FileSearch(c); }, agent},
        {L"networkDrive", [](M& m, C c, P) { return m.CheckNetworkDrive(m.GetValue(L"_filePath")), m.WriteAnswer(c); },
         agent},
        {L"fileRead", [](M& m, C c, P) { return m.FileRead(c) || m.WriteAnswer(c); }, agent},
        {L"getFileSize", &Query<&M::GetFileSize>, agent},
        {L"isDirectory", &Query<&M::IsDirectory>, agent},
        {L"isEmpty", &Query<&M::IsEmpty>, agent},
        {L"searchFileInfo", &Query<&M::SearchFileInfo>, agent},
        {L"createDirectories", &Query<&M::CreateDirectories>, agent},
        {L"sameFile", &Query<&M::SameFile>, agent},
        {L"getFileTimes", &Query<&M::GetFileTime>, agent},
        {L"getNumberingFileName", &Query<&M::GetNumberingFileName>, agent},
        {L"fileRename", &Query<&M::FileRename>, agent},
        {L"fileTruncate", &Query<&M::FileTruncate>, agent},
        {L"fileWrite", &Query<&M::FileWrite>, agent},
        {L"createFile", &Query<&M::FileCreate>, agent},
        {L"existFile", &Query<&M::ExistFile>, agent},
    };
    return table;
}

bool CCorvaneFileHandleModule::Run(const local_actions::ActionCall& call) { return Actions().Dispatch(*this, call); }

template <bool (CCorvaneFileHandleModule::*query)()>
bool CCorvaneFileHandleModule::Query(CCorvaneFileHandleModule& module, mg_connection* connection, const std::wstring&)
{
    (module.*query)();
    return module.WriteAnswer(connection);
}

bool CCorvaneFileHandleModule::WriteAnswer(mg_connection* connection)
{
    if (m_answer)
        m_answer->WriteCorsAnswer(connection);
    else
        WriteCorsAnswer(connection, m_result);
    return true;
}

std::string CCorvaneFileHandleModule::GetJsonResult(bool value, int error)
{
    WDocument document;
    document.SetObject();
    document.AddMember(L"value", value, document.GetAllocator());
    if (error != 0)
        document.AddMember(L"error", error, document.GetAllocator());
    return JsonToUtf8String(document);
}

std::string CCorvaneFileHandleModule::GetJsonResult(bool value, const std::wstring& name, const std::wstring& text)
{
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"value", value, allocator);
    document.AddMember(WValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), allocator),
                       WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator), allocator);
    return JsonToUtf8String(document);
}

std::string CCorvaneFileHandleModule::GetJsonResult(bool value, const std::wstring& name, uint64_t number)
{
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"value", value, allocator);
    document.AddMember(WValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), allocator),
                       WValue(static_cast<uint64_t>(number)), allocator);
    return JsonToUtf8String(document);
}

bool CCorvaneFileHandleModule::GetFileSize()
{
    std::string path;
    if (!ReadQuery(*this, L"getFileSize", "getFileSize", path, m_result, GetJsonResult(false, FILE_ERROR_NONE)))
        return false;
    struct stat info;
    int error = 0;
    if (StatPath(path, info, error) != PathState::EXISTS || !S_ISREG(info.st_mode))
        return false;
    m_result = GetJsonResult(true, L"fileSize", static_cast<uint64_t>(info.st_size));
    return true;
}

bool CCorvaneFileHandleModule::IsDirectory()
{
    std::string path;
    if (!ReadQuery(*this, L"isDirectory", "isDirectory", path, m_result, GetJsonResult(false, FILE_ERROR_NONE)))
        return false;
    struct stat info;
    int error = 0;
    const bool folder = StatPath(path, info, error) == PathState::EXISTS && S_ISDIR(info.st_mode);
    m_result = GetJsonResult(folder, FILE_ERROR_NONE);
    return true;
}

bool CCorvaneFileHandleModule::IsEmpty()
{
    std::string path;
    if (!ReadQuery(*this, L"isEmpty", "isEmpty", path, m_result, GetJsonResult(false, FILE_ERROR_NONE)))
        return false;
    struct stat info;
    int error = 0;
    if (StatPath(path, info, error) != PathState::EXISTS)
        return false;
    bool empty = false;
    if (S_ISDIR(info.st_mode)) {
        if (!FolderIsEmpty(path, empty))
            return false;
    } else {
        empty = info.st_size == 0;
    }
    m_result = GetJsonResult(empty, FILE_ERROR_NONE);
    return true;
}

bool CCorvaneFileHandleModule::SearchFileInfo()
{
    std::string root;
    if (!ReadQuery(*this, L"searchFileInfo", "searchFileInfo", root, m_result, std::string()))
        return false;
    struct stat info;
    int error = 0;
    if (StatPath(root, info, error) != PathState::EXISTS || (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)))
        return false;
    try {
        std::unique_ptr<CAnswerBuffer> out(new CAnswerBuffer());
        out->Append('[');
        if (S_ISREG(info.st_mode)) {
            WriteItem(*out, root, CFileTreeWalker::NameOf(root), CFileTreeWalker::ParentOf(root), true,
                      static_cast<uint64_t>(info.st_size));
        } else {
            CAnswerBuffer& items = *out;
            CFileTreeWalker walker([](std::string_view) { return true; },
                                   [&items](const CFileTreeWalker::Item& item) {
                                       WriteItem(items, CFileTreeWalker::Join(item.folder, item.name), item.name,
                                                 item.parent, item.isFile, item.size);
                                   },
                                   nullptr);
            switch (walker.Walk(root)) {
            case CFileTreeWalker::UNREADABLE:
                return false;
            case CFileTreeWalker::EMPTY:
                WriteItem(items, root, CFileTreeWalker::NameOf(root), CFileTreeWalker::ParentOf(root), false, 0);
                break;
            default:
                break;
            }
        }
        out->Append(']');
        m_answer = std::move(out);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CCorvaneFileHandleModule::CreateDirectories()
{
    std::string path;
    if (!ReadQuery(*this, L"createDirectories", "createDirectories", path, m_result,
                   GetJsonResult(false, FILE_ERROR_NONE)))
        return false;
    struct stat info;
    int error = 0;
    const PathState state = StatPath(path, info, error);
    if (state == PathState::EXISTS) {
        m_result = GetJsonResult(true, FILE_ERROR_NONE);
        return true;
    }
    if (state == PathState::FAILED || path.empty())
        return false;
    // A trailing "/" would make the chain look as if nothing had been created.
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    boost::system::error_code failure;
    const bool created = boost::filesystem::create_directories(folder, failure);
    m_result = GetJsonResult(created && !failure, FILE_ERROR_NONE);
    return created && !failure;
}

bool CCorvaneFileHandleModule::SameFile()
{
    std::string path;
    CFileHandleParams params(L"");
    if (!ReadQuery(*this, L"sameFile", "sameFile", path, m_result, GetJsonResult(false, FILE_ERROR_NONE), &params))
        return false;
    const uint64_t expected = params.Number(L"fileSize");
    struct stat info;
    int error = 0;
    if (StatPath(path, info, error) != PathState::EXISTS)
        return false;
    m_result = GetJsonResult(S_ISDIR(info.st_mode) || static_cast<uint64_t>(info.st_size) == expected, FILE_ERROR_NONE);
    return true;
}

bool CCorvaneFileHandleModule::GetFileTime()
{
    std::string path;
    if (!ReadQuery(*this, L"getFileTimes", "getFileTimes", path, m_result, GetJsonResult(false, FILE_ERROR_NONE)))
        return false;
    long changed = 0;
    long modified = 0;
    long accessed = 0;
    if (!GetFileTimes(Utf8ToWide(path), &changed, &modified, &accessed))
        return false;
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"value", true, allocator);
    document.AddMember(L"createTime", static_cast<int64_t>(changed), allocator);
    document.AddMember(L"modifiedTime", static_cast<int64_t>(modified), allocator);
    document.AddMember(L"accessTime", static_cast<int64_t>(accessed), allocator);
    m_result = JsonToUtf8String(document);
    return true;
}

bool CCorvaneFileHandleModule::CheckNetworkDrive(const std::wstring& path)
{
    std::wstring connection;
    std::wstring remaining;
    const std::wstring network = CStringTable::GetUniversalName(path, connection, remaining);
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"_networkPath", WValue(network.c_str(), allocator), allocator);
    document.AddMember(L"_connectionName", WValue(connection.c_str(), allocator), allocator);
    document.AddMember(L"_remainingPath", WValue(remaining.c_str(), allocator), allocator);
    m_result = JsonToUtf8String(document);
    return !network.empty();
}
