// Dated log files of both programs, shared by every logger object of a process.
//
// Files live in "<log path>/CORVANE" (folder 0700, files 0600), one per kind and
// local day: "YYYY-MM-DD_CORVANE_<KIND>.LOG". ERROR and TRANSFERERROR are always
// written; BASIC, HTTP, DEBUG and MFTTRANSFER only while their switch is on (taken
// from the settings record at every write when the logger holds one).
//
// Secrets never reach a file: every entry passes through MaskSecrets before it is
// written. Callers that log name/value data that the text scanner cannot
// recognise (for example a form-field trace written as "name\r\nvalue\r\n") mask
// each value with MaskValue(name, value) while building the text.
//
// One logger object may be shared by many threads (an engine's log serves all its
// workers): its settings pointer and switches are read and written atomically.
//
// Lock order: the six kind mutexes (BASIC, HTTP, DEBUG, MFTTRANSFER, ERROR,
// TRANSFERERROR) before the log-path lock, before the clock lock.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class CPropertyDataBase;
class CCorvaneFile;

// Log kinds; single values, not combinable. Any other value writes nothing.
enum LOG_LEVEL_FLAGS : int {
    LOG_LEVEL_BASIC = 1,
    LOG_LEVEL_HTTP = 2,
    LOG_LEVEL_DEBUG = 4,
    LOG_LEVEL_MFTTRANSFER = 8,
    LOG_LEVEL_ERROR = 16,
    LOG_LEVEL_TRANSFERERROR = 32,
};

// Layout bits of CCorvLog::Write and CCorvLogFile::WriteLog.
enum LOG_LAYOUT_FLAGS : int {
    LOG_LAYOUT_NONE = 0,
    LOG_LAYOUT_TIME = 1,    // local time and a tab before the text
    LOG_LAYOUT_BANNER = 2,  // the kind's banner line before the text (not for BASIC)
    LOG_LAYOUT_RULE = 4,    // "\r\n" + 71 hyphens + "\r\n" after the text
    LOG_LAYOUT_ALL = 7,
};

// One open log file (append only).
class CCorvLogFile {
public:
    // Opens for appending, creating the file with mode 0600; a failed open leaves
    // the handle closed with the path recorded.
    explicit CCorvLogFile(const std::wstring& path);
    explicit CCorvLogFile(const std::string& path);
    ~CCorvLogFile();
    CCorvLogFile(const CCorvLogFile&) = delete;
    CCorvLogFile& operator=(const CCorvLogFile&) = delete;

    std::wstring GetCorvLogFilePath() const;
    bool IsOpen() const;

    // Builds the entry with the layout bits (bit 2 puts the HTTP banner), masks
    // secrets and appends it; false when the file is not open or a write fails.
    bool WriteLog(const std::wstring& text, int layout = LOG_LAYOUT_NONE);

private:
    std::wstring m_path;
    std::unique_ptr<CCorvaneFile> m_file;
};

class CCorvLog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Switches are read from the settings at every write; prepares today's files.
    explicit CCorvLog(std::shared_ptr<CPropertyDataBase> settings);
    // No settings: only ERROR and TRANSFERERROR are written; prepares today's files.
    CCorvLog();
    // No settings, switches as given; uses the file names other loggers prepared.
    CCorvLog(bool basic, bool http, bool debug, bool mftTransfer);
    ~CCorvLog();

    // Formats one entry (layout bits above) and appends it to today's file of the
    // level. Narrow texts are UTF-8.
    void Write(LOG_LEVEL_FLAGS level, const std::wstring& text, int layout = LOG_LAYOUT_NONE);
    void Write(LOG_LEVEL_FLAGS level, const std::string& text, int layout = LOG_LAYOUT_NONE);
    void Write(int level, const std::wstring& text, int layout = LOG_LAYOUT_NONE);
    void Write(int level, const std::string& text, int layout = LOG_LAYOUT_NONE);

    // Append a finished text to today's file of the kind; always true.
    bool WriteBasicLog(const std::wstring& text);
    bool WriteHttpLog(const std::wstring& text);
    bool WriteDebugLog(const std::wstring& text);
    bool WriteMFTTransferLog(const std::wstring& text);
    bool WriteErrorLog(const std::wstring& text);
    bool WriteTransferErrorLog(const std::wstring& text);

    // The folder of the log files, in the log path.
    static constexpr const char* LOG_FOLDER_NAME = "CORVANE";
    // Log path (UTF-8); the folder "CORVANE" lies in it. Initially the system's
    // temporary directory ("/tmp" when none can be determined).
    static void SetLogPath(const std::string& path);
    static std::string GetLogPath();
    // Creates the log folder if needed and works out today's six file paths.
    static void Init();
    // Today's file path of a kind (empty before a successful Init or for another level).
    static std::wstring GetLogFilePath(LOG_LEVEL_FLAGS level);

    // Replaces the time source (dates of file names and the time prefix); an empty
    // function restores the system clock. For tests.
    static void SetClock(Clock clock);

    void SetPropertyData(std::shared_ptr<CPropertyDataBase> settings);
    // Overwritten at the next write when the logger holds settings.
    void UseBasicLog(bool on);
    void UseHttpLog(bool on);
    void UseDebugLog(bool on);
    void UseMFTTransferLog(bool on);

    // "\r\n\r\n========= Sending ====...====\r\n\r\n"
    std::wstring GetSendingLogSplit() const;

    // ---- Masking of secrets -------------------------------------------------
    // The mask written in place of a secret value.
    static const wchar_t* const MASK;

    // True when the name contains "pass", "cookie", "session", "token" or
    // "secret" in any case (form fields, JSON members, query parameters).
    static bool IsSecretName(const std::wstring& name);
    static bool IsSecretName(const std::string& name);
    // The same, and also names containing "authorization" (Cookie, Set-Cookie,
    // Authorization, Proxy-Authorization, X-Auth-Token, ...).
    static bool IsSecretHeaderName(const std::wstring& name);
    static bool IsSecretHeaderName(const std::string& name);

    // Value of a name/value pair as it may be logged: "****" for a non-empty
    // value of a secret name, otherwise the value with MaskSecrets applied (so
    // that a JSON value such as "_param" has its secret members masked).
    static std::wstring MaskValue(const std::wstring& name, const std::wstring& value);
    static std::string MaskValue(const std::string& name, const std::string& value);

    // One header line "Name: value[\r\n]": the value becomes "****" when the name
    // is a secret header name; the line end is kept.
    static std::wstring MaskHeaderLine(const std::wstring& line);
    static std::string MaskHeaderLine(const std::string& line);

    // Masks a free text: header lines (at a line start or after a tab), JSON
    // members with secret names (string values; strings inside object or array
    // values), also in JSON embedded in JSON strings, and query or URL-encoded
    // pairs ("name=value" at a line start or after "?" or "&"). Numbers,
    // booleans and null are kept. Applied to every entry written.
    static std::wstring MaskSecrets(const std::wstring& text);
    static std::string MaskSecrets(const std::string& text);

private:
    bool IsSwitchedOn(int level);

    // Accessed with std::atomic_load / std::atomic_store only.
    std::shared_ptr<CPropertyDataBase> m_settings;
    std::atomic<bool> m_basicLog;
    std::atomic<bool> m_httpLog;
    std::atomic<bool> m_debugLog;
    std::atomic<bool> m_mftTransferLog;
};
