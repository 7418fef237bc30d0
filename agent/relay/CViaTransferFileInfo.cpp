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

// Row flags (the row's own flag says whether the downloader has the whole slice).
constexpr uint8_t ROW_UPLOADED = 1;  // the uploader is done with it
constexpr uint8_t ROW_RECORD = 2;    // a slice record stands for it now
constexpr uint8_t ROW_REMOVED = 4;   // removed since (a later text may name it again)

// Rows read out of order are sorted into the others in groups of this many.
constexpr std::size_t ROW_GROUP = 65536;

typedef CViaTransferFileInfo::ResumeRow ResumeRow;
typedef CViaTransferFileInfo::ResumeRows ResumeRows;

bool EndsBefore(const ResumeRow& a, const ResumeRow& b) { return a.end < b.end; }
bool SameEnd(const ResumeRow& a, const ResumeRow& b) { return a.end == b.end; }

// Sorts rows[sorted..] into the sorted unique rows before them; of rows with one end offset
// the earliest stays.
void SortRows(ResumeRows& rows, std::size_t sorted)
{
    const auto middle = rows.begin() + static_cast<std::ptrdiff_t>(sorted);
    std::stable_sort(middle, rows.end(), EndsBefore);
    std::inplace_merge(rows.begin(), middle, rows.end(), EndsBefore);
    rows.erase(std::unique(rows.begin(), rows.end(), SameEnd), rows.end());
}

// Deeper than this the text is no resume text of ours (it reads as one that does not parse).
constexpr int MAX_RESUME_DEPTH = 32;

// Reads the rows of "fileSliceList" from the events of a resume text, as the document's
// values would read: numbers as unsigned integers (or decimal text; anything else 0), the
// flag as a boolean (text other than "false" is true). The first of repeated keys counts.
// Stops the read (false) past limit rows, or past MAX_RESUME_DEPTH.
template <class CharType>
class ResumeRowHandler {
public:
    typedef CharType Ch;

    ResumeRowHandler(uint64_t fileSize, uint64_t limit, ResumeRows& rows)
        : m_fileSize(fileSize), m_limit(limit), m_rows(rows)
    {
    }
    bool Overflowed() const { return m_overflowed; }
    // Sorts in the rows read out of order.
    void Finish()
    {
        if (m_sorted < m_rows.size())
            SortRows(m_rows, m_sorted);
        m_sorted = m_rows.size();
    }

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
        const std::string utf8 = Narrow(text, length);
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
        // The names are ASCII: compared a character at a time in either width.
        auto is = [&](const char* name) {
            rapidjson::SizeType i = 0;
            for (; i < length && name[i] != '\0'; ++i) {
                if (static_cast<unsigned long>(text[i]) != static_cast<unsigned char>(name[i]))
                    return false;
            }
            return i == length && name[i] == '\0';
        };
        if (m_depth == 1) {
            m_listKey = !m_listDone && is("fileSliceList");
        } else if (m_depth == 3 && m_inRow) {
            m_member = is("transferStartOffset")  ? 0
                       : is("transferEndOffset")  ? 1
                       : is("totalTransferBytes") ? 2
                       : is("downloadCompleted")  ? 3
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
    static std::string Narrow(const char* text, rapidjson::SizeType length) { return std::string(text, length); }
    static std::string Narrow(const wchar_t* text, rapidjson::SizeType length)
    {
        return WideToUtf8(std::wstring(text, length));
    }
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
            m_row = ResumeRow{0, 0, 0, false};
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
        ResumeRow row = m_row;
        // A slice must lie inside the file; what it claims to hold stays within it.
        if (row.end < row.start || row.end >= m_fileSize)
            return true;
        if (row.total > row.end - row.start + 1)
            row.total = row.end - row.start + 1;
        // Every row named counts, repeated ones too.
        if (m_named >= m_limit) {
            m_overflowed = true;
            return false;
        }
        ++m_named;
        // Only one row is kept for each end offset: rows in order go straight in, others
        // are sorted in by the group.
        const bool inOrder = m_sorted == m_rows.size();
        if (inOrder && !m_rows.empty() && row.end == m_rows.back().end)
            return true;
        m_rows.push_back(row);
        if (inOrder && (m_rows.size() == 1 || row.end > m_rows[m_rows.size() - 2].end))
            m_sorted = m_rows.size();
        else if (m_rows.size() - m_sorted >= ROW_GROUP)
            Finish();
        return true;
    }

    const uint64_t m_fileSize;
    const uint64_t m_limit;
    ResumeRows& m_rows;
    std::size_t m_sorted = 0;  // rows[0..m_sorted) are sorted, one per end offset
    uint64_t m_named = 0;      // rows inside the file the text named
    int m_depth = 0;
    bool m_listKey = false;   // the root's current key is the (first) slice list
    bool m_inList = false;    // in its array
    bool m_listDone = false;  // its value was met
    bool m_inRow = false;     // in an object of the array
    int m_member = -1;        // the element's current key: start, end, total, flag
    unsigned m_seen = 0;      // members of the element read already
    ResumeRow m_row{0, 0, 0, false};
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

std::size_t CViaTransferFileInfo::FindRow(uint64_t end) const
{
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), end,
                               [](const ResumeRow& row, uint64_t value) { return row.end < value; });
    return it != m_rows.end() && it->end == end ? static_cast<std::size_t>(it - m_rows.begin()) : NO_ROW;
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
    const std::size_t index = FindRow(end);
    if (index != NO_ROW && !(m_rowFlags[index] & (ROW_RECORD | ROW_REMOVED))) {
        // The uploader continues a slice the downloader's text named.
        const ResumeRow& row = m_rows[index];
        slot = std::make_shared<CViaTransferSliceInfo>(m_transferId, m_fileName, row.start, end, m_folder, m_held);
        slot->SetResumedLength(row.total);
        slot->SetSendLength(row.total);
        slot->IsDownloadCompleted(row.completed);
        slot->IsUploadCompleted((m_rowFlags[index] & ROW_UPLOADED) != 0);
        m_rowFlags[index] |= ROW_RECORD;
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
        std::shared_lock<std::shared_mutex> lock(m_sliceLock);
        auto it = m_slices.find(end);
        if (it != m_slices.end()) {
            slice = it->second;
        } else {
            const std::size_t index = FindRow(end);
            if (index == NO_ROW || (m_rowFlags[index] & (ROW_RECORD | ROW_REMOVED)))
                return 0;
            // Nothing of a row is held here: the downloader has what it names.
            const ResumeRow& row = m_rows[index];
            if (fileOffset < row.start || fileOffset > end)
                return -1;
            return fileOffset - row.start < row.total ? -1 : 0;
        }
    }
    if (fileOffset < slice->GetStartOffset() || fileOffset > end)
        return -1;
    return slice->GetTransferBuffer(fileOffset - slice->GetStartOffset(), buffer, max);
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferFileInfo::SliceOrRow(uint64_t end,
                                                                        const std::function<void(std::size_t)>& onRow)
{
    std::unique_lock<std::shared_mutex> lock(m_sliceLock);
    auto it = m_slices.find(end);
    if (it != m_slices.end())
        return it->second;
    const std::size_t index = FindRow(end);
    if (index != NO_ROW)
        onRow(index);
    return nullptr;
}

void CViaTransferFileInfo::IsUploadCompletedSlice(uint64_t end, bool flag)
{
    const std::shared_ptr<CViaTransferSliceInfo> slice = SliceOrRow(end, [&](std::size_t index) {
        m_rowFlags[index] =
            static_cast<uint8_t>(flag ? m_rowFlags[index] | ROW_UPLOADED : m_rowFlags[index] & ~ROW_UPLOADED);
    });
    if (slice)
        slice->IsUploadCompleted(flag);
}

void CViaTransferFileInfo::IsDownloadCompletedSlice(uint64_t end, bool flag)
{
    const std::shared_ptr<CViaTransferSliceInfo> slice =
        SliceOrRow(end, [&](std::size_t index) { m_rows[index].completed = flag; });
    if (slice)
        slice->IsDownloadCompleted(flag);
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferFileInfo::RemoveViaTransferSlice(uint64_t end)
{
    std::shared_ptr<CViaTransferSliceInfo> slice;
    {
        std::unique_lock<std::shared_mutex> lock(m_sliceLock);
        const std::size_t index = FindRow(end);
        if (index != NO_ROW) {
            if (!(m_rowFlags[index] & (ROW_RECORD | ROW_REMOVED)))
                --m_pendingRows;
            m_rowFlags[index] |= ROW_REMOVED;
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
    ResumeRows rows;
    std::vector<uint8_t, PageAllocator<uint8_t>> flags;
    bool placeholder = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_sliceLock);
        m_removed = true;
        slices.swap(m_slices);
        rows.swap(m_rows);
        flags.swap(m_rowFlags);
        m_pendingRows = 0;
        placeholder = m_placeholderCreated;
        m_placeholderCreated = false;
    }
    for (auto& entry : slices)
        entry.second->ClearTransferBuffer();
    if (placeholder)
        ::unlink(m_placeholder.c_str());
}

namespace {

// Reads the rows of a resume text in the encoding given (UTF-8 bytes or wide characters).
template <class Encoding>
bool ReadRows(const std::basic_string<typename Encoding::Ch>& text, uint64_t fileSize, ResumeRows& rows)
{
    rows.clear();
    const uint64_t limit = CViaTransferFileInfo::SliceLimit(fileSize);
    // No slice lies inside an empty file: its text is not read.
    if (limit == 0 || text.empty())
        return true;
    // Room for as many rows as the text can name apart (each but the first names its end
    // offset in 23 characters at least); what stays unused takes no pages.
    const uint64_t apart = text.size() / 23 + 1;
    rows.reserve(static_cast<std::size_t>(std::min(limit, apart)));
    ResumeRowHandler<typename Encoding::Ch> handler(fileSize, limit, rows);
    rapidjson::GenericReader<Encoding, Encoding> reader;
    rapidjson::GenericStringStream<Encoding> stream(text.c_str());
    const bool parsed = !reader.template Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError();
    if (handler.Overflowed() || !parsed) {
        rows.clear();
        rows.shrink_to_fit();
    }
    if (handler.Overflowed()) {
        receive::LogError("viatransfer: a resume text names more than " + std::to_string(limit) +
                          " slices of a file of " + std::to_string(fileSize) + " bytes");
        return false;
    }
    handler.Finish();
    return true;
}

}  // namespace

bool CViaTransferFileInfo::ReadResumeRows(const std::wstring& text, uint64_t fileSize, ResumeRows& rows)
{
    return ReadRows<WEncoding>(text, fileSize, rows);
}

bool CViaTransferFileInfo::ReadResumeRows(const std::string& text, uint64_t fileSize, ResumeRows& rows)
{
    return ReadRows<rapidjson::UTF8<>>(text, fileSize, rows);
}

bool CViaTransferFileInfo::LoadResumeViaTransferFileInfo(ResumeRows rows)
{
    // Rows were read against the size asked for; the file as held may be smaller. One row
    // for each end offset, the first.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](const ResumeRow& row) { return row.end >= m_fileSize; }),
               rows.end());
    if (std::adjacent_find(rows.begin(), rows.end(),
                           [](const ResumeRow& a, const ResumeRow& b) { return a.end >= b.end; }) != rows.end())
        SortRows(rows, 0);

    std::vector<std::pair<std::shared_ptr<CViaTransferSliceInfo>, ResumeRow>> updates;
    {
        std::unique_lock<std::shared_mutex> lock(m_sliceLock);
        if (m_removed)
            return false;
        std::size_t added = 0;
        for (const ResumeRow& row : rows) {
            if (m_slices.count(row.end))
                continue;
            const std::size_t index = FindRow(row.end);
            if (index == NO_ROW || (m_rowFlags[index] & ROW_REMOVED))
                ++added;
        }
        if (SliceCount() + added > SliceLimit(m_fileSize)) {
            receive::LogError("viatransfer: a resume text would give " + WideToUtf8(m_fileName) + " more than " +
                              std::to_string(SliceLimit(m_fileSize)) + " slices");
            return false;
        }
        // Slice records learn what the downloader has; rows named again too, or come back.
        // The rest are new rows (in order).
        auto known = [&](const ResumeRow& row) {
            auto it = m_slices.find(row.end);
            if (it != m_slices.end()) {
                updates.emplace_back(it->second, row);
                return true;
            }
            const std::size_t index = FindRow(row.end);
            if (index == NO_ROW)
                return false;
            if (m_rowFlags[index] & ROW_REMOVED) {
                m_rows[index] = row;
                m_rowFlags[index] = 0;
                ++m_pendingRows;
            } else {
                m_rows[index].completed = row.completed;
            }
            return true;
        };
        rows.erase(std::remove_if(rows.begin(), rows.end(), known), rows.end());
        m_pendingRows += rows.size();
        if (m_rows.empty()) {
            m_rows = std::move(rows);
            m_rowFlags.assign(m_rows.size(), 0);
        } else if (!rows.empty()) {
            ResumeRows merged;
            std::vector<uint8_t, PageAllocator<uint8_t>> flags;
            merged.reserve(m_rows.size() + rows.size());
            flags.reserve(m_rows.size() + rows.size());
            std::size_t old = 0, fresh = 0;
            while (old < m_rows.size() || fresh < rows.size()) {
                if (fresh == rows.size() || (old < m_rows.size() && m_rows[old].end < rows[fresh].end)) {
                    merged.push_back(m_rows[old]);
                    flags.push_back(m_rowFlags[old++]);
                } else {
                    merged.push_back(rows[fresh++]);
                    flags.push_back(0);
                }
            }
            m_rows.swap(merged);
            m_rowFlags.swap(flags);
        }
    }
    for (const auto& update : updates) {
        update.first->SetSendLength(update.second.total);
        update.first->IsDownloadCompleted(update.second.completed);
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
    // Records and rows in the order of their end offsets; what the uploader finished is left
    // out.
    auto record = m_slices.begin();
    std::size_t row = 0;
    while (record != m_slices.end() || row < m_rows.size()) {
        if (row < m_rows.size() && (record == m_slices.end() || m_rows[row].end < record->first)) {
            if (!(m_rowFlags[row] & (ROW_RECORD | ROW_REMOVED | ROW_UPLOADED)))
                slice(m_rows[row].start, m_rows[row].end, m_rows[row].total, m_rows[row].completed);
            ++row;
            continue;
        }
        if (row < m_rows.size() && m_rows[row].end == record->first)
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
