// Existence checks and pattern searches of the file-handle module.
#include "tray/server/CCorvaneFileHandleModule.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/core/CCorvLog.h"
#include "common/core/CorvErrorTexts.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "tray/server/CAnswerBuffer.h"
#include "tray/server/CFileHandleParams.h"
#include "tray/server/CFileSearchPattern.h"
#include "tray/server/CFileTreeWalker.h"
#include "tray/server/CMongooseServer.h"
#include "tray/server/FileHandleFiles.h"
#include "tray/server/TrayAnswers.h"

namespace {

// ---- existFile ------------------------------------------------------------------

struct ExistAnswer {
    bool value = false;
    bool hasSpace = false;
    uint64_t space = 0;
    std::wstring message;
};

std::string ToJson(const ExistAnswer& answer)
{
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"value", answer.value, allocator);
    if (answer.hasSpace)
        document.AddMember(L"freeDiskSpace", WValue(static_cast<uint64_t>(answer.space)), allocator);
    else
        document.AddMember(L"errorMessage", WValue(answer.message.c_str(), allocator), allocator);
    return JsonToUtf8String(document);
}

// A raised file-system error: the value reached so far and the error's name.
ExistAnswer Raised(bool value, int error)
{
    ExistAnswer answer;
    answer.value = value;
    answer.message = GetErrorMessage(L"ExistDir", error);
    return answer;
}

ExistAnswer NotUsable(const wchar_t* message)
{
    ExistAnswer answer;
    answer.message = message;
    return answer;
}

// The free space of the folder's file system, blocks reserved for the administrator included.
ExistAnswer Usable(const std::string& folder)
{
    struct statvfs info;
    if (statvfs(folder.c_str(), &info) != 0)
        return Raised(true, errno);
    ExistAnswer answer;
    answer.value = true;
    answer.hasSpace = true;
    answer.space = static_cast<uint64_t>(info.f_bfree) * static_cast<uint64_t>(info.f_frsize);
    return answer;
}

// A destination folder (or the nearest existing one above it).
ExistAnswer CheckFolder(const std::string& folder)
{
    const std::wstring wide = Utf8ToWide(folder);
    const bool readable = IsReadable(wide);
    const bool writable = readable && IsWritable(wide);
    if (readable && writable)
        return Usable(folder);
    return NotUsable(readable ? ERROR_WRITE_PERMISSION : ERROR_READ_PERMISSION);
}

ExistAnswer CheckSource(const std::string& path)
{
    struct stat info;
    int error = 0;
    switch (StatPath(path, info, error)) {
    case PathState::FAILED:
        return Raised(false, error);
    case PathState::MISSING:
        return NotUsable(ERROR_NOT_EXISTS_PATH);
    case PathState::EXISTS:
        break;
    }
    if (!IsReadable(Utf8ToWide(path)))
        return NotUsable(ERROR_READ_PERMISSION);
    if (S_ISDIR(info.st_mode))
        return Usable(path);
    // A bare name lies in the current folder.
    const std::string parent = CFileTreeWalker::ParentOf(path);
    return Usable(parent.empty() ? "." : parent);
}

ExistAnswer CheckDestination(const std::string& path)
{
    struct stat info;
    int error = 0;
    std::string current = path;
    for (;;) {
        const PathState state = StatPath(current, info, error);
        if (state == PathState::FAILED)
            return Raised(false, error);
        if (state == PathState::EXISTS) {
            // Neither the destination nor a folder above it can be a file.
            if (!S_ISDIR(info.st_mode))
                return NotUsable(ERROR_INVALID_PATH);
            return CheckFolder(current);
        }
        const std::string parent = CFileTreeWalker::ParentOf(current);
        if (parent.empty() || parent == current)
            return NotUsable(ERROR_NOT_EXISTS_PATH);
        current = parent;
    }
}

// ---- fileSearch -----------------------------------------------------------------

// The answer of a search; null for "[]".
using SearchAnswer = std::shared_ptr<CAnswerBuffer>;

// One running search, shared by the request that runs it and the request (of the
// same uuid) that is to receive its result.
struct SearchEntry {
    uint64_t owner = 0;  // token of the request that answers the result
    bool done = false;
    SearchAnswer result;
    std::condition_variable changed;
};

std::mutex g_fileSearchCommandListLock;
std::map<std::wstring, std::shared_ptr<SearchEntry>> g_fileSearchCommandList;
int g_activeSearches = 0;
std::atomic<uint64_t> g_nextSearchToken{1};

long long SettingMs(const char* name, long long fallback)
{
    const char* text = std::getenv(name);
    long long value = 0;
    if (text && *text) {
        char* end = nullptr;
        value = std::strtoll(text, &end, 10);
        if (end && *end == '\0' && value >= 0)
            return value;
    }
    return fallback;
}

long long SearchTimeoutMs()
{
    static const long long value =
        SettingMs("CORVANE_FILESEARCH_TIMEOUT_MS", CCorvaneFileHandleModule::FILE_SEARCH_TIMEOUT_MS);
    return value;
}

// Pause before each examined entry; for tests that need a search to last.
long long SearchEntryDelayMs()
{
    static const long long value = SettingMs("CORVANE_FILESEARCH_ENTRY_DELAY_MS", 0);
    return value;
}

void AddFound(CAnswerBuffer& out, const std::string& name, uint64_t size)
{
    if (out.Back() != '[')
        out.Append(',');
    out.Append("{\"name\":");
    out.AppendJsonText(name);
    out.Append(",\"size\":");
    out.AppendJsonNumber(size);
    out.Append('}');
}

SearchAnswer Search(const CFileHandleParams& params)
{
    std::string path;
    if (!params.Path(L"path", "fileSearch", path))
        return nullptr;
    const CFileSearchPattern pattern(params.Text(L"pattern"), params.Flag(L"caseInsensitive"));
    struct stat info;
    int error = 0;
    if (StatPath(path, info, error) != PathState::EXISTS)
        return nullptr;
    const SearchAnswer answer = std::make_shared<CAnswerBuffer>();
    CAnswerBuffer& out = *answer;
    out.Append('[');
    if (S_ISREG(info.st_mode)) {
        const std::string name = CFileTreeWalker::NameOf(path);
        if (pattern.Match(Utf8ToWide(name)))
            AddFound(out, name, static_cast<uint64_t>(info.st_size));
    } else if (S_ISDIR(info.st_mode)) {
        const std::shared_ptr<CMongooseServer> server = CMongooseServer::Instance();
        const long long limitMs = SearchTimeoutMs();
        const long long delayMs = SearchEntryDelayMs();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        bool timedOut = false;
        std::size_t found = 0;
        std::wstring wide;
        CFileTreeWalker walker(
            [&pattern, &wide](std::string_view name) {
                ToWide(name, wide);
                return pattern.Match(wide);
            },
            [&out, &found](const CFileTreeWalker::Item& item) {
                AddFound(out, item.name, item.size);
                ++found;
            },
            [&]() {
                if (delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                if (server && server->IsStopping())
                    return true;
                if (std::chrono::steady_clock::now() >= deadline)
                    timedOut = true;
                return timedOut;
            });
        const CFileTreeWalker::Result result = walker.Walk(path);
        if (result == CFileTreeWalker::UNREADABLE)
            return nullptr;
        // The folder itself, as "<path>/": its name is ".".
        if (result == CFileTreeWalker::EMPTY && pattern.Match(L"."))
            AddFound(out, ".", 0);
        if (timedOut)
            CCorvLog().Write(LOG_LEVEL_ERROR,
                             "fileSearch: time limit of " + std::to_string(limitMs) + " ms reached under " + path +
                                 "; answering the " + std::to_string(found) + " entries found\r\n",
                             LOG_LAYOUT_TIME);
    } else {
        return nullptr;
    }
    out.Append(']');
    return answer;
}

}  // namespace

bool CCorvaneFileHandleModule::ExistFile()
{
    CFileHandleParams params(GetValue(L"_param"));
    m_result.clear();
    if (!params.ActionIs(L"existFile"))
        return false;
    std::string path;
    ExistAnswer answer;
    if (!params.Path(L"filePath", "existFile", path))
        answer = NotUsable(ERROR_INVALID_PATH);
    else if (params.Flag(L"isOrigin"))
        answer = CheckSource(path);
    else
        answer = CheckDestination(path);
    m_result = ToJson(answer);
    return answer.value;
}

bool CCorvaneFileHandleModule::FileSearch(mg_connection* connection)
{
    m_result = "[]";
    const CFileHandleParams params(GetValue(L"_param"));
    if (!params.IsValid())
        return false;
    const std::wstring uuid = params.Text(L"uuid");
    const uint64_t token = g_nextSearchToken++;
    std::shared_ptr<SearchEntry> entry;
    bool runner = false;
    {
        std::lock_guard<std::mutex> guard(g_fileSearchCommandListLock);
        if (g_activeSearches >= MAX_FILE_SEARCHES)
            return false;
        ++g_activeSearches;
        auto known = g_fileSearchCommandList.find(uuid);
        if (known == g_fileSearchCommandList.end()) {
            entry = std::make_shared<SearchEntry>();
            g_fileSearchCommandList[uuid] = entry;
            runner = true;
        } else {
            // A search of this uuid is running: this request takes over its answer,
            // and the request that waited for it so far is answered "[]".
            entry = known->second;
        }
        entry->owner = token;
        entry->changed.notify_all();
    }

    SearchAnswer answer;
    if (runner) {
        SearchAnswer found;
        if (params.ActionIs(L"fileSearch")) {
            try {
                found = Search(params);
            } catch (const std::bad_alloc&) {
                found.reset();
            }
        }
        std::lock_guard<std::mutex> guard(g_fileSearchCommandListLock);
        entry->done = true;
        entry->result = found;
        auto known = g_fileSearchCommandList.find(uuid);
        if (known != g_fileSearchCommandList.end() && known->second == entry)
            g_fileSearchCommandList.erase(known);
        if (entry->owner == token)
            answer = found;
        entry->changed.notify_all();
        --g_activeSearches;
    } else {
        // The walk is bounded by its time limit; the wait only guards against a runner
        // that never reports.
        const auto bound = std::chrono::milliseconds(SearchTimeoutMs() + 60000);
        std::unique_lock<std::mutex> guard(g_fileSearchCommandListLock);
        entry->changed.wait_for(guard, bound, [&]() { return entry->done || entry->owner != token; });
        if (entry->owner == token) {
            if (entry->done)
                answer = entry->result;
            else
                entry->owner = 0;
        }
        --g_activeSearches;
    }
    if (answer)
        answer->WriteCorsAnswer(connection);
    else
        WriteCorsAnswer(connection, m_result);
    return true;
}
