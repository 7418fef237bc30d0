// File-handle calls into the tray: `_action`, then `_param` (compact JSON led by "action"),
// then for writes the streamed "_file" part.
#include "agent/traylink/CCorvIotTrayManager.h"

#include <cstring>

#include <rapidjson/document.h>

#include "agent/traylink/CCorvIotTrayManagerCall.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

using Rule = CCorvIotTrayManager::TrayCall::Rule;

namespace {

// The `_param` document: "action" first, then the members in the order added.
class Param {
public:
    explicit Param(const wchar_t* action)
    {
        m_document.SetObject();
        Text(L"action", action);
    }
    Param& Text(const wchar_t* name, const std::wstring& value)
    {
        m_document.AddMember(WValue(name, m_document.GetAllocator()), WValue(value.c_str(), m_document.GetAllocator()),
                             m_document.GetAllocator());
        return *this;
    }
    Param& Number(const wchar_t* name, uint64_t value)
    {
        m_document.AddMember(WValue(name, m_document.GetAllocator()), WValue(static_cast<uint64_t>(value)),
                             m_document.GetAllocator());
        return *this;
    }
    Param& Flag(const wchar_t* name, bool value)
    {
        m_document.AddMember(WValue(name, m_document.GetAllocator()), WValue(value), m_document.GetAllocator());
        return *this;
    }
    CCorvIotTrayManager::TrayCall Call(Rule rule, int attempts = 5) const
    {
        CCorvIotTrayManager::TrayCall call;
        call.module = CORVANEST_FILEHANDLE_HTTPS_URL;
        call.action = corvjson::Text(m_document, L"action");
        call.fields.emplace_back(L"_param", JsonToWideString(m_document));
        call.rule = rule;
        call.attempts = attempts;
        return call;
    }

private:
    WDocument m_document;
};

}  // namespace

using corvjson::ParseContainer;

namespace {

// The "value" flag of a JSON answer; false when the body is not JSON.
bool ValueOf(const CCorvIotTrayManager::TrayResult& result)
{
    WDocument document;
    return result.success && ParseContainer(document, result.body) && corvjson::Bool(document, L"value");
}

// A text member of a JSON answer; empty when the body is not JSON.
std::wstring TextOf(const CCorvIotTrayManager::TrayResult& result, const wchar_t* member)
{
    WDocument document;
    if (!result.success || !ParseContainer(document, result.body))
        return std::wstring();
    return corvjson::Text(document, member);
}

}  // namespace

std::wstring CCorvIotTrayManager::SendSearchFileInfo(const std::wstring& path)
{
    CallGuard guard(*this);
    if (!guard.Owns())
        return std::wstring();
    TrayResult result = TrayRequest(Param(L"searchFileInfo").Text(L"filePath", path).Call(Rule::ANSWERED_TEXT));
    return result.success ? result.body : std::wstring();
}

std::wstring CCorvIotTrayManager::SendNumberingFileName(const std::wstring& path, const std::wstring& fileName)
{
    CallGuard guard(*this);
    if (!guard.Owns())
        return std::wstring();
    return TextOf(TrayRequest(Param(L"getNumberingFileName")
                                  .Text(L"filePath", path)
                                  .Text(L"fileName", fileName)
                                  .Call(Rule::ANSWERED_JSON)),
                  L"newFileName");
}

std::wstring CCorvIotTrayManager::SendFileSize(const std::wstring& path)
{
    CallGuard guard(*this);
    if (!guard.Owns())
        return std::wstring();
    return TextOf(TrayRequest(Param(L"getFileSize").Text(L"filePath", path).Call(Rule::ANSWERED_JSON)), L"fileSize");
}

bool CCorvIotTrayManager::SendRename(const std::wstring& path, const std::wstring& newPath)
{
    CallGuard guard(*this);
    return guard.Owns() &&
           ValueOf(TrayRequest(
               Param(L"fileRename").Text(L"filePath", path).Text(L"newFilePath", newPath).Call(Rule::ANSWERED_JSON)));
}

bool CCorvIotTrayManager::SendIsEmpty(const std::wstring& path)
{
    CallGuard guard(*this);
    return guard.Owns() && ValueOf(TrayRequest(Param(L"isEmpty").Text(L"filePath", path).Call(Rule::ANSWERED_JSON)));
}

bool CCorvIotTrayManager::SendCreateDirectories(const std::wstring& path)
{
    CallGuard guard(*this);
    return guard.Owns() &&
           ValueOf(TrayRequest(Param(L"createDirectories").Text(L"filePath", path).Call(Rule::ANSWERED_JSON)));
}

bool CCorvIotTrayManager::SendIsDirectory(const std::wstring& path)
{
    CallGuard guard(*this);
    return guard.Owns() &&
           ValueOf(TrayRequest(Param(L"isDirectory").Text(L"filePath", path).Call(Rule::ANSWERED_JSON)));
}

bool CCorvIotTrayManager::SendFileTruncate(const std::wstring& path, uint64_t size)
{
    CallGuard guard(*this);
    return guard.Owns() &&
           ValueOf(TrayRequest(
               Param(L"fileTruncate").Text(L"filePath", path).Number(L"truncateSize", size).Call(Rule::ANSWERED_JSON)));
}

bool CCorvIotTrayManager::SendCreateFile(const std::wstring& path, bool isTrunc)
{
    CallGuard guard(*this);
    return guard.Owns() &&
           ValueOf(TrayRequest(
               Param(L"createFile").Text(L"filePath", path).Flag(L"isTrunc", isTrunc).Call(Rule::ANSWERED_JSON)));
}

bool CCorvIotTrayManager::SendFileWrite(const std::wstring& path, uint64_t startOffset,
                                        const std::shared_ptr<unsigned char[]>& buffer, int64_t& size)
{
    CallGuard guard(*this);
    if (!guard.Owns())
        return false;
    const int64_t length = size < 0 ? 0 : size;
    TrayCall call = Param(L"fileWrite")
                        .Text(L"filePath", path)
                        .Number(L"startOffset", startOffset)
                        .Number(L"bufferLength", static_cast<uint64_t>(length))
                        .Call(Rule::ANSWERED_JSON);
    // The part streams the caller's buffer; nothing is copied. No part for 0 bytes.
    call.filePart = length > 0 && buffer;
    call.fileBuffer = buffer;
    call.fileSize = length;
    call.fileName = path;
    TrayResult result = TrayRequest(call);
    WDocument document;
    if (!result.success || !ParseContainer(document, result.body) || !corvjson::Bool(document, L"value"))
        return false;
    size = static_cast<int64_t>(corvjson::Int64(document, L"writeSize"));
    return true;
}

std::shared_ptr<unsigned char[]> CCorvIotTrayManager::SendFileRead(const std::wstring& path, uint64_t startOffset,
                                                                   int64_t& size)
{
    if (size == 0)
        return std::shared_ptr<unsigned char[]>(new unsigned char[1]);
    CallGuard guard(*this);
    if (!guard.Owns())
        return nullptr;
    const uint64_t endOffset = startOffset + static_cast<uint64_t>(size) - 1;
    TrayResult result = TrayRequest(Param(L"fileRead")
                                        .Text(L"filePath", path)
                                        .Number(L"startOffset", startOffset)
                                        .Number(L"endOffset", endOffset)
                                        .Call(Rule::ANSWERED_DATA));
    if (!result.success)
        return nullptr;
    std::shared_ptr<unsigned char[]> bytes(new unsigned char[result.length > 0 ? result.length : 1]);
    if (result.length > 0)
        std::memcpy(bytes.get(), result.data.get(), static_cast<size_t>(result.length));
    size = static_cast<int64_t>(result.length);
    return bytes;
}

bool CCorvIotTrayManager::SendExistPath(const std::wstring& path, bool isOrigin, uint64_t& freeDiskSpace,
                                        std::wstring& errorMessage, const std::wstring& userId,
                                        const std::wstring& password)
{
    freeDiskSpace = 0;
    CallGuard guard(*this);
    if (!guard.Owns())
        return false;
    RunCorvanest();
    TrayResult result = TrayRequest(Param(L"existFile")
                                        .Text(L"filePath", path)
                                        .Text(L"userId", userId)
                                        .Text(L"password", password)
                                        .Flag(L"isOrigin", isOrigin)
                                        .Call(Rule::ANSWERED_JSON));
    WDocument document;
    if (!result.success || !ParseContainer(document, result.body))
        return false;
    if (corvjson::Bool(document, L"value")) {
        freeDiskSpace = corvjson::UInt64(document, L"freeDiskSpace");
        return true;
    }
    errorMessage = corvjson::Text(document, L"errorMessage");
    return false;
}

bool CCorvIotTrayManager::SendExistPath(const std::wstring& path, bool isOrigin, const std::wstring& userId,
                                        const std::wstring& password)
{
    uint64_t freeDiskSpace = 0;
    std::wstring errorMessage;
    return SendExistPath(path, isOrigin, freeDiskSpace, errorMessage, userId, password);
}

bool CCorvIotTrayManager::SendExistPath(const std::wstring& path, const std::wstring& userId,
                                        const std::wstring& password)
{
    return SendExistPath(path, true, userId, password);
}

bool CCorvIotTrayManager::SendSameFile(const std::wstring& path, uint64_t fileSize, const std::wstring& userId,
                                       const std::wstring& password)
{
    CallGuard guard(*this);
    if (!guard.Owns())
        return false;
    RunCorvanest();
    return ValueOf(TrayRequest(Param(L"sameFile")
                                   .Text(L"filePath", path)
                                   .Number(L"fileSize", fileSize)
                                   .Text(L"userId", userId)
                                   .Text(L"password", password)
                                   .Call(Rule::ANSWERED_JSON)));
}

bool CCorvIotTrayManager::FileSearch(const std::wstring& uuid, const std::wstring& pattern, const std::wstring& path,
                                     bool caseInsensitive, const std::wstring& userId, const std::wstring& password,
                                     std::wstring& result)
{
    result.clear();
    TrayCall call = Param(L"fileSearch")
                        .Text(L"uuid", uuid)
                        .Text(L"path", path)
                        .Text(L"pattern", pattern)
                        .Flag(L"caseInsensitive", caseInsensitive)
                        .Text(L"userId", userId)
                        .Text(L"password", password)
                        .Call(Rule::ANSWERED_JSON, 50);
    // No time-out per attempt, but a bound for the whole search.
    call.timeout = 0;
    call.hasDeadline = true;
    call.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FILE_SEARCH_TIMEOUT_MS);
    TrayResult answer = TrayRequest(call);
    WDocument document;
    if (!answer.success || !ParseContainer(document, answer.body))
        return false;
    result = answer.body;
    return true;
}
