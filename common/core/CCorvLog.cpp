/*
 * Writes log entries to six files, one per kind and named by day, and masks secrets in an entry
 * before it is written. CCorvLog decides by level and switch whether to write, builds the entry
 * and hands it to the kind's CCorvLogFile, which does the masking. Paths, open files, log folder
 * and clock are process-wide state shared by all CCorvLog objects; only the switches and the
 * settings belong to one object. Init works out the paths, and the next write to a kind opens its
 * file if the path has changed. Masking handles header lines first, then JSON, then name=value
 * pairs.
 */
#include "common/core/CCorvLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include <boost/filesystem.hpp>

#include "common/core/CCorvaneFile.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"

namespace {

const wchar_t* const kRule = L"\r\n-----------------------------------------------------------------------\r\n";

constexpr int kKinds = 6;

struct KindInfo {
    LOG_LEVEL_FLAGS level;
    const char* name;       // part of the file name
    const wchar_t* banner;  // nullptr: none
};

// The row order is fixed: WriteBasicLog to WriteTransferErrorLog pass the row numbers 0 to 5, and
// CCorvLogFile::WriteLog takes its banner from row 1. A new kind goes at the end, together with
// kKinds.
const KindInfo kKindInfo[kKinds] = {
    {LOG_LEVEL_BASIC, "BASIC", nullptr},
    {LOG_LEVEL_HTTP, "HTTP", L"========================= HTTP Log Message =========================\r\n"},
    {LOG_LEVEL_DEBUG, "DEBUG", L"========================= Debug Log Message =========================\r\n"},
    {LOG_LEVEL_MFTTRANSFER, "MFTTRANSFER",
     L"========================= MFTTransfer Log Message =========================\r\n"},
    {LOG_LEVEL_ERROR, "ERROR", L"========================= Error Log Message =========================\r\n"},
    {LOG_LEVEL_TRANSFERERROR, "TRANSFERERROR",
     L"========================= Transfer Error Log Message =========================\r\n"},
};

// The mutex guards both the path and the open file, and is held during the write, so entries of
// one kind do not interleave within the process.
struct Kind {
    std::mutex mutex;
    std::wstring filePath;
    std::shared_ptr<CCorvLogFile> file;
};

std::string InitialLogPath()
{
    boost::system::error_code ec;
    boost::filesystem::path temp = boost::filesystem::temp_directory_path(ec);
    if (ec || temp.empty()) {
        return "/tmp";
    }
    return temp.string();
}

// Lock order: the kinds' mutexes by rising index, then logPathMutex or clockMutex. Init takes them
// this way, so code holding one of the last two must not lock a kind.
struct State {
    std::string logPath = InitialLogPath();
    std::shared_mutex logPathMutex;
    Kind kinds[kKinds];
    std::mutex clockMutex;
    CCorvLog::Clock clock;
};

// Never destroyed: threads may still log while the process exits.
State& S()
{
    static State* state = new State;
    return *state;
}

// Compares for equality, not bit by bit, so a combination of levels finds no row and gives -1.
int KindIndex(int level)
{
    for (int i = 0; i < kKinds; ++i) {
        if (kKindInfo[i].level == level) {
            return i;
        }
    }
    return -1;
}

std::chrono::system_clock::time_point Now()
{
    State& s = S();
    // The clock runs under this lock, so a clock function must not call SetClock or write a
    // time-stamped entry itself: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(s.clockMutex);
    return s.clock ? s.clock() : std::chrono::system_clock::now();
}

// Boost's simple form of a time stamp: 2026-Dec-14 02:11:42[.123456]
std::wstring FormatTime(std::chrono::system_clock::time_point now)
{
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    long long secs = micros / 1000000;
    long long frac = micros % 1000000;
    // Division rounds towards zero, so a time before 1970 leaves a negative rest. For -1
    // microsecond, secs 0 and frac -1 become secs -1 and frac 999999.
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    int len = std::snprintf(buf, sizeof buf, "%04d-%s-%02d %02d:%02d:%02d", tm.tm_year + 1900, kMonths[tm.tm_mon % 12],
                            tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The fraction is left out when it is zero, so stamps vary in length; a reader should split at
    // the tab that follows, not at a fixed column.
    if (frac != 0 && len > 0 && static_cast<size_t>(len) < sizeof buf) {
        std::snprintf(buf + len, sizeof buf - len, ".%06lld", frac);
    }
    return Utf8ToWide(buf);
}

bool WriteKind(int index, const std::wstring& text)
{
    Kind& kind = S().kinds[index];
    std::lock_guard<std::mutex> lock(kind.mutex);
    // Init changes only the path, so the switch to a new file happens here. Replacing the pointer
    // drops the old CCorvLogFile, whose destructor closes its file.
    if (!kind.file || kind.file->GetCorvLogFilePath() != kind.filePath) {
        kind.file = std::make_shared<CCorvLogFile>(kind.filePath);
    }
    // No layout here: CCorvLog::Write has already added stamp, banner and rule, and the direct
    // Write...Log methods want the bare text.
    kind.file->WriteLog(text, LOG_LAYOUT_NONE);
    return true;
}

// Creates the log folder (0700) and tightens an existing one of ours.
bool PrepareFolder(const std::string& logPath, const std::string& folder)
{
    boost::system::error_code ec;
    boost::filesystem::file_status st = boost::filesystem::status(folder, ec);
    if (ec || !boost::filesystem::exists(st)) {
        if (!logPath.empty()) {
            boost::filesystem::create_directories(logPath, ec);
            if (ec) {
                return false;
            }
        }
        // Only this last folder is created with 0700; parents get the default mode. EEXIST counts
        // as success because another thread or process may have created the folder since the check
        // above.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat lst {};
    // lstat does not follow a symbolic link, so a link fails S_ISDIR and its target keeps its
    // mode. The owner test limits the change to folders of the effective user.
    if (::lstat(folder.c_str(), &lst) == 0 && S_ISDIR(lst.st_mode) && lst.st_uid == ::geteuid() &&
        (lst.st_mode & 07777) != 0700) {
        ::chmod(folder.c_str(), 0700);
    }
    return true;
}

// ---- masking --------------------------------------------------------------

bool ContainsNoCase(const std::wstring& text, const char* word)
{
    // Only the text is folded to lower case, and only in A to Z, so word must be given in
    // lower-case ASCII.
    size_t wl = std::char_traits<char>::length(word);
    if (text.size() < wl) {
        return false;
    }
    for (size_t i = 0; i + wl <= text.size(); ++i) {
        size_t j = 0;
        for (; j < wl; ++j) {
            wchar_t c = text[i + j];
            if (c >= L'A' && c <= L'Z') {
                c = c - L'A' + L'a';
            }
            if (c != static_cast<wchar_t>(word[j])) {
                break;
            }
        }
        if (j == wl) {
            return true;
        }
    }
    return false;
}

bool IsAsciiAlnum(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

bool IsHeaderTokenChar(wchar_t c)
{
    // wcschr also finds the terminating null of its set, so c == 0 has to be ruled out first or a
    // null character would count as part of a name.
    return IsAsciiAlnum(c) || (c != 0 && std::wcschr(L"!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsPairNameChar(wchar_t c)
{
    // Percent sign and brackets belong to the name so that user[password]=x and
    // user%5Bpassword%5D=x are each seen as one name.
    return IsAsciiAlnum(c) || c == L'_' || c == L'-' || c == L'.' || c == L'%' || c == L'[' || c == L']';
}

bool IsJsonSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Header rule on one line [begin, end) without its line end; appends to out.
void MaskHeaderRange(const std::wstring& text, size_t begin, size_t end, std::wstring& out, bool afterTab = true)
{
    // A header may start at the line's beginning or after its first tab, which is where text
    // follows a time stamp. In "2026-Dec-14 02:11:42<tab>Cookie: a=b" the first try stops at the
    // space; the second finds Cookie and leaves "Cookie: ****" after the tab.
    size_t starts[2] = {begin, std::wstring::npos};
    if (afterTab) {
        for (size_t p = begin; p < end; ++p) {
            if (text[p] == L'\t') {
                starts[1] = p + 1;
                break;
            }
        }
    }
    for (size_t s : starts) {
        if (s == std::wstring::npos) {
            continue;
        }
        size_t p = s;
        while (p < end && IsHeaderTokenChar(text[p])) {
            ++p;
        }
        if (p == s || p >= end || text[p] != L':') {
            continue;
        }
        if (!CCorvLog::IsSecretHeaderName(text.substr(s, p - s))) {
            continue;
        }
        size_t v = p + 1;
        while (v < end && (text[v] == L' ' || text[v] == L'\t')) {
            ++v;
        }
        // A carriage return before the line end is not part of the value; it is copied after the
        // mask so that CR LF stays intact.
        size_t e = end;
        if (e > v && text[e - 1] == L'\r') {
            --e;
        }
        // An empty value has nothing to hide: leaving the loop copies the line unchanged, without
        // a mask that would suggest a value.
        if (v >= e) {
            break;
        }
        out.append(text, begin, v - begin);
        out.append(CCorvLog::MASK);
        out.append(text, e, end - e);
        return;
    }
    out.append(text, begin, end - begin);
}

std::wstring MaskHeaders(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t pos = 0;
    // The test is <= because a text ending in a line feed, or an empty one, still needs a last
    // pass over an empty line; that pass finds no line feed and leaves the loop.
    while (pos <= text.size()) {
        size_t eol = text.find(L'\n', pos);
        size_t end = eol == std::wstring::npos ? text.size() : eol;
        MaskHeaderRange(text, pos, end, out);
        if (eol == std::wstring::npos) {
            break;
        }
        out.push_back(L'\n');
        pos = eol + 1;
    }
    return out;
}

// "name=value" after a line start, "?" or "&".
std::wstring MaskPairs(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // Traced on "?id=7&token=abc&x=1": id starts after "?" but is not secret and is copied;
        // token starts after "&", its value ends at the next "&", and the result is
        // "?id=7&token=****&x=1".
        bool start = i == 0 || text[i - 1] == L'?' || text[i - 1] == L'&' || text[i - 1] == L'\n';
        if (start && IsPairNameChar(text[i])) {
            size_t p = i;
            while (p < n && IsPairNameChar(text[p])) {
                ++p;
            }
            if (p < n && text[p] == L'=' && CCorvLog::IsSecretName(text.substr(i, p - i))) {
                size_t v = p + 1;
                size_t e = v;
                // Quotes, angle brackets, blanks and "#" end a value as well as "&", so markup or
                // text around a URL survives the masking.
                while (e < n && (text[e] == 0 || std::wcschr(L"& \t\r\n\"'<>#", text[e]) == nullptr)) {
                    ++e;
                }
                out.append(text, i, v - i);
                if (e > v) {
                    out.append(CCorvLog::MASK);
                }
                i = e;
                continue;
            }
            // The whole name run is copied at once. None of the characters that open a pair can
            // occur inside it, so no start is skipped.
            out.append(text, i, p - i);
            i = p;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// End (one past the closing quote) of the JSON string opening at i, or npos when
// it is not closed before a line end.
size_t ScanString(const std::wstring& text, size_t i)
{
    for (size_t p = i + 1; p < text.size(); ++p) {
        wchar_t c = text[p];
        // Skips the escaped character, so the quote in \" does not end the string.
        if (c == L'\\') {
            ++p;
        } else if (c == L'"') {
            return p + 1;
        } else if (c == L'\n' || c == L'\r') {
            return std::wstring::npos;
        }
    }
    return std::wstring::npos;
}

size_t SkipSpace(const std::wstring& text, size_t i)
{
    while (i < text.size() && IsJsonSpace(text[i])) {
        ++i;
    }
    return i;
}

// End of the object or array opening at i, or npos.
size_t MatchBracket(const std::wstring& text, size_t i)
{
    int depth = 0;
    for (size_t p = i; p < text.size(); ++p) {
        wchar_t c = text[p];
        // Strings are stepped over whole, so a bracket inside one does not change the depth. p
        // goes to the closing quote because the loop adds one.
        if (c == L'"') {
            size_t e = ScanString(text, p);
            if (e == std::wstring::npos) {
                return std::wstring::npos;
            }
            p = e - 1;
        } else if (c == L'{' || c == L'[') {
            ++depth;
        } else if (c == L'}' || c == L']') {
            // One depth counts both bracket types, so "[" closed by "}" also matches; the aim is
            // to find the extent of a value, not to validate JSON.
            if (--depth == 0) {
                return p + 1;
            }
        }
    }
    return std::wstring::npos;
}

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

std::wstring Unescape(const std::wstring& raw)
{
    std::wstring out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        wchar_t c = raw[i];
        // A backslash at the very end has nothing to escape and is kept as an ordinary character.
        if (c != L'\\' || i + 1 >= raw.size()) {
            out.push_back(c);
            continue;
        }
        wchar_t e = raw[++i];
        switch (e) {
        case L'n':
            out.push_back(L'\n');
            break;
        case L'r':
            out.push_back(L'\r');
            break;
        case L't':
            out.push_back(L'\t');
            break;
        case L'b':
            out.push_back(L'\b');
            break;
        case L'f':
            out.push_back(L'\f');
            break;
        case L'u': {
            unsigned v = 0;
            size_t k = 0;
            for (; k < 4 && i + 1 + k < raw.size(); ++k) {
                int h = HexValue(raw[i + 1 + k]);
                if (h < 0)
                    break;
                v = v * 16 + static_cast<unsigned>(h);
            }
            if (k == 4) {
                out.push_back(static_cast<wchar_t>(v));
                i += 4;
            } else {
                out.push_back(e);
            }
            break;
        }
        default:
            out.push_back(e);
            break;
        }
    }
    return out;
}

std::wstring Escape(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size() + 8);
    for (wchar_t c : text) {
        switch (c) {
        case L'"':
            out += L"\\\"";
            break;
        case L'\\':
            out += L"\\\\";
            break;
        case L'\n':
            out += L"\\n";
            break;
        case L'\r':
            out += L"\\r";
            break;
        case L'\t':
            out += L"\\t";
            break;
        default:
            if (c >= 0 && c < 0x20) {
                wchar_t buf[8];
                std::swprintf(buf, 8, L"\\u%04x", static_cast<unsigned>(c));
                out += buf;
            } else {
                out.push_back(c);
            }
        }
    }
    return out;
}

// Declared ahead because MaskJson and MaskAll call each other: a quoted string may hold JSON,
// header lines or pairs of its own, and each level takes off one layer of quotes and escapes.
std::wstring MaskAll(const std::wstring& text);

// Every non-empty string value inside an object or array becomes "****".
std::wstring MaskAllStrings(const std::wstring& text)
{
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != L'"') {
            out.push_back(text[i++]);
            continue;
        }
        size_t e = ScanString(text, i);
        if (e == std::wstring::npos) {
            out.append(text, i, std::wstring::npos);
            break;
        }
        size_t k = SkipSpace(text, e);
        // A string followed by a colon is a key and stays readable; a length of 2 is just the
        // quotes of an empty string. So {"a":"x","b":["","y"]} becomes
        // {"a":"****","b":["","****"]}.
        if ((k < text.size() && text[k] == L':') || e - i <= 2) {
            out.append(text, i, e - i);
        } else {
            out += L"\"";
            out += CCorvLog::MASK;
            out += L"\"";
        }
        i = e;
    }
    return out;
}

// Walks from string to string and copies everything between them. In {"token": "abc", "note":
// "token=abc"} the first value is masked because of its key; the second has a harmless key, but
// its content is masked by itself, giving "token=****".
std::wstring MaskJson(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (text[i] != L'"') {
            out.push_back(text[i++]);
            continue;
        }
        size_t e = ScanString(text, i);
        // A quote that is not closed on its line is taken as plain text; only that one character
        // is copied, so scanning resumes right behind it.
        if (e == std::wstring::npos) {
            out.push_back(text[i++]);
            continue;
        }
        std::wstring raw = text.substr(i + 1, e - i - 2);
        size_t k = SkipSpace(text, e);
        if (k < n && text[k] == L':') {
            out.append(text, i, k + 1 - i);
            i = k + 1;
            if (!CCorvLog::IsSecretName(Unescape(raw))) {
                continue;
            }
            size_t v = SkipSpace(text, i);
            out.append(text, i, v - i);
            i = v;
            if (v < n && text[v] == L'"') {
                size_t ve = ScanString(text, v);
                if (ve != std::wstring::npos) {
                    if (ve - v > 2) {
                        out += L"\"";
                        out += CCorvLog::MASK;
                        out += L"\"";
                    } else {
                        out.append(text, v, ve - v);
                    }
                    i = ve;
                }
            } else if (v < n && (text[v] == L'{' || text[v] == L'[')) {
                // Below a secret key the inner keys no longer matter: all non-empty strings of the
                // object or array are masked. Without a matching bracket i stays at the value, and
                // the main loop scans it as ordinary text.
                size_t ve = MatchBracket(text, v);
                if (ve != std::wstring::npos) {
                    out += MaskAllStrings(text.substr(v, ve - v));
                    i = ve;
                }
            }
            continue;
        }
        // A value or a quoted piece of text: mask what it holds (embedded JSON,
        // header lines, pairs) and escape it again only when something changed.
        std::wstring inner = Unescape(raw);
        // The content has to be masked without its quotes: MaskPairs accepts a name only at the
        // start of the text, after a line feed, "?" or "&", so a pair right behind a quote would
        // not be found in the outer text.
        std::wstring masked = MaskAll(inner);
        if (masked != inner) {
            out += L"\"";
            out += Escape(masked);
            out += L"\"";
        } else {
            out.append(text, i, e - i);
        }
        i = e;
    }
    return out;
}

// Headers go first because their rule covers the value up to the line end: "Authorization: Basic
// abc" is reduced to its name before the other passes look at it.
std::wstring MaskAll(const std::wstring& text) { return MaskPairs(MaskJson(MaskHeaders(text))); }

}  // namespace

// ---- CCorvLogFile -----------------------------------------------------------

CCorvLogFile::CCorvLogFile(const std::wstring& path) : m_path(path), m_file(new CCorvaneFile)
{
    // O_APPEND places each write at the current end of the file, also when another process writes
    // to it. O_NOFOLLOW refuses a symbolic link as the last path component. PRIVATE_MODE counts
    // only when the file is created, hence the check of an existing file below.
    if (m_file->Open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, CCorvaneFile::PRIVATE_MODE)) {
        // A file left by an older run may be readable by others.
        std::string narrow = WideToUtf8(path);
        struct stat st {};
        if (::stat(narrow.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) != 0) {
            ::chmod(narrow.c_str(), 0600);
        }
    }
}

CCorvLogFile::CCorvLogFile(const std::string& path) : CCorvLogFile(Utf8ToWide(path)) {}

CCorvLogFile::~CCorvLogFile()
{
    if (m_file->IsOpen()) {
        m_file->Close();
    }
}

std::wstring CCorvLogFile::GetCorvLogFilePath() const { return m_path; }

bool CCorvLogFile::IsOpen() const { return m_file->IsOpen(); }

bool CCorvLogFile::WriteLog(const std::wstring& text, int layout)
{
    if (!m_file->IsOpen()) {
        return false;
    }
    std::wstring entry;
    if (layout & LOG_LAYOUT_TIME) {
        entry += FormatTime(Now());
        entry += L'\t';
    }
    if (layout & LOG_LAYOUT_BANNER) {
        entry += kKindInfo[1].banner;
    }
    entry += text;
    if (layout & LOG_LAYOUT_RULE) {
        entry += kRule;
    }
    // Masking runs over the finished entry, so the text may stand behind a time stamp and a tab;
    // MaskHeaderRange allows for that. All CCorvLog output passes this line.
    return m_file->Write(MaskAll(entry));
}

// ---- CCorvLog ---------------------------------------------------------------

const wchar_t* const CCorvLog::MASK = L"****";

CCorvLog::CCorvLog(std::shared_ptr<CPropertyDataBase> settings)
    : m_settings(std::move(settings)), m_basicLog(false), m_httpLog(false), m_debugLog(false), m_mftTransferLog(false)
{
    Init();
}

CCorvLog::CCorvLog() : m_basicLog(false), m_httpLog(false), m_debugLog(false), m_mftTransferLog(false) { Init(); }

// Unlike the other two constructors this one does not run Init, so it leaves the shared paths as
// they were last worked out.
CCorvLog::CCorvLog(bool basic, bool http, bool debug, bool mftTransfer)
    : m_basicLog(basic), m_httpLog(http), m_debugLog(debug), m_mftTransferLog(mftTransfer)
{
}

CCorvLog::~CCorvLog() = default;

bool CCorvLog::IsSwitchedOn(int level)
{
    // The switch comes from the settings when held; it is also kept for a later
    // SetPropertyData that drops them.
    const std::shared_ptr<CPropertyDataBase> settings = std::atomic_load(&m_settings);
    if (settings) {
        const bool basic = settings->GetBasicLog();
        const bool http = settings->GetHttpLog();
        const bool debug = settings->GetDebugLog();
        const bool mftTransfer = settings->GetMFTTransferLog();
        m_basicLog = basic;
        m_httpLog = http;
        m_debugLog = debug;
        m_mftTransferLog = mftTransfer;
        switch (level) {
        case LOG_LEVEL_BASIC:
            return basic;
        case LOG_LEVEL_HTTP:
            return http;
        case LOG_LEVEL_DEBUG:
            return debug;
        case LOG_LEVEL_MFTTRANSFER:
            return mftTransfer;
        default:
            // The two error kinds have no switch and are always on. Write has already turned away
            // levels without a row.
            return true;
        }
    }
    switch (level) {
    case LOG_LEVEL_BASIC:
        return m_basicLog;
    case LOG_LEVEL_HTTP:
        return m_httpLog;
    case LOG_LEVEL_DEBUG:
        return m_debugLog;
    case LOG_LEVEL_MFTTRANSFER:
        return m_mftTransferLog;
    default:
        return true;
    }
}

void CCorvLog::Write(LOG_LEVEL_FLAGS level, const std::wstring& text, int layout)
{
    Write(static_cast<int>(level), text, layout);
}

void CCorvLog::Write(LOG_LEVEL_FLAGS level, const std::string& text, int layout)
{
    Write(static_cast<int>(level), Utf8ToWide(text), layout);
}

void CCorvLog::Write(int level, const std::string& text, int layout) { Write(level, Utf8ToWide(text), layout); }

void CCorvLog::Write(int level, const std::wstring& text, int layout)
{
    int index = KindIndex(level);
    if (index < 0) {
        return;
    }
    if (!IsSwitchedOn(level)) {
        return;
    }
    std::wstring entry;
    if (layout & LOG_LAYOUT_TIME) {
        entry += FormatTime(Now());
        entry += L'\t';
    }
    // BASIC has no banner, so the pointer is tested before it is appended.
    if ((layout & LOG_LAYOUT_BANNER) && kKindInfo[index].banner) {
        entry += kKindInfo[index].banner;
    }
    entry += text;
    if (layout & LOG_LAYOUT_RULE) {
        entry += kRule;
    }
    WriteKind(index, entry);
}

// These six write straight to their row: no switch is asked and no stamp, banner or rule is added,
// but the text is still masked.
bool CCorvLog::WriteBasicLog(const std::wstring& text) { return WriteKind(0, text); }
bool CCorvLog::WriteHttpLog(const std::wstring& text) { return WriteKind(1, text); }
bool CCorvLog::WriteDebugLog(const std::wstring& text) { return WriteKind(2, text); }
bool CCorvLog::WriteMFTTransferLog(const std::wstring& text) { return WriteKind(3, text); }
bool CCorvLog::WriteErrorLog(const std::wstring& text) { return WriteKind(4, text); }
bool CCorvLog::WriteTransferErrorLog(const std::wstring& text) { return WriteKind(5, text); }

void CCorvLog::SetLogPath(const std::string& path)
{
    {
        // The inner block releases the lock before Init runs, because Init locks the same mutex
        // again through GetLogPath.
        State& s = S();
        std::unique_lock<std::shared_mutex> lock(s.logPathMutex);
        s.logPath = path;
    }
    Init();
}

std::string CCorvLog::GetLogPath()
{
    State& s = S();
    std::shared_lock<std::shared_mutex> lock(s.logPathMutex);
    return s.logPath;
}

void CCorvLog::Init()
{
    State& s = S();
    // All kinds are locked, in index order, until the method returns: two Init calls cannot block
    // each other, and no write sees a half-updated set of paths.
    std::unique_lock<std::mutex> locks[kKinds];
    for (int i = 0; i < kKinds; ++i) {
        locks[i] = std::unique_lock<std::mutex>(s.kinds[i].mutex);
    }
    std::string logPath = GetLogPath();
    std::string folder = AppendPathToString(logPath, std::string(LOG_FOLDER_NAME));
    // If the folder cannot be prepared, the earlier paths stay in force.
    if (!PrepareFolder(logPath, folder)) {
        return;
    }
    // The day in the names is taken here, in local time, not at each write. 14 December 2026 gives
    // 2026-12-14_CORVANE_HTTP.LOG for the HTTP kind.
    std::time_t t = std::chrono::system_clock::to_time_t(Now());
    std::tm tm{};
    localtime_r(&t, &tm);
    std::wstring wideFolder = Utf8ToWide(folder);
    for (int i = 0; i < kKinds; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%d-%02d-%02d_CORVANE_%s.LOG", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      kKindInfo[i].name);
        s.kinds[i].filePath = AppendPath(wideFolder, std::string(name));
    }
}

std::wstring CCorvLog::GetLogFilePath(LOG_LEVEL_FLAGS level)
{
    int index = KindIndex(level);
    if (index < 0) {
        return std::wstring();
    }
    Kind& kind = S().kinds[index];
    std::lock_guard<std::mutex> lock(kind.mutex);
    return kind.filePath;
}

void CCorvLog::SetClock(Clock clock)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.clockMutex);
    // An empty clock brings back the system clock, since Now tests it before the call.
    s.clock = std::move(clock);
}

void CCorvLog::SetPropertyData(std::shared_ptr<CPropertyDataBase> settings)
{
    std::atomic_store(&m_settings, std::move(settings));
}

void CCorvLog::UseBasicLog(bool on) { m_basicLog = on; }
void CCorvLog::UseHttpLog(bool on) { m_httpLog = on; }
void CCorvLog::UseDebugLog(bool on) { m_debugLog = on; }
void CCorvLog::UseMFTTransferLog(bool on) { m_mftTransferLog = on; }

std::wstring CCorvLog::GetSendingLogSplit() const
{
    return L"\r\n\r\n========= Sending =======================================================\r\n\r\n";
}

bool CCorvLog::IsSecretName(const std::wstring& name)
{
    // Matched anywhere in a name, so "pass" covers both Password and passphrase. The words must be
    // lower case for ContainsNoCase.
    static const char* const kWords[] = {"pass", "cookie", "session", "token", "secret"};
    for (const char* w : kWords) {
        if (ContainsNoCase(name, w)) {
            return true;
        }
    }
    return false;
}

bool CCorvLog::IsSecretName(const std::string& name) { return IsSecretName(Utf8ToWide(name)); }

bool CCorvLog::IsSecretHeaderName(const std::wstring& name)
{
    // Matching part of the name covers Proxy-Authorization as well.
    return IsSecretName(name) || ContainsNoCase(name, "authorization");
}

bool CCorvLog::IsSecretHeaderName(const std::string& name) { return IsSecretHeaderName(Utf8ToWide(name)); }

std::wstring CCorvLog::MaskValue(const std::wstring& name, const std::wstring& value)
{
    if (IsSecretName(name)) {
        // An empty value stays empty, so the log still shows that nothing was set.
        return value.empty() ? value : std::wstring(MASK);
    }
    // A harmless name does not make its value harmless: a URL may carry a token in its query, so
    // the value is searched too.
    return MaskSecrets(value);
}

std::string CCorvLog::MaskValue(const std::string& name, const std::string& value)
{
    if (IsSecretName(name)) {
        return value.empty() ? value : WideToUtf8(MASK);
    }
    return MaskSecrets(value);
}

std::wstring CCorvLog::MaskHeaderLine(const std::wstring& line)
{
    size_t end = line.find(L'\n');
    if (end == std::wstring::npos) {
        end = line.size();
    }
    std::wstring out;
    // The line comes without a time stamp, so the try after the first tab is switched off; a tab
    // inside the value then cannot pass for the start of a header. Text from the line feed on is
    // copied unchanged.
    MaskHeaderRange(line, 0, end, out, false);
    out.append(line, end, std::wstring::npos);
    return out;
}

std::string CCorvLog::MaskHeaderLine(const std::string& line) { return WideToUtf8(MaskHeaderLine(Utf8ToWide(line))); }

std::wstring CCorvLog::MaskSecrets(const std::wstring& text) { return MaskAll(text); }

std::string CCorvLog::MaskSecrets(const std::string& text) { return WideToUtf8(MaskAll(Utf8ToWide(text))); }
