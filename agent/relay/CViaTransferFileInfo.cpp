#include "agent/relay/CViaTransferFileInfo.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "agent/receive/ReceivePaths.h"
#include "agent/relay/CViaTransferSliceInfo.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

namespace {

uint64_t SliceLimit(uint64_t fileSize)
{
    const uint64_t bySize = fileSize / CViaTransferFileInfo::SMALLEST_RESUME_SLICE +
                            (fileSize % CViaTransferFileInfo::SMALLEST_RESUME_SLICE != 0 ? 1 : 0);
    return bySize < CViaTransferFileInfo::MAX_RESUME_SLICES ? bySize : CViaTransferFileInfo::MAX_RESUME_SLICES;
}

}  // namespace

CViaTransferFileInfo::CViaTransferFileInfo(const std::wstring& transferId, const std::wstring& filePath,
                                           const std::wstring& fileName, uint64_t fileSize, bool isFolder,
                                           const std::string& folder, HeldCount held)
    : m_transferId(transferId),
      m_filePath(filePath),
      m_fileName(fileName),
      m_fileSize(fileSize),
      m_isFolder(isFolder),
      m_folder(folder),
      m_placeholder(AppendPathToString(folder, WideToUtf8(fileName))),
      m_held(std::move(held)),
      m_getFileInfo(false),
      m_uploadCompleted(false),
      m_downloadCompleted(false)
{
}

bool CViaTransferFileInfo::CreatePlaceholder()
{
    std::unique_lock<std::shared_mutex> lock(m_sliceLock);
    if (m_placeholderCreated)
        return true;
    // The placeholder holds no data; a name already there is someone else's file.
    const int fd = ::open(m_placeholder.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        receive::LogError("viatransfer: " + m_placeholder +
                          (errno == EEXIST ? " exists already: the file is not held" : " cannot be made"));
        return false;
    }
    ::close(fd);
    m_placeholderCreated = true;
    return true;
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferFileInfo::GetSlice(uint64_t end) const
{
    std::shared_lock<std::shared_mutex> lock(m_sliceLock);
    auto it = m_slices.find(end);
    return it == m_slices.end() ? nullptr : it->second;
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferFileInfo::GetOrCreateSlice(uint64_t start, uint64_t end)
{
    std::unique_lock<std::shared_mutex> lock(m_sliceLock);
    if (m_removed)
        return nullptr;
    std::shared_ptr<CViaTransferSliceInfo>& slot = m_slices[end];
    if (!slot)
        slot = std::make_shared<CViaTransferSliceInfo>(m_transferId, m_fileName, start, end, m_folder, m_held);
    return slot;
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferFileInfo::RemoveViaTransferSlice(uint64_t end)
{
    std::shared_ptr<CViaTransferSliceInfo> slice;
    {
        std::unique_lock<std::shared_mutex> lock(m_sliceLock);
        auto it = m_slices.find(end);
        if (it == m_slices.end())
            return nullptr;
        slice = it->second;
        m_slices.erase(it);
    }
    // The other slices of the file are not held up by the file system meanwhile.
    slice->ClearTransferBuffer();
    return slice;
}

std::size_t CViaTransferFileInfo::GetSliceCount() const
{
    std::shared_lock<std::shared_mutex> lock(m_sliceLock);
    return m_slices.size();
}

void CViaTransferFileInfo::RemoveFile()
{
    std::map<uint64_t, std::shared_ptr<CViaTransferSliceInfo>> slices;
    bool placeholder = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_sliceLock);
        m_removed = true;
        slices.swap(m_slices);
        placeholder = m_placeholderCreated;
        m_placeholderCreated = false;
    }
    for (auto& entry : slices)
        entry.second->ClearTransferBuffer();
    if (placeholder)
        ::unlink(m_placeholder.c_str());
}

bool CViaTransferFileInfo::ReadResumeRows(const std::wstring& text, uint64_t fileSize, std::vector<ResumeRow>& rows)
{
    rows.clear();
    WDocument document;
    ParseWideJson(document, text);
    if (document.HasParseError() || !document.IsObject())
        return true;
    auto list = document.FindMember(L"fileSliceList");
    if (list == document.MemberEnd() || !list->value.IsArray())
        return true;
    const uint64_t limit = SliceLimit(fileSize);
    for (const WValue& element : list->value.GetArray()) {
        if (!element.IsObject())
            continue;
        auto number = [&](const wchar_t* key) {
            auto it = element.FindMember(key);
            return it == element.MemberEnd() ? uint64_t(0) : static_cast<uint64_t>(JsonValueToUIntmax_t(it->value, 0));
        };
        auto done = element.FindMember(L"downloadCompleted");
        ResumeRow row;
        row.completed = done != element.MemberEnd() && JsonValueToBool(done->value, false);
        row.start = number(L"transferStartOffset");
        row.end = number(L"transferEndOffset");
        row.total = number(L"totalTransferBytes");
        // A slice must lie inside the file (an empty file has none); what it claims to hold
        // stays within it.
        if (row.end < row.start || row.end >= fileSize)
            continue;
        if (row.total > row.end - row.start + 1)
            row.total = row.end - row.start + 1;
        if (rows.size() >= limit) {
            receive::LogError("viatransfer: a resume text names more than " + std::to_string(limit) +
                              " slices of a file of " + std::to_string(fileSize) + " bytes");
            rows.clear();
            return false;
        }
        rows.push_back(row);
    }
    return true;
}

bool CViaTransferFileInfo::LoadResumeViaTransferFileInfo(const std::vector<ResumeRow>& rows)
{
    std::unique_lock<std::shared_mutex> lock(m_sliceLock);
    if (m_removed)
        return false;
    // Rows were read against the size asked for; the file as held may be smaller.
    auto inside = [this](const ResumeRow& row) { return row.end < m_fileSize; };
    std::vector<uint64_t> added;
    for (const ResumeRow& row : rows) {
        if (inside(row) && m_slices.find(row.end) == m_slices.end())
            added.push_back(row.end);
    }
    std::sort(added.begin(), added.end());
    added.erase(std::unique(added.begin(), added.end()), added.end());
    if (m_slices.size() + added.size() > SliceLimit(m_fileSize)) {
        receive::LogError("viatransfer: a resume text would give " + WideToUtf8(m_fileName) + " more than " +
                          std::to_string(SliceLimit(m_fileSize)) + " slices");
        return false;
    }
    for (const ResumeRow& row : rows) {
        if (!inside(row))
            continue;
        std::shared_ptr<CViaTransferSliceInfo>& slot = m_slices[row.end];
        if (!slot) {
            slot =
                std::make_shared<CViaTransferSliceInfo>(m_transferId, m_fileName, row.start, row.end, m_folder, m_held);
            slot->SetResumedLength(row.total);
        }
        slot->SetSendLength(row.total);
        slot->IsDownloadCompleted(row.completed);
    }
    return true;
}

std::wstring CViaTransferFileInfo::GetResumeViaTransferFileInfo() const
{
    std::shared_lock<std::shared_mutex> lock(m_sliceLock);
    if (m_slices.empty())
        return std::wstring();
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"transferId", WValue(m_transferId.c_str(), allocator), allocator);
    document.AddMember(L"filePath", WValue(m_filePath.c_str(), allocator), allocator);
    document.AddMember(L"fileName", WValue(m_fileName.c_str(), allocator), allocator);
    document.AddMember(L"fileSize", WValue(static_cast<uint64_t>(m_fileSize)), allocator);
    document.AddMember(L"isFolder", WValue(m_isFolder), allocator);
    WValue list(rapidjson::kArrayType);
    for (const auto& entry : m_slices) {
        if (!entry.second->IsUploadCompleted())
            entry.second->GetResumeViaTransferSliceInfo(list, allocator);
    }
    document.AddMember(L"fileSliceList", list, allocator);
    WStringBuffer buffer;
    WWriter writer(buffer);
    document.Accept(writer);
    std::wstring out;
    for (const wchar_t* c = buffer.GetString(); *c; ++c) {
        if (*c == L'<')
            out += L"\\u003c";
        else
            out += *c;
    }
    return out;
}

bool CViaTransferFileInfo::IsGetFileInfo() const
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    return m_getFileInfo;
}

void CViaTransferFileInfo::IsGetFileInfo(bool flag)
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    m_getFileInfo = flag;
}

bool CViaTransferFileInfo::IsUploadCompleted() const
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    return m_uploadCompleted;
}

void CViaTransferFileInfo::IsUploadCompleted(bool flag)
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    m_uploadCompleted = flag;
}

bool CViaTransferFileInfo::IsDownloadCompleted() const
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    return m_downloadCompleted;
}

void CViaTransferFileInfo::IsDownloadCompleted(bool flag)
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    m_downloadCompleted = flag;
}
