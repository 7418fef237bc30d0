#include "tray/jobs/TrayJobSetup.h"

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "shared/requests/CTransferBaseInfo.h"
#include "tray/jobs/TrayJobClock.h"
#include "tray/server/TrayJsonOut.h"

namespace TrayJobSetup {

std::wstring DateFolderName()
{
    const boost::gregorian::date day = GetTrayJobNow().date();
    wchar_t text[32];
    std::swprintf(text, 32, L"%d%02d%02d", static_cast<int>(day.year()), static_cast<int>(day.month()),
                  static_cast<int>(day.day()));
    return text;
}

void CopyRecordLists(CPropertyDataBase& settings, const CTransferBaseInfo& record)
{
    const WDocument& post = record.GetPostData();
    if (post.IsObject()) {
        for (auto it = post.MemberBegin(); it != post.MemberEnd(); ++it)
            settings.PushPostData(JsonValueToWideString(it->name, L""), JsonValueToWideString(it->value, L""));
    }
    const WDocument& extra = record.GetMftExtraData();
    if (extra.IsObject()) {
        for (auto it = extra.MemberBegin(); it != extra.MemberEnd(); ++it)
            settings.PushMFTExtraData(JsonValueToWideString(it->name, L""), JsonValueToWideString(it->value, L""));
    }
    const WDocument& domains = record.GetNoProxyDomain();
    if (domains.IsArray()) {
        for (auto it = domains.Begin(); it != domains.End(); ++it)
            settings.SetNoProxyDomain(JsonValueToString(*it, ""));
    }
}

std::wstring ComposeResult(const std::wstring& body, const std::wstring& kind, const std::wstring* scheduleId,
                           const std::string& transferId, const ResultFiles* addFiles)
{
    WDocument document;
    ParseWideJson(document, body);
    if (document.HasParseError() || !document.IsObject())
        document.SetObject();
    WAllocator& a = document.GetAllocator();
    // A body member named like an appended one gives way to it; the others keep their order.
    for (const wchar_t* name : {L"transferResult", L"scheduleId", L"transferId", L"files"})
        while (document.EraseMember(name)) {
        }
    document.AddMember(L"transferResult", WValue(kind.c_str(), a), a);
    if (scheduleId)
        document.AddMember(L"scheduleId", WValue(scheduleId->c_str(), a), a);
    document.AddMember(L"transferId", WValue(Utf8ToWide(transferId).c_str(), a), a);
    if (addFiles) {
        WValue files(rapidjson::kArrayType);
        (*addFiles)(files, a);
        document.AddMember(L"files", files, a);
    }
    return JsonToWideString(document);
}

namespace {

// The items whose size sets the room kept for the others.
constexpr int ESTIMATE_ITEMS = 64;

}  // namespace

struct FilesText::Parts {
    std::string text;
    TrayJsonOut out{text};
    TrayJsonOut::Writer writer{out};
    // The first block of each item's allocator: an item of a few members fits it.
    std::vector<char> block = std::vector<char>(8192);
};

FilesText::FilesText() : m_parts(new Parts()) { m_parts->writer.StartArray(); }

FilesText::~FilesText() = default;

void FilesText::Add(const boost::shared_ptr<CFileInfoList>& list, const Entry& entry)
{
    const int count = list ? list->FileInfoListCount() : 0;
    std::string& text = m_parts->text;
    const std::size_t start = text.size();
    for (int i = 0; i < count; ++i) {
        WAllocator a(m_parts->block.data(), m_parts->block.size());
        WValue item(rapidjson::kObjectType);
        if (entry(item, list->GetFileInfo(i), a))
            item.Accept(m_parts->writer);
        // Room for the rest at the first items' size and an eighth more, so that a long
        // list is neither held twice over by the string's growth nor copied to shrink it.
        if (i == ESTIMATE_ITEMS - 1 && count > ESTIMATE_ITEMS) {
            const std::size_t each = (text.size() - start) / ESTIMATE_ITEMS + 1;
            text.reserve(text.size() + each * static_cast<std::size_t>(count - ESTIMATE_ITEMS) * 9 / 8);
        }
    }
}

std::string FilesText::Finish()
{
    m_parts->writer.EndArray();
    return std::move(m_parts->text);
}

const wchar_t* FileStateWord(const CTransferFileInfo& file)
{
    return file.IsTransferCompleted() ? L"complete"
           : file.IsTransferCancel()  ? L"cancel"
           : file.IsTransferError()   ? L"error"
                                      : L"wait";
}

void AddEncryptSize(WValue& item, const boost::shared_ptr<CUploadFileInfo>& file, WAllocator& a)
{
    if (!file->IsCrypt())
        return;
    boost::shared_ptr<CEncryptFileInfo> encrypted = boost::dynamic_pointer_cast<CEncryptFileInfo>(file);
    if (encrypted)
        item.AddMember(L"encryptFileSize", WValue(static_cast<int64_t>(encrypted->GetEncryptFileSize())), a);
}

void AddFileEntries(WValue& files, WAllocator& a, const boost::shared_ptr<CFileInfoList>& list, const FileEntry& entry)
{
    const int count = list ? list->FileInfoListCount() : 0;
    for (int i = 0; i < count; ++i) {
        WValue item(rapidjson::kObjectType);
        if (entry(item, list->GetFileInfo(i)))
            files.PushBack(item, a);
    }
}

}  // namespace TrayJobSetup
