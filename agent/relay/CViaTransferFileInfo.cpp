#include "agent/relay/CViaTransferFileInfo.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>

#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include "agent/receive/ReceivePaths.h"
#include "agent/relay/CViaTransferSliceInfo.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

namespace {

// Row flags.
constexpr uint8_t ROW_DOWNLOADED = 1;  // the downloader has the whole slice
constexpr uint8_t ROW_UPLOADED = 2;    // the uploader is done with it
constexpr uint8_t ROW_RECORD = 4;      // a slice record stands for it now
constexpr uint8_t ROW_REMOVED = 8;     // removed since (a later text may name it again)

// Deeper than this the text is no resume text of ours (it reads as one that does not parse).
constexpr int MAX_RESUME_DEPTH = 32;

// Reads the rows of "fileSliceList" from the events of a resume text, as the document's
// values would read: numbers as unsigned integers (or decimal text; anything else 0), the
// flag as a boolean (text other than "false" is true). The first of repeated keys counts.
// Stops the read (false) past limit rows, or past MAX_RESUME_DEPTH.
class ResumeRowHandler {
public:
    typedef wchar_t Ch;

    ResumeRowHandler(uint64_t fileSize, uint64_t limit, std::vector<CViaTransferFileInfo::ResumeRow>& rows)
        : m_fileSize(fileSize), m_limit(limit), m_rows(rows)
    {
    }
    bool Overflowed() const { return m_overflowed; }

    bool Null() { return Scalar(0, false); }
    bool Bool(bool b) { return Scalar(0, b); }
    bool Int(int i) { return Signed(i); }
    bool Uint(unsigned u) { return Unsigned(u); }
    bool Int64(int64_t i) { return Signed(i); }
    bool Uint64(uint64_t u) { return Unsigned(u); }
    bool Double(double d) { return Scalar(0, d != 0.0); }
    bool RawNumber(const Ch*, rapidjson::SizeType, bool) { return Scalar(0, false); }
    bool String(const Ch* text, rapidjson::SizeType length, bool)
    {
        if (!InMember())
            return Scalar(0, false);
        const std::string utf8 = WideToUtf8(std::wstring(text, length));
        uint64_t number = 0;
        if (!DecimalTextToUInt64(utf8, number))
            number = 0;
        std::string lower = utf8;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return Scalar(number, lower != "false");
    }
    bool Key(const Ch* text, rapidjson::SizeType length, bool)
    {
        auto is = [&](const wchar_t* name) {
            return std::wcslen(name) == length && std::wmemcmp(name, text, length) == 0;
        };
        if (m_depth == 1) {
            m_listKey = !m_listDone && is(L"fileSliceList");
        } else if (m_depth == 3 && m_inRow) {
            m_member = is(L"transferStartOffset")  ? 0
                       : is(L"transferEndOffset")  ? 1
                       : is(L"totalTransferBytes") ? 2
                       : is(L"downloadCompleted")  ? 3
                                                   : -1;
        }
        return true;
    }
    bool StartObject() { return Open(true); }
    bool EndObject(rapidjson::SizeType)
    {
        --m_depth;
        if (m_depth == 2 && m_inRow) {
            m_inRow = false;
            return EndRow();
        }
        return true;
    }
    bool StartArray() { return Open(false); }
    bool EndArray(rapidjson::SizeType)
    {
        if (--m_depth == 1)
            m_inList = false;
        return true;
    }

private:
    bool InMember() const { return m_depth == 3 && m_inRow && m_member >= 0; }
    bool Signed(int64_t i)
    {
        // A negative number is no offset; as a flag its low 32 bits count.
        return Scalar(0, static_cast<uint32_t>(static_cast<uint64_t>(i)) != 0);
    }
    bool Unsigned(uint64_t u) { return Scalar(u, static_cast<uint32_t>(u) != 0); }
    bool Scalar(uint64_t number, bool flag)
    {
        if (m_depth == 1)
            ListValue(false);
        if (InMember() && !(m_seen & (1u << m_member))) {
            m_seen |= 1u << m_member;
            if (m_member == 3)
                m_row.completed = flag;
            else
                (m_member == 0 ? m_row.start : m_member == 1 ? m_row.end : m_row.total) = number;
        }
        return true;
    }
    bool Open(bool object)
    {
        if (m_depth == 0 && !object)
            return false;  // no rows in anything but an object
        if (m_depth == 1) {
            ListValue(!object);
        } else if (InMember()) {
            // A member that is no plain value reads as 0 (false).
            Scalar(0, false);
            m_member = -1;
        } else if (m_depth == 2 && m_inList && object) {
            m_inRow = true;
            m_row = CViaTransferFileInfo::ResumeRow{0, 0, 0, false};
            m_seen = 0;
            m_member = -1;
        }
        return ++m_depth <= MAX_RESUME_DEPTH;
    }
    // A value of the root: the first slice list's, when its key came before it.
    void ListValue(bool array)
    {
        if (m_listKey) {
            m_inList = array;
            m_listDone = true;
        }
        m_listKey = false;
    }
    bool EndRow()
    {
        CViaTransferFileInfo::ResumeRow row = m_row;
        // A slice must lie inside the file; what it claims to hold stays within it.
        if (row.end < row.start || row.end >= m_fileSize)
            return true;
        if (row.total > row.end - row.start + 1)
            row.total = row.end - row.start + 1;
        if (m_rows.size() >= m_limit) {
            m_overflowed = true;
            return false;
        }
        m_rows.push_back(row);
        return true;
    }

    const uint64_t m_fileSize;
    const uint64_t m_limit;
    std::vector<CViaTransferFileInfo::ResumeRow>& m_rows;
    int m_depth = 0;
    bool m_listKey = false;   // the root's current key is the (first) slice list
    bool m_inList = false;    // in its array
    bool m_listDone = false;  // its value was met
    bool m_inRow = false;     // in an object of the array
    int m_member = -1;        // the element's current key: start, end, total, flag
    unsigned m_seen = 0;      // members of the element read already
    CViaTransferFileInfo::ResumeRow m_row{0, 0, 0, false};
    bool m_overflowed = false;
};

// The writer's output: wide text, "<" written \u003c.
struct EscapedWideText {
    typedef wchar_t Ch;
    std::wstring& out;
    void Put(wchar_t c)
    {
        if (c == L'<')
            out += L"\\u003c";
        else
            out.push_back(c);
    }
    void Flush() {}
};

}  // namespace

uint64_t CViaTransferFileInfo::SliceLimit(uint64_t fileSize)
{
    return fileSize / SMALLEST_RESUME_SLICE + (fileSize % SMALLEST_RESUME_SLICE != 0 ? 1 : 0);
}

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

CViaTransferFileInfo::HeldRow* CViaTransferFileInfo::FindRow(uint64_t end)
{
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), end,
                               [](const HeldRow& row, uint64_t value) { return row.end < value; });
    return it != m_rows.end() && it->end == end ? &*it : nullptr;
}

std::size_t CViaTransferFileInfo::SliceCount() const { return m_slices.size() + m_pendingRows; }

std::shared_ptr<CViaTransferSliceInfo> CViaTransferFileInfo::GetOrCreateSlice(uint64_t start, uint64_t end)
{
    std::unique_lock<std::shared_mutex> lock(m_sliceLock);
    if (m_removed)
        return nullptr;
    std::shared_ptr<CViaTransferSliceInfo>& slot = m_slices[end];
    if (slot)
        return slot;
    HeldRow* row = FindRow(end);
    if (row && !(row->flags & (ROW_RECORD | ROW_REMOVED))) {
        // The uploader continues a slice the downloader's text named.
        slot = std::make_shared<CViaTransferSliceInfo>(m_transferId, m_fileName, row->start, end, m_folder, m_held);
        slot->SetResumedLength(row->total);
        slot->SetSendLength(row->total);
        slot->IsDownloadCompleted((row->flags & ROW_DOWNLOADED) != 0);
        slot->IsUploadCompleted((row->flags & ROW_UPLOADED) != 0);
        row->flags |= ROW_RECORD;
        --m_pendingRows;
    } else {
        slot = std::make_shared<CViaTransferSliceInfo>(m_transferId, m_fileName, start, end, m_folder, m_held);
    }
    return slot;
}

int64_t CViaTransferFileInfo::GetTransferBuffer(uint64_t end, uint64_t fileOffset, char* buffer, uint64_t max)
{
    std::shared_ptr<CViaTransferSliceInfo> slice;
    {
        std::unique_lock<std::shared_mutex> lock(m_sliceLock);
        auto it = m_slices.find(end);
        if (it != m_slices.end()) {
            slice = it->second;
        } else if (const HeldRow* row = FindRow(end)) {
            if (row->flags & (ROW_RECORD | ROW_REMOVED))
                return 0;
            // Nothing of a row is held here: the downloader has what it names.
            if (fileOffset < row->start || fileOffset > end)
                return -1;
            return fileOffset - row->start < row->total ? -1 : 0;
        } else {
            return 0;
        }
    }
    if (fileOffset < slice->GetStartOffset() || fileOffset > end)
        return -1;
    return slice->GetTransferBuffer(fileOffset - slice->GetStartOffset(), buffer, max);
}

void CViaTransferFileInfo::IsUploadCompletedSlice(uint64_t end, bool flag)
{
    std::shared_ptr<CViaTransferSliceInfo> slice;
    {
        std::unique_lock<std::shared_mutex> lock(m_sliceLock);
        auto it = m_slices.find(end);
        if (it != m_slices.end()) {
            slice = it->second;
        } else if (HeldRow* row = FindRow(end)) {
            row->flags = flag ? row->flags | ROW_UPLOADED : row->flags & ~ROW_UPLOADED;
            return;
        } else {
            return;
        }
    }
    slice->IsUploadCompleted(flag);
}

void CViaTransferFileInfo::IsDownloadCompletedSlice(uint64_t end, bool flag)
{
    std::shared_ptr<CViaTransferSliceInfo> slice;
    {
        std::unique_lock<std::shared_mutex> lock(m_sliceLock);
        auto it = m_slices.find(end);
        if (it != m_slices.end()) {
            slice = it->second;
        } else if (HeldRow* row = FindRow(end)) {
            row->flags = flag ? row->flags | ROW_DOWNLOADED : row->flags & ~ROW_DOWNLOADED;
            return;
        } else {
            return;
        }
    }
    slice->IsDownloadCompleted(flag);
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferFileInfo::RemoveViaTransferSlice(uint64_t end)
{
    std::shared_ptr<CViaTransferSliceInfo> slice;
    {
        std::unique_lock<std::shared_mutex> lock(m_sliceLock);
        if (HeldRow* row = FindRow(end)) {
            if (!(row->flags & (ROW_RECORD | ROW_REMOVED)))
                --m_pendingRows;
            row->flags |= ROW_REMOVED;
        }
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
    return SliceCount();
}

void CViaTransferFileInfo::RemoveFile()
{
    std::map<uint64_t, std::shared_ptr<CViaTransferSliceInfo>> slices;
    std::vector<HeldRow> rows;
    bool placeholder = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_sliceLock);
        m_removed = true;
        slices.swap(m_slices);
        rows.swap(m_rows);
        m_pendingRows = 0;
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
    const uint64_t limit = SliceLimit(fileSize);
    // No slice lies inside an empty file: its text is not read.
    if (limit == 0 || text.empty())
        return true;
    ResumeRowHandler handler(fileSize, limit, rows);
    rapidjson::GenericReader<WEncoding, WEncoding> reader;
    rapidjson::GenericStringStream<WEncoding> stream(text.c_str());
    const bool parsed = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError();
    if (handler.Overflowed() || !parsed) {
        rows.clear();
        rows.shrink_to_fit();
    }
    if (handler.Overflowed()) {
        receive::LogError("viatransfer: a resume text names more than " + std::to_string(limit) +
                          " slices of a file of " + std::to_string(fileSize) + " bytes");
        return false;
    }
    return true;
}

bool CViaTransferFileInfo::LoadResumeViaTransferFileInfo(const std::vector<ResumeRow>& rows)
{
    // The text's rows by end offset, the first of each end offset (rows were read against
    // the size asked for; the file as held may be smaller).
    std::vector<ResumeRow> named;
    named.reserve(rows.size());
    for (const ResumeRow& row : rows) {
        if (row.end < m_fileSize)
            named.push_back(row);
    }
    std::stable_sort(named.begin(), named.end(), [](const ResumeRow& a, const ResumeRow& b) { return a.end < b.end; });
    named.erase(
        std::unique(named.begin(), named.end(), [](const ResumeRow& a, const ResumeRow& b) { return a.end == b.end; }),
        named.end());

    std::vector<std::shared_ptr<CViaTransferSliceInfo>> records;
    std::vector<std::pair<std::shared_ptr<CViaTransferSliceInfo>, const ResumeRow*>> updates;
    {
        std::unique_lock<std::shared_mutex> lock(m_sliceLock);
        if (m_removed)
            return false;
        std::size_t added = 0;
        for (const ResumeRow& row : named) {
            if (m_slices.count(row.end))
                continue;
            const HeldRow* held = FindRow(row.end);
            if (!held || (held->flags & ROW_REMOVED))
                ++added;
        }
        if (SliceCount() + added > SliceLimit(m_fileSize)) {
            receive::LogError("viatransfer: a resume text would give " + WideToUtf8(m_fileName) + " more than " +
                              std::to_string(SliceLimit(m_fileSize)) + " slices");
            return false;
        }
        std::vector<HeldRow> fresh;
        fresh.reserve(added);
        for (const ResumeRow& row : named) {
            const uint8_t downloaded = row.completed ? ROW_DOWNLOADED : 0;
            auto it = m_slices.find(row.end);
            if (it != m_slices.end()) {
                updates.emplace_back(it->second, &row);
                continue;
            }
            HeldRow* held = FindRow(row.end);
            if (!held) {
                fresh.push_back(HeldRow{row.start, row.end, row.total, downloaded});
            } else if (held->flags & ROW_REMOVED) {
                *held = HeldRow{row.start, row.end, row.total, downloaded};
                ++m_pendingRows;
            } else {
                held->flags = static_cast<uint8_t>((held->flags & ~ROW_DOWNLOADED) | downloaded);
            }
        }
        if (!fresh.empty()) {
            m_pendingRows += fresh.size();
            const std::size_t before = m_rows.size();
            m_rows.reserve(before + fresh.size());
            m_rows.insert(m_rows.end(), fresh.begin(), fresh.end());
            std::inplace_merge(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(before), m_rows.end(),
                               [](const HeldRow& a, const HeldRow& b) { return a.end < b.end; });
        }
    }
    // Slice records the text names again learn what the downloader has.
    for (const auto& update : updates) {
        update.first->SetSendLength(update.second->total);
        update.first->IsDownloadCompleted(update.second->completed);
    }
    return true;
}

std::wstring CViaTransferFileInfo::GetResumeViaTransferFileInfo() const
{
    std::shared_lock<std::shared_mutex> lock(m_sliceLock);
    if (SliceCount() == 0)
        return std::wstring();
    std::wstring out;
    EscapedWideText stream{out};
    rapidjson::Writer<EscapedWideText, WEncoding, WEncoding> writer(stream);
    writer.StartObject();
    writer.Key(L"transferId");
    writer.String(m_transferId.c_str());
    writer.Key(L"filePath");
    writer.String(m_filePath.c_str());
    writer.Key(L"fileName");
    writer.String(m_fileName.c_str());
    writer.Key(L"fileSize");
    writer.Uint64(m_fileSize);
    writer.Key(L"isFolder");
    writer.Bool(m_isFolder);
    writer.Key(L"fileSliceList");
    writer.StartArray();
    auto slice = [&writer](uint64_t start, uint64_t end, uint64_t total, bool completed) {
        writer.StartObject();
        writer.Key(L"transferStartOffset");
        writer.Uint64(start);
        writer.Key(L"transferEndOffset");
        writer.Uint64(end);
        writer.Key(L"totalTransferBytes");
        writer.Uint64(total);
        writer.Key(L"transferCompleted");
        writer.Bool(completed);
        writer.EndObject();
    };
    // Records and rows in the order of their end offsets; what the uploader finished is left out.
    auto record = m_slices.begin();
    auto row = m_rows.begin();
    while (record != m_slices.end() || row != m_rows.end()) {
        if (row != m_rows.end() && (record == m_slices.end() || row->end < record->first)) {
            if (!(row->flags & (ROW_RECORD | ROW_REMOVED | ROW_UPLOADED)))
                slice(row->start, row->end, row->total, (row->flags & ROW_DOWNLOADED) != 0);
            ++row;
            continue;
        }
        if (row != m_rows.end() && row->end == record->first)
            ++row;
        const CViaTransferSliceInfo& held = *record->second;
        uint64_t received = 0;
        bool downloaded = false;
        if (held.GetResumeState(received, downloaded))
            slice(held.GetStartOffset(), held.GetEndOffset(), received, downloaded);
        ++record;
    }
    writer.EndArray();
    writer.EndObject();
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
