#include "common/core/CPropertyDataBase.h"

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/CorvJson.h"
#include "tests/support/TestUtil.h"

namespace {

std::wstring LogText(CPropertyDataBase& settings, bool forLog)
{
    WDocument document;
    settings.MakeJsonFromPropertyData(document, forLog);
    return JsonToWideString(document);
}

std::vector<std::wstring> MemberNames(CPropertyDataBase& settings, bool forLog)
{
    WDocument document;
    document.Parse(L"{\"stale\":1}");
    settings.MakeJsonFromPropertyData(document, forLog);
    std::vector<std::wstring> names;
    for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
        names.emplace_back(it->name.GetString(), it->name.GetStringLength());
    }
    return names;
}

bool Contains(const std::vector<std::wstring>& names, const std::wstring& name)
{
    for (const std::wstring& n : names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

std::string CurrentDirectory()
{
    char buffer[4096];
    return getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
}

// A property.conf that sets every key to a value other than its default.
const char* const FULL_CONF = R"({
    "transferName": "TN", "charset": "EUC-KR", "userAgent": "UA/1", "cookie": "c=1",
    "JSessionId": "JS1", "browserInfo": "Firefox", "downloadType": "stream",
    "transferBufferSize": 5000000000, "uploadSliceSize": "4194304", "downloadSliceSize": 1048576,
    "attachFileSize": 1, "uploadSessionCount": 3, "downloadSessionCount": "4",
    "autoSetting": "false", "limitRate": 100, "connectTimeoutSecond": 11,
    "socketTimeoutSecond": 61, "socketTimeoutSecondsPerBytes": 7,
    "socketTimeoutBytes": 18446744073709551615, "useProxy": true, "proxyUserID": "pu",
    "proxyPassword": "pp", "integritySlice": "crc32", "integrityFile": "MD5",
    "basicLog": true, "httpLog": true, "debugLog": 1, "MTLog": "yes", "developerLog": true,
    "resumeInfoPath": "/tmp/resume", "transferStatusDelay": 300, "speedCheckTimeout": 3,
    "speedCheckTime": 2000, "retryTransferCount": 2, "retryTransferDelay": 9,
    "disableClientIO": true, "disableServerIO": true, "disableDB": true,
    "limiteWriteBufferSize": 1024, "uploadDiscount": 50, "downloadDiscount": 60,
    "multiAdapter": true, "viaTransfer": true, "s3Transfer": true, "preSignedUrl": true,
    "checkAnotherProcess": true,
    "speedCheckData": {"speedCheckSliceInfo": [{"minMBytePerSecond": 0, "maxMBytePerSecond": 0, "value": 8}]},
    "whiteList": "ignored.example", "unknownKey": 1
})";

}  // namespace

TEST(Settings, DefaultsMatchTheBuiltInTable)
{
    CPropertyDataBase s;
    EXPECT_EQ("MS", s.GetTransferName());
    EXPECT_EQ("UTF-8", s.GetCharset());
    EXPECT_EQ("CORVANE", s.GetUserAgent());
    EXPECT_EQ("", s.GetCookie());
    EXPECT_EQ("", s.GetJSessionId());
    EXPECT_EQ("", s.GetBrowserInfo());
    EXPECT_EQ("direct", s.GetDownloadType());
    EXPECT_EQ(16384, s.GetTransferBufferSize());
    EXPECT_EQ(2097152, s.GetUploadSliceSize());
    EXPECT_EQ(2097152, s.GetDownloadSliceSize());
    EXPECT_EQ(512000, s.GetAttachFileSize());
    EXPECT_EQ(15, s.GetUploadSessionCount());
    EXPECT_EQ(15, s.GetDownloadSessionCount());
    EXPECT_TRUE(s.GetAutoSetting());
    EXPECT_EQ(0, s.GetLimitRate());
    EXPECT_EQ(10, s.GetConnectTimeoutSecond());
    EXPECT_EQ(60, s.GetSocketTimeoutSecond());
    EXPECT_EQ(0, s.GetSocketTimeoutSecondsPerBytes());
    EXPECT_EQ(0u, s.GetSocketTimeoutBytes());
    EXPECT_FALSE(s.GetUseProxy());
    EXPECT_EQ("", s.GetProxyUserId());
    EXPECT_EQ("", s.GetProxyPassword());
    EXPECT_EQ(L"", s.GetIntegritySlice());
    EXPECT_EQ(L"", s.GetIntegrityFile());
    EXPECT_FALSE(s.GetBasicLog() || s.GetHttpLog() || s.GetDebugLog() || s.GetMFTTransferLog() || s.GetDeveloperLog());
    const std::string cwd = CurrentDirectory();
    EXPECT_EQ(std::wstring(cwd.begin(), cwd.end()), s.GetResumeInfoPath());
    EXPECT_EQ(200, s.GetTransferStatusDelay());
    EXPECT_EQ(2, s.GetSpeedCheckTimeoutSecond());
    EXPECT_EQ(1500, s.GetSpeedCheckTime());
    EXPECT_EQ(10, s.GetRetryTransferCount());
    EXPECT_EQ(5, s.GetRetryTransferDelay());
    EXPECT_FALSE(s.IsDisableClientIO() || s.IsDisableServerIO() || s.IsDisableDB());
    EXPECT_EQ(209715200u, s.GetLimiteWriteBufferSize());
    EXPECT_EQ(-1, s.GetUploadDiscount());
    EXPECT_EQ(-1, s.GetDownloadDiscount());
    EXPECT_FALSE(s.IsMultiAdapter() || s.IsViaTransfer() || s.IsS3Transfer() || s.IsPreSignedUrl() ||
                 s.IsCheckAnotherProcess());
    EXPECT_EQ(30, s.GetSpeedCheckData().GetSessionCount(0.5));
    EXPECT_EQ(2, s.GetSpeedCheckData().GetSliceSize(0.5));

    EXPECT_EQ(L"", s.GetProduct());
    EXPECT_EQ("", s.GetTransferId());
    EXPECT_EQ(L"", s.GetMFTServerUrl());
    EXPECT_EQ(5000, s.GetMFTSendingInterval());
    EXPECT_EQ(DUPLICATION_FILE_NUMBERING, s.GetDuplicationFile());
    EXPECT_EQ(TRANSFER_MODE_PLAIN, s.GetTransferMode());
    EXPECT_TRUE(s.IsHighSpeed());
    EXPECT_FALSE(s.GetIsCrypt() || s.IsEncryptMetaData() || s.GetResume() || s.IsDownloadAction());
    EXPECT_EQ(0, s.GetCalculatedLimitRate());
    const unsigned char zeros[32] = {};
    EXPECT_EQ(0, std::memcmp(zeros, s.GetCryptKey(), 32));
    EXPECT_EQ(0, std::memcmp(zeros, s.GetCryptIV(), 16));
    EXPECT_EQ(L"", s.GetServerInfoUrl(0));
    EXPECT_TRUE(s.GetNoProxyDomain().empty() && s.GetPostData().empty() && s.GetMFTExtraData().empty());
}

TEST(Settings, PropertyConfOverridesEveryKindOfKey)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("property.conf"), FULL_CONF);
    CPropertyDataBase s;
    ASSERT_TRUE(s.LoadFromFile(dir.file("property.conf")));

    EXPECT_EQ("TN", s.GetTransferName());
    EXPECT_EQ("EUC-KR", s.GetCharset());
    EXPECT_EQ("UA/1", s.GetUserAgent());
    EXPECT_EQ("c=1", s.GetCookie());
    EXPECT_EQ("JS1", s.GetJSessionId());
    EXPECT_EQ("Firefox", s.GetBrowserInfo());
    EXPECT_EQ("stream", s.GetDownloadType());
    EXPECT_EQ(5000000000LL, s.GetTransferBufferSize());
    EXPECT_EQ(4194304, s.GetUploadSliceSize());
    EXPECT_EQ(1048576, s.GetDownloadSliceSize());
    EXPECT_EQ(1, s.GetAttachFileSize());
    EXPECT_EQ(3, s.GetUploadSessionCount());
    EXPECT_EQ(4, s.GetDownloadSessionCount());
    EXPECT_FALSE(s.GetAutoSetting());
    EXPECT_EQ(100, s.GetLimitRate());
    EXPECT_EQ(11, s.GetConnectTimeoutSecond());
    EXPECT_EQ(61, s.GetSocketTimeoutSecond());
    EXPECT_EQ(7, s.GetSocketTimeoutSecondsPerBytes());
    EXPECT_EQ(UINT64_MAX, s.GetSocketTimeoutBytes());
    EXPECT_TRUE(s.GetUseProxy());
    EXPECT_EQ("pu", s.GetProxyUserId());
    EXPECT_EQ("pp", s.GetProxyPassword());
    EXPECT_EQ(L"crc32", s.GetIntegritySlice());
    EXPECT_EQ(L"MD5", s.GetIntegrityFile());
    EXPECT_TRUE(s.GetBasicLog() && s.GetHttpLog() && s.GetDebugLog() && s.GetMFTTransferLog() && s.GetDeveloperLog());
    EXPECT_EQ(L"/tmp/resume", s.GetResumeInfoPath());
    EXPECT_EQ(300, s.GetTransferStatusDelay());
    EXPECT_EQ(3, s.GetSpeedCheckTimeoutSecond());
    EXPECT_EQ(2000, s.GetSpeedCheckTime());
    EXPECT_EQ(2, s.GetRetryTransferCount());
    EXPECT_EQ(9, s.GetRetryTransferDelay());
    EXPECT_TRUE(s.IsDisableClientIO() && s.IsDisableServerIO() && s.IsDisableDB());
    EXPECT_EQ(1024u, s.GetLimiteWriteBufferSize());
    EXPECT_EQ(50, s.GetUploadDiscount());
    EXPECT_EQ(60, s.GetDownloadDiscount());
    EXPECT_TRUE(s.IsMultiAdapter() && s.IsViaTransfer() && s.IsS3Transfer() && s.IsPreSignedUrl() &&
                s.IsCheckAnotherProcess());
    // Only the slice table was given: the session table keeps its defaults.
    EXPECT_EQ(8, s.GetSpeedCheckData().GetSliceSize(123456));
    EXPECT_EQ(30, s.GetSpeedCheckData().GetSessionCount(0));
    // "whiteList" is written but never read.
    EXPECT_TRUE(s.GetNoProxyDomain().empty());
}

TEST(Settings, MalformedValuesLeaveFieldsAsTheyWere)
{
    struct Case {
        const char* conf;
        const char* what;
    };
    // Every case leaves the record at its defaults.
    const Case cases[] = {
        {R"({"uploadSessionCount": 3.5})", "fraction for an int"},
        {R"({"uploadSessionCount": 3000000000})", "int out of range"},
        {R"({"uploadSessionCount": "7 "})", "text with a blank"},
        {R"({"uploadSessionCount": true})", "bool for an int"},
        {R"({"uploadSliceSize": 1.0})", "double for a 64-bit size"},
        {R"({"socketTimeoutBytes": -1})", "negative number for unsigned"},
        {R"({"autoSetting": 0})", "zero for a bool gives the default"},
        {R"({"basicLog": null, "cookie": null, "charset": [1]})", "null and array"},
        {R"({"speedCheckData": [1]})", "tables not an object"},
        {R"({"proxyUserId": "x", "ProxyPassword": "y", "MTlog": true})", "names match exactly"},
        {R"([{"uploadSessionCount": 3}])", "root is an array"},
    };
    testutil::TempDir dir;
    for (const Case& c : cases) {
        testutil::WriteFile(dir.file("property.conf"), c.conf);
        CPropertyDataBase s;
        EXPECT_TRUE(s.LoadFromFile(dir.file("property.conf"))) << c.what;
        CPropertyDataBase defaults;
        EXPECT_EQ(LogText(defaults, false), LogText(s, false)) << c.what;
        EXPECT_EQ("", s.GetProxyUserId()) << c.what;
    }

    const char* const unparsable[] = {"", "5", "\"text\"", "{", "{} {}", "{\"a\":1,}", "// c\n{}"};
    for (const char* conf : unparsable) {
        testutil::WriteFile(dir.file("property.conf"), conf);
        CPropertyDataBase s;
        s.SetUserAgent("kept");
        EXPECT_FALSE(s.LoadFromFile(dir.file("property.conf"))) << conf;
        EXPECT_EQ("kept", s.GetUserAgent());
    }
    CPropertyDataBase s;
    EXPECT_FALSE(s.LoadFromFile(dir.file("missing.conf")));
    EXPECT_FALSE(s.LoadFromFile(dir.path()));  // a folder
    EXPECT_EQ(15, s.GetUploadSessionCount());

    // Texts and numbers convert where the readers allow it.
    testutil::WriteFile(dir.file("property.conf"),
                        R"({"charset": 5, "socketTimeoutBytes": "-1", "limitRate": "-20", "debugLog": "FALSE",
                            "httpLog": ""})");
    CPropertyDataBase converted;
    converted.SetDebugLog(true);
    ASSERT_TRUE(converted.LoadFromFile(dir.file("property.conf")));
    EXPECT_EQ("5", converted.GetCharset());
    EXPECT_EQ(UINT64_MAX, converted.GetSocketTimeoutBytes());
    EXPECT_EQ(-20, converted.GetLimitRate());
    EXPECT_FALSE(converted.GetDebugLog());
    EXPECT_TRUE(converted.GetHttpLog());
}

TEST(Settings, LogFormLeavesOutSecretsAndSpeedTables)
{
    CPropertyDataBase s;
    s.SetCookie("cookie-secret");
    s.SetJSessionId("session-secret");
    s.SetProxyUserId("proxy-user-secret");
    s.SetProxyPassword("proxy-password-secret");
    s.SetNoProxyDomain("b.example");
    s.SetNoProxyDomain("a.example");

    const std::wstring logText = LogText(s, true);
    for (const wchar_t* hidden : {L"cookie", L"JSessionId", L"proxyUserID", L"proxyPassword", L"speedCheckSessionInfo",
                                  L"speedCheckSliceInfo", L"secret"}) {
        EXPECT_EQ(std::wstring::npos, logText.find(hidden)) << hidden;
    }
    EXPECT_NE(std::wstring::npos, logText.find(L"\"whiteList\":\"a.example, b.example\""));

    const std::wstring fullText = LogText(s, false);
    for (const wchar_t* shown : {L"\"cookie\":\"cookie-secret\"", L"\"JSessionId\":\"session-secret\"",
                                 L"\"proxyUserID\":\"proxy-user-secret\"",
                                 L"\"proxyPassword\":\"proxy-password-secret\"", L"\"speedCheckSessionInfo\":["}) {
        EXPECT_NE(std::wstring::npos, fullText.find(shown));
    }
}

TEST(Settings, JsonMembersComeInTheirOrderAndDeveloperLogWidensThem)
{
    CPropertyDataBase s;
    const std::vector<std::wstring> full = {L"transferName",
                                            L"charset",
                                            L"userAgent",
                                            L"cookie",
                                            L"JSessionId",
                                            L"browserInfo",
                                            L"downloadType",
                                            L"transferBufferSize",
                                            L"autoSetting",
                                            L"limitRate",
                                            L"connectTimeoutSecond",
                                            L"socketTimeoutSecond",
                                            L"socketTimeoutSecondsPerBytes",
                                            L"socketTimeoutBytes",
                                            L"integritySlice",
                                            L"integrityFile",
                                            L"basicLog",
                                            L"httpLog",
                                            L"debugLog",
                                            L"MTLog",
                                            L"speedCheckTimeout",
                                            L"speedCheckTime",
                                            L"resumeInfoPath",
                                            L"transferStatusDelay",
                                            L"retryTransferCount",
                                            L"retryTransferDelay",
                                            L"whiteList",
                                            L"useProxy",
                                            L"disableClientIO",
                                            L"disableServerIO",
                                            L"disableDB",
                                            L"limiteWriteBufferSize",
                                            L"checkAnotherProcess",
                                            L"proxyUserID",
                                            L"proxyPassword",
                                            L"speedCheckSessionInfo",
                                            L"speedCheckSliceInfo"};
    EXPECT_EQ(full, MemberNames(s, false));  // the stale member is gone too

    const std::vector<std::wstring> developerKeys = {L"uploadSliceSize",    L"downloadSliceSize",    L"attachFileSize",
                                                     L"uploadSessionCount", L"downloadSessionCount", L"multiAdapter",
                                                     L"viaTransfer"};
    s.SetDeveloperLog(true);
    const std::vector<std::wstring> widened = MemberNames(s, true);
    ASSERT_EQ(full.size() - 6 + developerKeys.size(), widened.size());
    for (size_t i = 0; i < developerKeys.size(); ++i) {
        EXPECT_EQ(developerKeys[i], widened[6 + i]);  // right after "transferBufferSize"
    }
    for (const wchar_t* never :
         {L"developerLog", L"uploadDiscount", L"downloadDiscount", L"s3Transfer", L"preSignedUrl"}) {
        EXPECT_FALSE(Contains(widened, never));
        EXPECT_FALSE(Contains(MemberNames(s, false), never));
    }
    s.SetDeveloperLog(false);
    for (const std::wstring& key : developerKeys) {
        EXPECT_FALSE(Contains(MemberNames(s, true), key));
    }
}

TEST(Settings, SaveToFileWritesPrivatePrettyJsonThatLoadsBack)
{
    testutil::TempDir dir;
    const std::string path = dir.file("deep/er/property.conf");

    CPropertyDataBase saved;
    saved.SetUserAgent("Agent \xED\x95\x9C");  // non-ASCII survives as UTF-8
    saved.SetCookie("c=2");
    saved.SetProxyPassword("pw");
    saved.SetTransferBuffreSize(5000000000LL);
    saved.SetSocketTimeoutBytes(UINT64_MAX);
    saved.SetRetryTransferDelay(33);
    saved.SetNoProxyDomain("local.example");
    saved.SaveToFile(std::wstring(path.begin(), path.end()));

    const std::string text = testutil::ReadFile(path);
    EXPECT_EQ(0600, testutil::FileMode(path));
    EXPECT_EQ(0700, testutil::FileMode(dir.file("deep")));
    EXPECT_EQ(0u, text.find("{\n    \"transferName\": \"MS\",\n    \"charset\": \"UTF-8\",\n"));
    EXPECT_NE(std::string::npos, text.find("\"userAgent\": \"Agent \xED\x95\x9C\""));
    EXPECT_NE(std::string::npos, text.find("\"socketTimeoutBytes\": 18446744073709551615"));
    EXPECT_NE(std::string::npos, text.find("\"whiteList\": \"local.example\""));
    EXPECT_NE(std::string::npos,
              text.find("\"speedCheckSliceInfo\": [\n        {\n            \"minMBytePerSecond\": 0,"));

    CPropertyDataBase loaded;
    loaded.ClearSpeedCheckData();
    ASSERT_TRUE(loaded.LoadFromFile(path));
    EXPECT_EQ("Agent \xED\x95\x9C", loaded.GetUserAgent());
    EXPECT_EQ("c=2", loaded.GetCookie());
    EXPECT_EQ("pw", loaded.GetProxyPassword());
    EXPECT_EQ(5000000000LL, loaded.GetTransferBufferSize());
    EXPECT_EQ(UINT64_MAX, loaded.GetSocketTimeoutBytes());
    EXPECT_EQ(33, loaded.GetRetryTransferDelay());
    // No-proxy hosts and the top-level tables are not read back.
    EXPECT_TRUE(loaded.GetNoProxyDomain().empty());
    EXPECT_EQ(0, loaded.GetSpeedCheckData().GetSessionCount(0));
    loaded.SetNoProxyDomain("local.example");
    EXPECT_EQ(LogText(saved, true), LogText(loaded, true));

    // An existing, more open file is tightened; a path under a file is left alone.
    testutil::WriteFile(dir.file("open.conf"), "old");
    ::chmod(dir.file("open.conf").c_str(), 0644);
    const std::string open = dir.file("open.conf");
    saved.SaveToFile(std::wstring(open.begin(), open.end()));
    EXPECT_EQ(0600, testutil::FileMode(open));
    EXPECT_NE(std::string::npos, testutil::ReadFile(open).find("\"cookie\": \"c=2\""));
    const std::string blocked = dir.file("open.conf/sub/property.conf");
    saved.SaveToFile(std::wstring(blocked.begin(), blocked.end()));
    EXPECT_EQ(-1, testutil::FileMode(blocked));
}

TEST(Settings, EveryWrittenKeyReadsBackUnderItsOwnName)
{
    // Every key away from its default, the developer keys included: what SaveToFile writes
    // comes back through LoadFromFile, apart from the hosts and tables that are not read.
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("property.conf"), FULL_CONF);
    CPropertyDataBase saved;
    ASSERT_TRUE(saved.LoadFromFile(dir.file("property.conf")));
    const std::string path = dir.file("saved.conf");
    saved.SaveToFile(std::wstring(path.begin(), path.end()));

    CPropertyDataBase loaded;
    loaded.SetDeveloperLog(true);  // never written
    ASSERT_TRUE(loaded.LoadFromFile(path));
    EXPECT_EQ(LogText(saved, true), LogText(loaded, true));
    EXPECT_EQ(saved.GetCookie(), loaded.GetCookie());
    EXPECT_EQ(saved.GetJSessionId(), loaded.GetJSessionId());
    EXPECT_EQ(saved.GetProxyUserId(), loaded.GetProxyUserId());
    EXPECT_EQ(saved.GetProxyPassword(), loaded.GetProxyPassword());
}

TEST(Settings, SocketTimeoutGrowsWithBodySize)
{
    struct Case {
        int perBytes;
        uint64_t bytes;
        uint64_t size;
        int expected;
    };
    const Case cases[] = {
        {10, 1048576, 5242881, 60},                                  // 6 steps: 60 s, not above the floor
        {10, 1048576, 20971520, 200},                                // 20 steps
        {10, 1048576, 20971521, 210},                                // a started step counts
        {10, 1048576, 0, 60},           {0, 1048576, 20971520, 60},  // rule off
        {-5, 1048576, 20971520, 60},    {10, 0, 20971520, 60},
        {1000, 1, UINT64_MAX, INT_MAX},  // saturates instead of wrapping
        {INT_MAX, 1, 2, INT_MAX},
    };
    for (const Case& c : cases) {
        CPropertyDataBase s;
        s.SetSocketTimeoutSecondsPerBytes(c.perBytes);
        s.SetSocketTimeoutBytes(c.bytes);
        EXPECT_EQ(c.expected, s.GetSocketTimeoutSecond(c.size)) << c.size;
        EXPECT_EQ(60, s.GetSocketTimeoutSecond());
    }
}

TEST(Settings, LimitRateIsSharedOutOverSessions)
{
    struct Case {
        int limitRate;
        int sessions;
        int expected;
    };
    const Case cases[] = {
        {1000, 15, 68266},   {0, 15, 0},
        {1000, 1, 1024000},  {1000, 0, 1024000},     // a count below 1 counts as 1
        {1000, -4, 1024000}, {3000000, 1, INT_MAX},  // 64-bit product, clamped
        {-7, 2, -3584},
    };
    for (const Case& c : cases) {
        CPropertyDataBase s;
        s.SetLimitRate(c.limitRate);
        EXPECT_EQ(c.expected, s.LimitRateDivideSessionCount(c.sessions)) << c.limitRate << "/" << c.sessions;
        EXPECT_EQ(c.expected, s.GetCalculatedLimitRate());
    }
}

TEST(Settings, ServerInfoUrlsFromTextOrJsonArray)
{
    struct Case {
        std::vector<std::wstring> inputs;
        std::vector<std::wstring> stored;
    };
    const Case cases[] = {
        {{L"https://b.example/info"}, {L"https://b.example/info"}},
        {{L"[\"https://b.example\", \"\", \"https://a.example\"]"}, {L"https://a.example", L"https://b.example"}},
        {{L"{\"url\": \"https://a.example\"}"}, {}},
        {{L"https://z.example", L""}, {L"", L"https://z.example"}},
        {{L"\"quoted\""}, {L"\"quoted\""}},
        {{L"[1, true, null]"}, {L"1", L"true"}},
        {{L"https://a.example", L"[\"https://a.example\"]"}, {L"https://a.example"}},
    };
    for (const Case& c : cases) {
        CPropertyDataBase s;
        for (const std::wstring& input : c.inputs) {
            s.SetServerInfoUrl(input);
        }
        const std::set<std::wstring> list = s.GetServerInfoUrlList();
        EXPECT_EQ(c.stored, std::vector<std::wstring>(list.begin(), list.end()));
        EXPECT_EQ(c.stored.empty() ? L"" : c.stored.front(), s.GetServerInfoUrl(0));
    }
    CPropertyDataBase s;
    s.SetServerInfoUrl(L"[\"u1\", \"u2\", \"u3\"]");
    EXPECT_EQ(L"u2", s.GetServerInfoUrl(4));
}

TEST(Settings, SetsMapsAndKeyMaterial)
{
    CPropertyDataBase s;
    s.SetNoProxyDomain("");
    s.SetNoProxyDomain("b");
    s.SetNoProxyDomain("a");
    s.SetNoProxyDomain("b");
    EXPECT_EQ((std::set<std::string>{"a", "b"}), s.GetNoProxyDomain());

    s.PushPostData(L"_x", L"1");
    s.PushPostData(L"_x", L"2");
    s.PushMFTExtraData(L"k", L"v");
    EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"_x", L"2"}}), s.GetPostData());
    EXPECT_EQ(1u, s.GetMFTExtraData().size());
    s.ClearPostData();
    s.ClearMFTExtraData();
    EXPECT_TRUE(s.GetPostData().empty() && s.GetMFTExtraData().empty());

    unsigned char key[32];
    unsigned char iv[16];
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<unsigned char>(i + 1);
    }
    std::memcpy(iv, key, sizeof(iv));
    s.SetCryptKey(key);
    s.SetCryptIV(iv);
    EXPECT_EQ(0, std::memcmp(key, s.GetCryptKey(), 32));
    EXPECT_EQ(0, std::memcmp(iv, s.GetCryptIV(), 16));
    s.GetCryptKey()[31] = 0xEE;  // the jobs write through the pointer
    EXPECT_EQ(0xEE, s.GetCryptKey()[31]);

    s.SetDuplicationFile(7);  // taken without a range check
    EXPECT_EQ(7, static_cast<int>(s.GetDuplicationFile()));
}
