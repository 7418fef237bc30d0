#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "tests/support/TestUtil.h"

namespace {

std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int h, int m, int s, int micros)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(micros);
}

const char* const kHttpBanner = "========================= HTTP Log Message =========================\r\n";
const char* const kRule = "\r\n-----------------------------------------------------------------------\r\n";

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTime(LocalTime(2026, 12, 14, 2, 11, 42, 123456));
        CCorvLog::SetLogPath(dir.path());
    }
    void TearDown() override { CCorvLog::SetClock(CCorvLog::Clock()); }

    void SetTime(std::chrono::system_clock::time_point t)
    {
        CCorvLog::SetClock([t] { return t; });
    }
    std::string Folder() const { return dir.path() + "/CORVANE"; }
    std::string LogFile(const std::string& kind, const std::string& date = "2026-12-14") const
    {
        return Folder() + "/" + date + "_CORVANE_" + kind + ".LOG";
    }
    std::string Read(const std::string& kind) const
    {
        return Exists(LogFile(kind)) ? testutil::ReadFile(LogFile(kind)) : std::string();
    }
    static std::shared_ptr<CPropertyDataBase> Settings(bool on)
    {
        auto settings = std::make_shared<CPropertyDataBase>();
        settings->SetBasicLog(on);
        settings->SetHttpLog(on);
        settings->SetDebugLog(on);
        settings->SetMFTTransferLog(on);
        return settings;
    }

    testutil::TempDir dir;
};

struct KindCase {
    LOG_LEVEL_FLAGS level;
    const char* name;
    const char* banner;
};

const KindCase kKinds[] = {
    {LOG_LEVEL_BASIC, "BASIC", ""},
    {LOG_LEVEL_HTTP, "HTTP", "========================= HTTP Log Message =========================\r\n"},
    {LOG_LEVEL_DEBUG, "DEBUG", "========================= Debug Log Message =========================\r\n"},
    {LOG_LEVEL_MFTTRANSFER, "MFTTRANSFER",
     "========================= MFTTransfer Log Message =========================\r\n"},
    {LOG_LEVEL_ERROR, "ERROR", "========================= Error Log Message =========================\r\n"},
    {LOG_LEVEL_TRANSFERERROR, "TRANSFERERROR",
     "========================= Transfer Error Log Message =========================\r\n"},
};

}  // namespace

TEST_F(LoggerTest, EachKindGoesToItsDatedFileWithItsBannerAndPrivateModes)
{
    CCorvLog log(Settings(true));
    for (const KindCase& k : kKinds) {
        log.Write(k.level, std::wstring(L"entry\r\n"), LOG_LAYOUT_BANNER);
        EXPECT_EQ(Read(k.name), std::string(k.banner) + "entry\r\n") << k.name;
        EXPECT_EQ(testutil::FileMode(LogFile(k.name)), 0600) << k.name;
        const std::string path = LogFile(k.name);
        EXPECT_EQ(CCorvLog::GetLogFilePath(k.level), std::wstring(path.begin(), path.end()));
    }
    EXPECT_EQ(testutil::FileMode(Folder()), 0700);

    // Month and day are zero-padded.
    SetTime(LocalTime(2027, 1, 5, 9, 0, 0, 0));
    CCorvLog::Init();
    log.Write(LOG_LEVEL_ERROR, std::wstring(L"jan\r\n"));
    EXPECT_EQ(testutil::ReadFile(LogFile("ERROR", "2027-01-05")), "jan\r\n");
}

TEST_F(LoggerTest, SwitchesDecideWhichKindsAreWritten)
{
    {
        CCorvLog plain;  // no settings: only the error kinds
        for (const KindCase& k : kKinds) {
            plain.Write(k.level, std::string("x\r\n"));
        }
    }
    EXPECT_FALSE(Exists(LogFile("BASIC")));
    EXPECT_FALSE(Exists(LogFile("HTTP")));
    EXPECT_FALSE(Exists(LogFile("DEBUG")));
    EXPECT_FALSE(Exists(LogFile("MFTTRANSFER")));
    EXPECT_EQ(Read("ERROR"), "x\r\n");
    EXPECT_EQ(Read("TRANSFERERROR"), "x\r\n");

    // Settings win over UseXxxLog at every write, and are read again each time.
    auto settings = Settings(false);
    CCorvLog bound(settings);
    bound.UseBasicLog(true);
    bound.Write(LOG_LEVEL_BASIC, std::string("dropped\r\n"));
    EXPECT_FALSE(Exists(LogFile("BASIC")));
    settings->SetBasicLog(true);
    bound.Write(LOG_LEVEL_BASIC, std::string("kept\r\n"));
    EXPECT_EQ(Read("BASIC"), "kept\r\n");

    // Four-switch logger without settings.
    CCorvLog four(false, false, true, false);
    four.Write(LOG_LEVEL_HTTP, std::string("no\r\n"));
    four.Write(LOG_LEVEL_DEBUG, std::string("yes\r\n"));
    four.UseHttpLog(true);
    four.Write(LOG_LEVEL_HTTP, std::string("now\r\n"));
    EXPECT_EQ(Read("DEBUG"), "yes\r\n");
    EXPECT_EQ(Read("HTTP"), "now\r\n");
}

TEST_F(LoggerTest, LevelsOutsideTheSixWriteNothing)
{
    CCorvLog log(Settings(true));
    for (int level : {0, 3, 5, 48, 64, -1}) {
        log.Write(level, std::wstring(L"x\r\n"), LOG_LAYOUT_ALL);
    }
    EXPECT_EQ(testutil::ShellOutput("ls -A '" + Folder() + "'"), "");
}

TEST_F(LoggerTest, LayoutBitsBuildTimeBannerTextRule)
{
    CCorvLog log(Settings(true));
    log.Write(LOG_LEVEL_BASIC, std::wstring(L"b\r\n"), LOG_LAYOUT_BANNER);
    EXPECT_EQ(Read("BASIC"), "b\r\n");

    log.Write(LOG_LEVEL_HTTP, std::wstring(L"h\r\n"), LOG_LAYOUT_ALL);
    EXPECT_EQ(Read("HTTP"), std::string("2026-Dec-14 02:11:42.123456\t") + kHttpBanner + "h\r\n" + kRule);

    // A whole second has no fraction; narrow texts are UTF-8.
    SetTime(LocalTime(2026, 12, 14, 23, 5, 9, 0));
    log.Write(LOG_LEVEL_DEBUG, std::string("\xED\x95\x9C \xF0\x9F\x98\x80\r\n"), LOG_LAYOUT_TIME | LOG_LAYOUT_RULE);
    EXPECT_EQ(Read("DEBUG"), std::string("2026-Dec-14 23:05:09\t\xED\x95\x9C \xF0\x9F\x98\x80\r\n") + kRule);

    EXPECT_EQ(log.GetSendingLogSplit(), L"\r\n\r\n========= Sending " + std::wstring(55, L'=') + L"\r\n\r\n");
}

TEST_F(LoggerTest, LogFileWriteLogUsesHttpBannerAndFailsWhenClosed)
{
    CCorvLogFile file(dir.file("direct.log"));
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.WriteLog(L"a\r\n", LOG_LAYOUT_BANNER | LOG_LAYOUT_RULE));
    EXPECT_TRUE(file.WriteLog(L"b\r\n"));
    EXPECT_EQ(testutil::ReadFile(dir.file("direct.log")), std::string(kHttpBanner) + "a\r\n" + kRule + "b\r\n");

    const std::string missingPath = dir.file("no/such/dir.log");
    CCorvLogFile missing(missingPath);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.WriteLog(L"x"));
    EXPECT_EQ(missing.GetCorvLogFilePath(), std::wstring(missingPath.begin(), missingPath.end()));
}

TEST_F(LoggerTest, DateChangesOnlyWhenALoggerIsBuilt)
{
    CCorvLog log;
    log.Write(LOG_LEVEL_ERROR, std::string("before\r\n"));
    SetTime(LocalTime(2026, 12, 15, 0, 0, 1, 0));
    log.Write(LOG_LEVEL_ERROR, std::string("after midnight\r\n"));
    EXPECT_EQ(Read("ERROR"), "before\r\nafter midnight\r\n");

    CCorvLog four(true, true, true, true);  // does not prepare new names
    four.Write(LOG_LEVEL_ERROR, std::string("still\r\n"));
    EXPECT_FALSE(Exists(LogFile("ERROR", "2026-12-15")));

    CCorvLog fresh;
    log.Write(LOG_LEVEL_ERROR, std::string("new day\r\n"));
    EXPECT_EQ(testutil::ReadFile(LogFile("ERROR", "2026-12-15")), "new day\r\n");
    EXPECT_EQ(Read("ERROR"), "before\r\nafter midnight\r\nstill\r\n");
}

TEST_F(LoggerTest, SetLogPathMovesEveryKindAndBadPathsKeepThePrevious)
{
    CCorvLog log(Settings(true));
    log.Write(LOG_LEVEL_ERROR, std::string("old\r\n"));

    testutil::TempDir other;
    const std::string nested = other.path() + "/a/b";
    CCorvLog::SetLogPath(nested);
    EXPECT_EQ(CCorvLog::GetLogPath(), nested);
    for (const KindCase& k : kKinds) {
        log.Write(k.level, std::string("new\r\n"));
        EXPECT_EQ(testutil::ReadFile(nested + "/CORVANE/2026-12-14_CORVANE_" + k.name + ".LOG"), "new\r\n");
    }
    EXPECT_EQ(Read("ERROR"), "old\r\n");

    // A log path below a regular file cannot be created: no files, no error, and
    // the previous file names stay in use.
    testutil::WriteFile(other.file("plain"), "");
    const std::wstring before = CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR);
    CCorvLog::SetLogPath(other.file("plain") + "/sub");
    EXPECT_EQ(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR), before);
    CCorvLog again;
    again.Write(LOG_LEVEL_ERROR, std::string("kept\r\n"));
    EXPECT_FALSE(Exists(other.file("plain") + "/sub"));
    EXPECT_EQ(testutil::ReadFile(nested + "/CORVANE/2026-12-14_CORVANE_ERROR.LOG"), "new\r\nkept\r\n");
}

TEST_F(LoggerTest, ExistingLooseFolderAndFileAreTightenedAndSymlinksNotFollowed)
{
    testutil::TempDir other;
    ASSERT_EQ(::mkdir((other.path() + "/CORVANE").c_str(), 0755), 0);
    const std::string errorLog = other.path() + "/CORVANE/2026-12-14_CORVANE_ERROR.LOG";
    testutil::WriteFile(errorLog, "prior\r\n");
    ASSERT_EQ(::chmod(errorLog.c_str(), 0644), 0);
    const std::string target = other.file("target");
    testutil::WriteFile(target, "");
    const std::string debugLog = other.path() + "/CORVANE/2026-12-14_CORVANE_DEBUG.LOG";
    ASSERT_EQ(::symlink(target.c_str(), debugLog.c_str()), 0);

    CCorvLog::SetLogPath(other.path());
    CCorvLog log(false, false, true, false);
    log.Write(LOG_LEVEL_ERROR, std::string("appended\r\n"));
    log.Write(LOG_LEVEL_DEBUG, std::string("redirected?\r\n"));

    EXPECT_EQ(testutil::FileMode(other.path() + "/CORVANE"), 0700);
    EXPECT_EQ(testutil::FileMode(errorLog), 0600);
    EXPECT_EQ(testutil::ReadFile(errorLog), "prior\r\nappended\r\n");
    EXPECT_EQ(testutil::ReadFile(target), "");
}

TEST(LogMasking, SecretNamesAnyCase)
{
    for (const char* name :
         {"password", "_PASSWD", "proxyPassword", "cookie", "_cookie", "JSessionId", "accessToken", "client_SECRET"}) {
        EXPECT_TRUE(CCorvLog::IsSecretName(std::string(name))) << name;
    }
    for (const char* name : {"_action", "_param", "user", "pas", "Authorization", ""}) {
        EXPECT_FALSE(CCorvLog::IsSecretName(std::string(name))) << name;
    }
    EXPECT_TRUE(CCorvLog::IsSecretHeaderName(std::wstring(L"Proxy-Authorization")));
    EXPECT_TRUE(CCorvLog::IsSecretHeaderName(std::wstring(L"Set-Cookie")));
    EXPECT_FALSE(CCorvLog::IsSecretHeaderName(std::wstring(L"Content-Type")));
}

TEST(LogMasking, ValuesAndHeaderLines)
{
    EXPECT_EQ(CCorvLog::MaskValue(std::wstring(L"_password"), std::wstring(L"hunter2")), L"****");
    EXPECT_EQ(CCorvLog::MaskValue(std::wstring(L"_password"), std::wstring(L"")), L"");
    EXPECT_EQ(CCorvLog::MaskValue(std::string("_action"), std::string("upload")), "upload");
    EXPECT_EQ(CCorvLog::MaskValue(std::string("_param"), std::string("{\"id\":\"1\",\"token\":\"abc\"}")),
              "{\"id\":\"1\",\"token\":\"****\"}");

    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Cookie: a=b; JSESSIONID=c\r\n", "Cookie: ****\r\n"},
        {"Authorization: Bearer xyz", "Authorization: ****"},
        {"authorization:Basic dTpw\r\n", "authorization:****\r\n"},
        {"Cookie:\r\n", "Cookie:\r\n"},
        {"Content-Type: text/plain\r\n", "Content-Type: text/plain\r\n"},
        {"X-Note: Cookie: x\r\n", "X-Note: Cookie: x\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CCorvLog::MaskHeaderLine(std::string(c.in)), c.out) << c.in;
    }
}

TEST(LogMasking, FreeTextScanner)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        // header blocks, also after a time prefix
        {"POST /a HTTP/1.1\r\nHost: h\r\nCookie: s=1\r\nSet-Cookie: t=2\r\nAccept: */*\r\n",
         "POST /a HTTP/1.1\r\nHost: h\r\nCookie: ****\r\nSet-Cookie: ****\r\nAccept: */*\r\n"},
        {"2026-Dec-14 02:11:42\tAuthorization: Basic x\r\n", "2026-Dec-14 02:11:42\tAuthorization: ****\r\n"},
        // JSON members: strings masked, numbers and booleans kept, empty kept
        {"{\"proxyPassword\":\"p\",\"uploadSessionCount\":4,\"cookie\":\"\",\"name\":\"n\"}",
         "{\"proxyPassword\":\"****\",\"uploadSessionCount\":4,\"cookie\":\"\",\"name\":\"n\"}"},
        {"{\n    \"JSessionId\" : \"abc\",\n    \"isToken\": true\n}",
         "{\n    \"JSessionId\" : \"****\",\n    \"isToken\": true\n}"},
        {"{\"secret\":{\"a\":\"x\",\"b\":[\"y\",1]},\"k\":\"v\"}",
         "{\"secret\":{\"a\":\"****\",\"b\":[\"****\",1]},\"k\":\"v\"}"},
        {"{\"tokens\":[\"a\",\"b\"]}", "{\"tokens\":[\"****\",\"****\"]}"},
        {"{\"pass\":\"a\\\"b\",\"x\":\"y\"}", "{\"pass\":\"****\",\"x\":\"y\"}"},
        // JSON inside a JSON string
        {"{\"_param\":\"{\\\"password\\\":\\\"p\\\",\\\"id\\\":1}\"}",
         "{\"_param\":\"{\\\"password\\\":\\\"****\\\",\\\"id\\\":1}\"}"},
        // query and URL-encoded pairs
        {"GET /x?id=1&token=abc&y=2 HTTP/1.1\r\n", "GET /x?id=1&token=****&y=2 HTTP/1.1\r\n"},
        {"password=p&user=u\r\n", "password=****&user=u\r\n"},
        // nothing to mask
        {"CDownloadThread::Entry start\r\n", "CDownloadThread::Entry start\r\n"},
        {"He said \"hi\" and left \"open\r\n", "He said \"hi\" and left \"open\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CCorvLog::MaskSecrets(std::string(c.in)), c.out) << c.in;
    }
    EXPECT_EQ(CCorvLog::MaskSecrets(std::wstring(L"{\"cookie\":\"\u00e4\U0001F600\"}")), L"{\"cookie\":\"****\"}");
}

TEST_F(LoggerTest, SecretsNeverReachTheFile)
{
    CCorvLog log(Settings(true));
    log.Write(LOG_LEVEL_HTTP,
              std::string("POST /upload HTTP/1.1\r\nCookie: JSESSIONID=s3cr3t\r\n\r\n{\"password\":\"s3cr3t\"}\r\n"),
              LOG_LAYOUT_ALL);
    log.WriteErrorLog(L"Authorization: Bearer s3cr3t\r\n");
    EXPECT_EQ(Read("HTTP").find("s3cr3t"), std::string::npos);
    EXPECT_NE(Read("HTTP").find("Cookie: ****\r\n"), std::string::npos);
    EXPECT_EQ(Read("ERROR"), "Authorization: ****\r\n");
}

TEST_F(LoggerTest, EntriesOfOneKindNeverInterleave)
{
    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    std::atomic<bool> stopInit{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            CCorvLog log(true, false, false, false);
            // Long entries so that each needs several write() calls worth of bytes.
            const std::string body(3000, static_cast<char>('a' + t));
            for (int i = 0; i < kEntries; ++i) {
                log.Write(LOG_LEVEL_BASIC, "<" + body + ">\r\n");
                log.Write(LOG_LEVEL_ERROR, std::string(1, static_cast<char>('a' + t)) + "\r\n");
            }
        });
    }
    // Init runs alongside the writers (same day, same names).
    std::thread initThread([&stopInit] {
        while (!stopInit) {
            CCorvLog fresh;
        }
    });
    for (auto& th : threads) {
        th.join();
    }
    stopInit = true;
    initThread.join();

    const std::string data = Read("BASIC");
    std::map<char, int> counts;
    size_t pos = 0;
    while (pos < data.size()) {
        ASSERT_EQ(data[pos], '<') << "at " << pos;
        const char c = data[pos + 1];
        const std::string entry = "<" + std::string(3000, c) + ">\r\n";
        ASSERT_EQ(data.compare(pos, entry.size(), entry), 0) << "at " << pos;
        ++counts[c];
        pos += entry.size();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(counts[static_cast<char>('a' + t)], kEntries);
    }
    EXPECT_EQ(Read("ERROR").size(), static_cast<size_t>(kThreads * kEntries * 3));
}

TEST_F(LoggerTest, OneLoggerServesManyThreads)
{
    // An engine's log serves all of its workers at once, while the job may hand it new
    // settings or switches; every entry of a switched-on kind arrives.
    auto settings = Settings(true);
    CCorvLog shared(settings);
    constexpr int kThreads = 6;
    constexpr int kEntries = 300;
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        while (!stop) {
            shared.SetPropertyData(settings);
            shared.UseBasicLog(false);
            shared.UseDebugLog(true);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&shared] {
            for (int i = 0; i < kEntries; ++i)
                shared.Write(LOG_LEVEL_BASIC, std::string("b\r\n"));
        });
    }
    for (auto& w : writers)
        w.join();
    stop = true;
    changer.join();
    EXPECT_EQ(Read("BASIC").size(), static_cast<size_t>(kThreads * kEntries * 3));
}

TEST_F(LoggerTest, KindsDoNotWaitForEachOther)
{
    // The HTTP file is a FIFO without a reader: opening it blocks inside the
    // HTTP writer, which must not hold up a DEBUG writer.
    const std::string fifo = LogFile("HTTP");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> httpDone{false};
    std::thread http([&httpDone] {
        CCorvLog log(false, true, false, false);
        log.Write(LOG_LEVEL_HTTP, std::string("h\r\n"));
        httpDone = true;
    });

    // Give the HTTP writer time to block in its open.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CCorvLog debug(false, false, true, false);
    debug.Write(LOG_LEVEL_DEBUG, std::string("d\r\n"));
    EXPECT_EQ(Read("DEBUG"), "d\r\n");
    EXPECT_FALSE(httpDone);

    int fd = ::open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    size_t got = 0;
    while (got < 3) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - 1 - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    http.join();
    ::close(fd);
    EXPECT_STREQ(buf, "h\r\n");
    EXPECT_TRUE(httpDone);

    // Leave the HTTP kind on a regular file again.
    testutil::TempDir other;
    CCorvLog::SetLogPath(other.path());
    CCorvLog(false, true, false, false).Write(LOG_LEVEL_HTTP, std::string("x\r\n"));
}
