// Every call of the agent into the tray, against the stand-in tray: module, `_action`
// first, fields and `_param` members in order, both headers, attempts (1, 5, 50), a fresh
// connection per attempt, the success rule, the result and out-parameters, the tray-call
// lock, port 0 sending nothing, and the check of the tray's certificate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/CorvUtility.h"
#include "tests/scripted/ScriptedServer.h"
#include "tests/support/DispatchFixture.h"
#include "tests/support/TestCerts.h"
#include "tests/support/TrayLibraryTest.h"

using testutil::ScriptedRequest;

namespace {

const char* kAccept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                      "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Row {
    const char* name;
    const char* path;
    const char* action;  // "" for the version query (a GET)
    Pairs fields;        // after `_action`
    bool locks;
    int attempts;        // requests made when every attempt fails
    std::string okBody;  // the stand-in's successful answer
    std::function<std::string(CCorvIotTrayManager&)> call;
    std::string okResult;
    std::string failResult;
};

std::string Bool(bool value) { return value ? "true" : "false"; }
std::string U8(const std::wstring& text) { return WideToUtf8(text); }

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

class TrayCallsTest : public testutil::TrayLibraryTest {
protected:
    void SetUp() override
    {
        TrayLibraryTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(StartTray());
        m_buffer.reset(new unsigned char[1000]);
        for (int i = 0; i < 1000; ++i)
            m_buffer[i] = static_cast<unsigned char>(i * 7);
    }

    std::string Rule(const Row& row, const std::string& answer)
    {
        std::string rule = std::string("{\"path\": \"") + row.path + "\", \"quit\": false, ";
        if (*row.action)
            rule += std::string("\"action\": \"") + row.action + "\", ";
        return rule + answer + "}";
    }
    std::vector<ScriptedRequest> RequestsOf(const Row& row)
    {
        std::vector<ScriptedRequest> out;
        for (auto& r : StandIn().Requests())
            if (r.path == row.path && r.action == row.action)
                out.push_back(r);
        return out;
    }
    void ExpectShape(const Row& row, const ScriptedRequest& r)
    {
        EXPECT_EQ(r.method, *row.action ? "POST" : "GET") << row.name;
        EXPECT_EQ(r.Header("Accept"), kAccept) << row.name;
        EXPECT_EQ(r.Header("Cache-Control"), "no-cache") << row.name;
        EXPECT_EQ(r.Header("Expect"), "") << row.name;
        auto names = r.HeaderNames();
        EXPECT_LT(std::find(names.begin(), names.end(), "Accept"),
                  std::find(names.begin(), names.end(), "Cache-Control"))
            << row.name;
        if (!*row.action) {
            EXPECT_TRUE(r.fields.empty()) << row.name;
            return;
        }
        Pairs expected = {{"_action", row.action}};
        expected.insert(expected.end(), row.fields.begin(), row.fields.end());
        EXPECT_EQ(r.fields, expected) << row.name;
    }
    void RunRow(const Row& row)
    {
        SCOPED_TRACE(row.name);
        StandIn().SetScript("{\"rules\": [" + Rule(row, "\"status\": 500, \"body\": \"down\"") + "]}");
        StandIn().ClearLog();
        EXPECT_EQ(row.call(*Tray()), row.failResult);
        auto failed = RequestsOf(row);
        EXPECT_EQ(failed.size(), static_cast<size_t>(row.attempts));
        // A fresh connection per attempt: a reused one shows the same port as the attempt
        // before it. (Ports of connections that have ended can come again on a busy
        // machine, so all of them need not differ.)
        for (size_t i = 0; i < failed.size(); ++i) {
            ExpectShape(row, failed[i]);
            if (i > 0) {
                EXPECT_NE(failed[i].remotePort, failed[i - 1].remotePort) << "attempt " << i;
            }
        }

        StandIn().SetScript("{\"rules\": [" + Rule(row, "\"body\": " + JsonString(row.okBody)) + "]}");
        StandIn().ClearLog();
        EXPECT_EQ(row.call(*Tray()), row.okResult);
        auto answered = RequestsOf(row);
        ASSERT_EQ(answered.size(), 1u);
        ExpectShape(row, answered[0]);
    }

    std::vector<Row> Rows()
    {
        auto flag = [](std::function<bool(CCorvIotTrayManager&)> f) {
            return [f](CCorvIotTrayManager& t) { return Bool(f(t)); };
        };
        auto text = [](std::function<std::wstring(CCorvIotTrayManager&)> f) {
            return [f](CCorvIotTrayManager& t) { return U8(f(t)); };
        };
        std::shared_ptr<unsigned char[]> buffer = m_buffer;
        return {
            {"proxy list",
             "/command",
             "getProxyUrlList",
             {{"_url", "http://x.example/a b"}},
             true,
             5,
             R"(["p1:8080", "", 8080, null, true, {"a": 1}])",
             [](CCorvIotTrayManager& t) {
                 std::string out;
                 for (const auto& item : t.SendGetProxyUrlList(L"http://x.example/a b"))
                     out += U8(item) + "|";
                 return out;
             },
             "p1:8080|8080|true|",
             ""},
            {"change resource",
             "/command",
             "changeResource",
             {{"_stringTable", "{\"k\":\"v\"}"}},
             true,
             5,
             "",
             flag([](CCorvIotTrayManager& t) { return t.SendChangeResource(L"{\"k\":\"v\"}"); }),
             "true",
             "false"},
            {"create shortcut",
             "/command",
             "createShortCut",
             {{"_url", "http://u"}, {"_shortCutName", "n"}, {"_iconFileName", "i.png"}},
             true,
             5,
             "true",
             flag([](CCorvIotTrayManager& t) { return t.SendCreateShortCut(L"http://u", L"n", L"i.png"); }),
             "true",
             "false"},
            {"open folder",
             "/command",
             "openFolder",
             {{"_folderPath", "/home/u/\xC3\xA9"}},
             true,
             5,
             "true",
             flag([](CCorvIotTrayManager& t) { return t.SendOpenFolder(L"/home/u/\u00e9"); }),
             "true",
             "false"},
            {"execute file",
             "/command",
             "executeFile",
             {{"_filePath", "/f.txt"}},
             true,
             5,
             "no matter",
             flag([](CCorvIotTrayManager& t) { return t.SendExecuteFile(L"/f.txt"); }),
             "true",
             "false"},
            {"temp folder",
             "/command",
             "getTempDirectoryPath",
             {},
             true,
             5,
             "/tmp/tray",
             text([](CCorvIotTrayManager& t) { return t.SendGetTempDirectoryPath(); }),
             "/tmp/tray",
             ""},
            {"daily-backup schedule",
             "/command",
             "getDailyBackupSchedule",
             {},
             true,
             5,
             "[{\"s\":1}]",
             text([](CCorvIotTrayManager& t) { return t.SendGetDailyBackupSchedule(); }),
             "[{\"s\":1}]",
             ""},
            {"set daily-backup schedule",
             "/command",
             "setDailyBackupSchedule",
             {{"_scheduleInfo", "[]"}},
             true,
             5,
             "",
             flag([](CCorvIotTrayManager& t) { return t.SendSetDailyBackupSchedule(); }),
             "true",
             "false"},
            {"send start",
             "/command",
             "transferStart",
             {{"_transferId", "t-1"}},
             true,
             5,
             "",
             flag([](CCorvIotTrayManager& t) { return t.SendTransferStart(L"t-1"); }),
             "true",
             "false"},
            {"send end",
             "/command",
             "transferEnd",
             {{"_transferId", "t-1"}},
             true,
             5,
             "",
             flag([](CCorvIotTrayManager& t) { return t.SendTransferEnd(L"t-1"); }),
             "true",
             "false"},
            {"message count",
             "/command",
             "messageCount",
             {{"_messageCount", "3"}},
             true,
             5,
             "",
             flag([](CCorvIotTrayManager& t) { return t.SendMessageCount(L"3"); }),
             "true",
             "false"},
            {"notification",
             "/command",
             "notification",
             {{"_messageType", ""},
              {"_title", "T"},
              {"_content", "C"},
              {"_userId", "u"},
              {"_url", ""},
              {"_fileCount", "2"},
              {"_totalFileSize", "10"},
              {"_folderPath", ""},
              {"_param", "p"}},
             true,
             5,
             "",
             flag([](CCorvIotTrayManager& t) {
                 return t.SendNotification(L"", L"T", L"C", L"u", L"", L"2", L"10", L"", L"p");
             }),
             "true",
             "false"},
            {"download folder",
             "/command",
             "getDownloadPath",
             {},
             true,
             5,
             "/home/u/Downloads",
             text([](CCorvIotTrayManager& t) { return t.SendGetDownloadPath(); }),
             "/home/u/Downloads",
             ""},
            {"drop zone query",
             "/command",
             "existDropZone",
             {{"_id", "d1"}},
             false,
             1,
             "true",
             flag([](CCorvIotTrayManager& t) { return t.SendExistDropZone(L"d1"); }),
             "true",
             "false"},
            {"drop zone hide",
             "/command",
             "hideDropZone",
             {{"_id", "d1"}},
             true,
             1,
             "",
             flag([](CCorvIotTrayManager& t) { return t.SendHideDropZone(L"d1"); }),
             "true",
             "false"},
            {"terminate",
             "/command",
             "terminate",
             {},
             true,
             5,
             "",
             flag([](CCorvIotTrayManager& t) { return t.SendTerminate(); }),
             "true",
             "false"},
            {"file count",
             "/command",
             "fileCount",
             {{"_folderPath", "/d"}},
             true,
             5,
             "12",
             [](CCorvIotTrayManager& t) { return std::to_string(t.SendGetFileCount(L"/d")); },
             "12",
             "0"},
            {"network drive",
             "/fileHandle",
             "networkDrive",
             {{"_filePath", "/mnt/x"}},
             true,
             5,
             R"({"_networkPath": "//srv/share", "_connectionName": 5})",
             [](CCorvIotTrayManager& t) {
                 std::wstring a = L"a", b = L"b", c = L"c";
                 bool ok = t.SendNetworkDrive(L"/mnt/x", a, b, c);
                 return Bool(ok) + "|" + U8(a) + "|" + U8(b) + "|" + U8(c);
             },
             "true|//srv/share|5|",
             "false|a|b|c"},
            {"version",
             "/version",
             "",
             {},
             true,
             1,
             R"({"value": "2.0.1"})",
             [](CCorvIotTrayManager& t) {
                 std::wstring error = L"x";
                 std::wstring version = t.SendGetVersion(error);
                 return U8(version) + "|" + U8(error);
             },
             "2.0.1|x",
             "|500"},
            {"transfer start",
             "/trayTransferCommand",
             "transferStart",
             {{"_transferType", "12"},
              {"_transferId", "t-1"},
              {"_param", "{\"a\":1}"},
              {"_retryTransfer", "true"},
              {"_retryTransferCount", "3"}},
             false,
             1,
             "",
             flag([](CCorvIotTrayManager& t) { return t.TrayTransferStart(12, "t-1", L"{\"a\":1}", true, 3); }),
             "true",
             "false"},
            {"transfer pause",
             "/trayTransferCommand",
             "transferPause",
             {{"_transferType", "1"}, {"_transferId", "t-2"}},
             false,
             1,
             "",
             flag([](CCorvIotTrayManager& t) { return t.TrayTransferPause(1, "t-2"); }),
             "true",
             "false"},
            {"transfer cancel",
             "/trayTransferCommand",
             "transferCancel",
             {{"_transferType", "6"}, {"_transferId", "t-3"}},
             false,
             1,
             "",
             flag([](CCorvIotTrayManager& t) { return t.TrayTransferCancel(6, "t-3"); }),
             "true",
             "false"},
            {"transfer cancel all",
             "/trayTransferCommand",
             "transferAllCancel",
             {{"_transferType", "6"}},
             false,
             1,
             "",
             flag([](CCorvIotTrayManager& t) { return t.TrayTransferAllCancel(6); }),
             "true",
             "false"},
            {"download state",
             "/trayTransferCommand",
             "downloadState",
             {{"_transferId", "t-4"}},
             false,
             1,
             R"({"webpageTransferState": "2", "transferStateString": "Complete \u00e9"})",
             [](CCorvIotTrayManager& t) {
                 eWebpageTransferState state = WEBPAGE_TRANSFER_NONE;
                 std::string stateText = "preset";
                 bool ok = t.TrayDownloadState("t-4", state, stateText);
                 return Bool(ok) + "|" + std::to_string(state) + "|" + stateText;
             },
             "true|2|Complete \xC3\xA9",
             "false|6|preset"},
            {"upload state",
             "/trayTransferCommand",
             "uploadState",
             {{"_transferId", "t-5"}},
             false,
             1,
             R"({"webpageTransferState": 4})",
             [](CCorvIotTrayManager& t) {
                 eWebpageTransferState state = WEBPAGE_TRANSFER_NONE;
                 std::string stateText = "preset";
                 bool ok = t.TrayUploadState("t-5", state, stateText);
                 return Bool(ok) + "|" + std::to_string(state) + "|" + stateText;
             },
             "true|4|",
             "false|6|preset"},
            {"login id",
             "/command",
             "getLoginId",
             {},
             true,
             5,
             "user-1",
             [](CCorvIotTrayManager& t) {
                 t.SetLoginId(L"before");
                 std::string got = U8(t.SendGetLoginId());
                 return got + "|" + U8(t.GetLoginId());
             },
             "user-1|user-1",
             "|"},
            {"sign-in",
             "/command",
             "setLoginId",
             {{"_loginId", "u2"},
              {"_url", "http://s"},
              {"_dailyBackupUrl", "http://b"},
              {"_messageUrl", "http://m"},
              {"_messageCount", "7"},
              {"_serviceName", "svc"},
              {"_stringTable", "{}"}},
             true,
             5,
             "",
             [](CCorvIotTrayManager& t) {
                 t.SetLoginId(L"before");
                 bool ok = t.SendSetLoginId(L"u2", L"7", L"http://s", L"http://b", L"http://m", L"svc", L"{}");
                 return Bool(ok) + "|" + U8(t.GetLoginId());
             },
             "true|u2",
             "false|before"},
            {"sign-out",
             "/command",
             "logout",
             {{"_logoutId", "u2"}, {"_url", "http://s"}},
             true,
             5,
             "",
             [](CCorvIotTrayManager& t) {
                 t.SetLoginId(L"u2");
                 bool ok = t.SendLogout(L"u2", L"http://s");
                 return Bool(ok) + "|" + U8(t.GetLoginId());
             },
             "true|",
             "false|u2"},
            {"ask resume",
             "/command",
             "openAskResumeDialog",
             {{"_param", "{\"action\":\"openAskResumeDialog\",\"transferId\":\"t-9\",\"filePath\":\"/d/f\","
                         "\"autoFileName\":\"f (1)\",\"fileSize\":18446744073709551615,\"isResumeDownload\":true,"
                         "\"language\":\"en\",\"resource\":\"{}\"}"}},
             true,
             5,
             "",
             flag([](CCorvIotTrayManager& t) {
                 return t.SendOpenAskResumeDialog("t-9", L"/d/f", L"f (1)", UINT64_MAX, true, L"en", L"{}");
             }),
             "true",
             "false"},
            // ---- file handle ----
            {"search file info",
             "/fileHandle",
             "searchFileInfo",
             {{"_param", "{\"action\":\"searchFileInfo\",\"filePath\":\"/d\"}"}},
             true,
             5,
             "not json either",
             text([](CCorvIotTrayManager& t) { return t.SendSearchFileInfo(L"/d"); }),
             "not json either",
             ""},
            {"numbering",
             "/fileHandle",
             "getNumberingFileName",
             {{"_param", "{\"action\":\"getNumberingFileName\",\"filePath\":\"/d\",\"fileName\":\"a.txt\"}"}},
             true,
             5,
             R"({"newFileName": "a (1).txt"})",
             text([](CCorvIotTrayManager& t) { return t.SendNumberingFileName(L"/d", L"a.txt"); }),
             "a (1).txt",
             ""},
            {"file size",
             "/fileHandle",
             "getFileSize",
             {{"_param", "{\"action\":\"getFileSize\",\"filePath\":\"/f\"}"}},
             true,
             5,
             R"({"fileSize": 12345678901})",
             text([](CCorvIotTrayManager& t) { return t.SendFileSize(L"/f"); }),
             "12345678901",
             ""},
            {"rename",
             "/fileHandle",
             "fileRename",
             {{"_param", "{\"action\":\"fileRename\",\"filePath\":\"/a\",\"newFilePath\":\"/b\"}"}},
             true,
             5,
             R"({"value": true})",
             flag([](CCorvIotTrayManager& t) { return t.SendRename(L"/a", L"/b"); }),
             "true",
             "false"},
            {"is empty",
             "/fileHandle",
             "isEmpty",
             {{"_param", "{\"action\":\"isEmpty\",\"filePath\":\"/d\"}"}},
             true,
             5,
             R"({"value": "TRUE"})",
             flag([](CCorvIotTrayManager& t) { return t.SendIsEmpty(L"/d"); }),
             "true",
             "false"},
            {"create folders",
             "/fileHandle",
             "createDirectories",
             {{"_param", "{\"action\":\"createDirectories\",\"filePath\":\"/d/e\"}"}},
             true,
             5,
             R"({"value": 1})",
             flag([](CCorvIotTrayManager& t) { return t.SendCreateDirectories(L"/d/e"); }),
             "true",
             "false"},
            {"is folder",
             "/fileHandle",
             "isDirectory",
             {{"_param", "{\"action\":\"isDirectory\",\"filePath\":\"/d\"}"}},
             true,
             5,
             R"({"value": true})",
             flag([](CCorvIotTrayManager& t) { return t.SendIsDirectory(L"/d"); }),
             "true",
             "false"},
            {"truncate",
             "/fileHandle",
             "fileTruncate",
             {{"_param", "{\"action\":\"fileTruncate\",\"filePath\":\"/f\",\"truncateSize\":77}"}},
             true,
             5,
             R"({"value": true})",
             flag([](CCorvIotTrayManager& t) { return t.SendFileTruncate(L"/f", 77); }),
             "true",
             "false"},
            {"create file",
             "/fileHandle",
             "createFile",
             {{"_param", "{\"action\":\"createFile\",\"filePath\":\"/f\",\"isTrunc\":true}"}},
             true,
             5,
             R"({"value": true})",
             flag([](CCorvIotTrayManager& t) { return t.SendCreateFile(L"/f", true); }),
             "true",
             "false"},
            {"write",
             "/fileHandle",
             "fileWrite",
             {{"_param",
               "{\"action\":\"fileWrite\",\"filePath\":\"/d/f.bin\",\"startOffset\":5,\"bufferLength\":1000}"}},
             true,
             5,
             R"({"value": true, "writeSize": 999})",
             [buffer](CCorvIotTrayManager& t) {
                 int64_t size = 1000;
                 bool ok = t.SendFileWrite(L"/d/f.bin", 5, buffer, size);
                 return Bool(ok) + "|" + std::to_string(size);
             },
             "true|999",
             "false|1000"},
            {"read",
             "/fileHandle",
             "fileRead",
             {{"_param", "{\"action\":\"fileRead\",\"filePath\":\"/f\",\"startOffset\":10,\"endOffset\":19}"}},
             true,
             5,
             std::string("AB\0\xC3\xBF", 5) + "C",
             [](CCorvIotTrayManager& t) {
                 int64_t size = 10;
                 std::shared_ptr<unsigned char[]> bytes = t.SendFileRead(L"/f", 10, size);
                 if (!bytes)
                     return "null|" + std::to_string(size);
                 return std::string(reinterpret_cast<char*>(bytes.get()), static_cast<size_t>(size)) + "|" +
                        std::to_string(size);
             },
             std::string("AB\0\xC3\xBF", 5) + "C|6",
             "null|10"},
            {"exist path",
             "/fileHandle",
             "existFile",
             {{"_param", "{\"action\":\"existFile\",\"filePath\":\"/d\",\"userId\":\"u\",\"password\":\"p\","
                         "\"isOrigin\":false}"}},
             true,
             5,
             R"({"value": true, "freeDiskSpace": 4096})",
             [](CCorvIotTrayManager& t) {
                 uint64_t free = 9;
                 std::wstring error = L"e";
                 bool ok = t.SendExistPath(L"/d", false, free, error, L"u", L"p");
                 return Bool(ok) + "|" + std::to_string(free) + "|" + U8(error);
             },
             "true|4096|e",
             "false|0|e"},
            {"same file",
             "/fileHandle",
             "sameFile",
             {{"_param",
               "{\"action\":\"sameFile\",\"filePath\":\"/f\",\"fileSize\":42,\"userId\":\"\",\"password\":\"\"}"}},
             true,
             5,
             R"({"value": true})",
             flag([](CCorvIotTrayManager& t) { return t.SendSameFile(L"/f", 42, L"", L""); }),
             "true",
             "false"},
            {"file search",
             "/fileHandle",
             "fileSearch",
             {{"_param", "{\"action\":\"fileSearch\",\"uuid\":\"s1\",\"path\":\"/d\",\"pattern\":\"*.txt\","
                         "\"caseInsensitive\":true,\"userId\":\"u\",\"password\":\"p\"}"}},
             false,
             50,
             R"([{"path": "/d/a.txt"}])",
             [](CCorvIotTrayManager& t) {
                 std::wstring result = L"old";
                 bool ok = t.FileSearch(L"s1", L"*.txt", L"/d", true, L"u", L"p", result);
                 return Bool(ok) + "|" + U8(result);
             },
             "true|[{\"path\": \"/d/a.txt\"}]",
             "false|"},
        };
    }

    std::shared_ptr<unsigned char[]> m_buffer;
};

TEST_F(TrayCallsTest, EveryCallAsItsTableSays)
{
    for (const Row& row : Rows())
        RunRow(row);
}

TEST_F(TrayCallsTest, WritesStreamTheBufferWholeEachAttempt)
{
    StandIn().SetScript(R"({"rules": [{"action": "fileWrite", "status": 500}]})");
    int64_t size = 1000;
    EXPECT_FALSE(Tray()->SendFileWrite(L"/d/f \u00e9.bin", 0, m_buffer, size));
    const std::string digest = scripted::Sha256Hex(std::string(reinterpret_cast<char*>(m_buffer.get()), 1000));
    auto writes = StandIn().Requests("fileWrite");
    ASSERT_EQ(writes.size(), 5u);
    for (const auto& w : writes) {
        ASSERT_EQ(w.parts.size(), 3u);
        EXPECT_EQ(w.parts[2].name, "_file");
        EXPECT_EQ(w.parts[2].fileName, "/d/f \xC3\xA9.bin");
        EXPECT_EQ(w.fileLength, 1000);
        EXPECT_EQ(w.fileSha256, digest);
    }
    // Nothing to write: bufferLength 0 and no file part; a missing writeSize gives 0.
    StandIn().ClearLog();
    StandIn().SetScript(R"({"rules": [{"action": "fileWrite", "body": "{\"value\": true}"}]})");
    size = 0;
    EXPECT_TRUE(Tray()->SendFileWrite(L"/d/f", 0, m_buffer, size));
    writes = StandIn().Requests("fileWrite");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].parts.size(), 2u);
    EXPECT_NE(writes[0].Field("_param").find("\"bufferLength\":0"), std::string::npos);
    size = 1000;
    EXPECT_TRUE(Tray()->SendFileWrite(L"/d/f", 0, m_buffer, size));
    EXPECT_EQ(size, 0);
}

TEST_F(TrayCallsTest, ReadsKeepRawBytes)
{
    // Size 0: an empty array without a request.
    int64_t size = 0;
    std::shared_ptr<unsigned char[]> bytes = Tray()->SendFileRead(L"/f", 0, size);
    EXPECT_TRUE(bytes);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(StandIn().Requests("fileRead").empty());
    // A JSON body is the tray's failure answer: five attempts, then null.
    StandIn().SetScript(R"({"rules": [{"action": "fileRead", "body": "{\"value\": false}"}]})");
    size = 4;
    EXPECT_FALSE(Tray()->SendFileRead(L"/f", 0, size));
    EXPECT_EQ(size, 4);
    EXPECT_EQ(StandIn().Requests("fileRead").size(), 5u);
    // An empty body: an array of length 0.
    StandIn().ClearLog();
    StandIn().SetScript(R"({"rules": [{"action": "fileRead", "body": ""}]})");
    bytes = Tray()->SendFileRead(L"/f", 0, size);
    EXPECT_TRUE(bytes);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(StandIn().Requests("fileRead").size(), 1u);
}

TEST_F(TrayCallsTest, AnswerRulesAndEdges)
{
    struct Case {
        const char* rule;
        std::function<std::string()> call;
        const char* result;
        size_t requests;
        const char* action;
    } cases[] = {
        {R"("action": "getProxyUrlList", "body": "{\"a\": 1}")",
         [this] { return std::to_string(Tray()->SendGetProxyUrlList(L"u").size()); }, "0", 1, "getProxyUrlList"},
        {R"("action": "getProxyUrlList", "body": "plain")",
         [this] { return std::to_string(Tray()->SendGetProxyUrlList(L"u").size()); }, "0", 1, "getProxyUrlList"},
        {R"("action": "openFolder", "body": "false")", [this] { return Bool(Tray()->SendOpenFolder(L"/d")); }, "false",
         5, "openFolder"},
        {R"("action": "createShortCut", "body": "true ")",
         [this] { return Bool(Tray()->SendCreateShortCut(L"", L"", L"")); }, "false", 5, "createShortCut"},
        {R"("action": "createShortCut", "body": "True")",
         [this] { return Bool(Tray()->SendCreateShortCut(L"", L"", L"")); }, "false", 5, "createShortCut"},
        {R"("action": "existDropZone", "body": "false")", [this] { return Bool(Tray()->SendExistDropZone(L"d")); },
         "false", 1, "existDropZone"},
        {R"("action": "fileCount", "body": "12x")", [this] { return std::to_string(Tray()->SendGetFileCount(L"/d")); },
         "0", 1, "fileCount"},
        {R"("action": "fileCount", "body": "")", [this] { return std::to_string(Tray()->SendGetFileCount(L"/d")); },
         "0", 1, "fileCount"},
        {R"("action": "getFileSize", "body": "not json")", [this] { return U8(Tray()->SendFileSize(L"/f")); }, "", 1,
         "getFileSize"},
        {R"("action": "networkDrive", "body": "not json")",
         [this] {
             std::wstring a = L"a", b = L"b", c = L"c";
             const bool ok = Tray()->SendNetworkDrive(L"/x", a, b, c);
             return Bool(ok) + U8(a + b + c);
         },
         "falseabc", 1, "networkDrive"},
        {R"("action": "existFile", "body": "{\"value\": false}")",
         [this] {
             uint64_t free = 5;
             std::wstring error = L"e";
             bool ok = Tray()->SendExistPath(L"/d", true, free, error, L"", L"");
             return Bool(ok) + "|" + std::to_string(free) + "|" + U8(error);
         },
         "false|0|", 1, "existFile"},
        {R"("action": "fileSearch", "body": "not json")",
         [this] {
             std::wstring result = L"x";
             const bool found = Tray()->FileSearch(L"s", L"*", L"/", false, L"", L"", result);
             return Bool(found) + U8(result);
         },
         "false", 1, "fileSearch"},
        {R"("action": "getTempDirectoryPath", "body": "")", [this] { return U8(Tray()->SendGetTempDirectoryPath()); },
         "", 1, "getTempDirectoryPath"},
    };
    for (const Case& c : cases) {
        StandIn().SetScript(std::string("{\"rules\": [{") + c.rule + "}]}");
        StandIn().ClearLog();
        EXPECT_EQ(c.call(), c.result) << c.rule;
        EXPECT_EQ(StandIn().Requests(c.action).size(), c.requests) << c.rule;
    }
    // Version failures carry their reason.
    struct VersionCase {
        const char* rule;
        const char* error;
    } versions[] = {{R"("path": "/version", "status": 404)", "404"},
                    {R"("path": "/version", "body": "{\"value\": \"\"}")", "info parsing failed"},
                    {R"("path": "/version", "body": "{}")", "info parsing failed"},
                    {R"("path": "/version", "body": "2.0")", "info parsing failed"}};
    for (const VersionCase& v : versions) {
        StandIn().SetScript(std::string("{\"rules\": [{") + v.rule + "}]}");
        std::wstring error;
        EXPECT_EQ(Tray()->SendGetVersion(error), L"") << v.rule;
        EXPECT_EQ(U8(error), v.error) << v.rule;
    }
    // The temporary folder is cached once answered, also while the port is 0.
    StandIn().SetScript(R"({"rules": [{"action": "getTempDirectoryPath", "body": "/tmp/t"}]})");
    EXPECT_EQ(Tray()->SendGetTempDirectoryPath(), L"/tmp/t");
    StandIn().ClearLog();
    EXPECT_EQ(Tray()->SendGetTempDirectoryPath(), L"/tmp/t");
    const int port = Tray()->GetCorvIotTrayPort();
    Tray()->SetCorvIotTrayPort(0);
    EXPECT_EQ(Tray()->SendGetTempDirectoryPath(), L"/tmp/t");
    EXPECT_TRUE(StandIn().Requests().empty());
    // A closed port: the client's error text.
    Tray()->SetCorvIotTrayPort(1);
    std::wstring error;
    EXPECT_EQ(Tray()->SendGetVersion(error), L"");
    EXPECT_EQ(U8(error), "Couldn't connect to server");
    Tray()->SetCorvIotTrayPort(port);
}

TEST_F(TrayCallsTest, PortZeroSendsNothing)
{
    Tray()->SetCorvIotTrayPort(0);
    // The calls that start the tray find it running and read the port file; with none, 0 stays.
    unlink(Path("trayport").c_str());
    StandIn().ClearLog();
    std::vector<Row> rows = Rows();
    for (const Row& row : rows) {
        if (std::string(row.name) == "temp folder")
            continue;
        std::string result = row.call(*Tray());
        if (std::string(row.name) == "login id")
            EXPECT_EQ(result, "|before") << "a query at port 0 keeps the stored id";
        else if (std::string(row.path) == "/version")
            EXPECT_EQ(result, "|x") << "the error text stays as it was";
        else
            EXPECT_EQ(result, row.failResult) << row.name;
    }
    EXPECT_TRUE(StandIn().Requests().empty());
}

TEST_F(TrayCallsTest, LockingCallsWaitForTheTrayCallLock)
{
    // One locking call holds the lock while the tray takes its time.
    StandIn().SetScript(R"({"rules": [{"action": "openFolder", "delay_ms": 12000, "body": "true"}]})");
    std::atomic<bool> held{false};
    std::thread holder([&] {
        held = true;
        Tray()->SendOpenFolder(L"/slow");
    });
    ASSERT_TRUE(StandIn().WaitForRequests("openFolder", 1));
    Tray()->SetTrayCallLockTimeout(20);
    StandIn().SetScript(R"({"rules": [{"action": "openFolder", "delay_ms": 12000, "body": "true"},
                                       {"quit": false, "body": "{}"}]})");
    for (const Row& row : Rows()) {
        if (std::string(row.path) == "/version" || std::string(row.action) == "openFolder")
            continue;
        StandIn().ClearLog();
        row.call(*Tray());
        const size_t sent = RequestsOf(row).size();
        if (row.locks)
            EXPECT_EQ(sent, 0u) << row.name << " must wait for the lock";
        else
            EXPECT_GE(sent, 1u) << row.name << " runs beside a locking call";
    }
    holder.join();
    Tray()->SetTrayCallLockTimeout(CCorvIotTrayManager::TRAY_CALL_LOCK_TIMEOUT_MS);
}

TEST_F(TrayCallsTest, ALockingCallStartsAfterTheOthersLastAttempt)
{
    StandIn().SetScript(R"({"rules": [{"action": "openFolder", "delay_ms": 200, "status": 500},
                                       {"action": "changeResource", "body": ""}]})");
    std::thread first([&] { Tray()->SendOpenFolder(L"/d"); });
    ASSERT_TRUE(StandIn().WaitForRequests("openFolder", 1));
    EXPECT_TRUE(Tray()->SendChangeResource(L"{}"));
    first.join();
    auto folders = StandIn().Requests("openFolder");
    auto resources = StandIn().Requests("changeResource");
    ASSERT_EQ(folders.size(), 5u);
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_GT(resources[0].seq, folders.back().seq);
}

TEST_F(TrayCallsTest, SignInIsStoredWhileTheTrayPostsIt)
{
    // The tray posts the new id to /response before it answers the sign-in: /response must
    // not wait for the tray-call lock that the sign-in holds (a cycle would hold both until the
    // agent's 30-s call to the tray gave up).
    StandIn().SetScript(R"({"rules": [{"action": "setLoginId",
        "post_before": [[["_action", "loginId"], ["_loginId", "{field:_loginId}-posted"]]]}]})");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Tray()->SendSetLoginId(L"u9", L"0", L"", L"", L"", L"", L"{}"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    // The post landed first, then the sign-in's own answer stored the id.
    EXPECT_EQ(Tray()->GetLoginId(), L"u9");
}

TEST_F(TrayCallsTest, ATrayWithAnotherCertificateGetsNoForm)
{
    testutil::TempDir dir;
    testutil::TestCerts other = testutil::MakeTestCerts(dir.path());
    StandIn().KillAll();
    testutil::StandInTray impostor("/opt/corvane-agent");
    impostor.SetOptions("{\"cert\": \"" + other.serverCert + "\", \"key\": \"" + other.serverKey +
                        "\", \"announce\": false}");
    impostor.ClearLog();
    unlink(Path("trayport").c_str());
    impostor.Launch("/opt/corvane-agent", "38080", "");
    ASSERT_TRUE(impostor.WaitForPortFile());
    const int port = impostor.PortFromFile();
    Tray()->SetCorvIotTrayPort(port);
    EXPECT_FALSE(Tray()->SendOpenFolder(L"/d"));
    EXPECT_TRUE(impostor.Requests().empty());
    Tray()->SetCorvIotTrayPort(0);
    impostor.KillAll();
}

TEST_F(TrayCallsTest, AddressSyncAnswersReachTheTray)
{
    // Every sync answers the message until the tray has had both its calls: a starved call
    // can run out of its time and is then made again with the next answer.
    testutil::DispatchFixture sync(R"({"rules": [
        {"path": "/sync", "json": {"action": "message", "title": "T", "content": "C", "senderID": "s1",
                                   "url": "http://u", "param": "p", "messageCount": 3}}]})");
    Tray()->SetSyncIpHost(Utf8ToWide(sync.Url("/login")));
    ASSERT_TRUE(Tray()->RunSyncIpThread(Utf8ToWide(sync.Url("/sync"))));
    ASSERT_TRUE(StandIn().WaitForRequests("notification", 1));
    ASSERT_TRUE(StandIn().WaitForRequests("messageCount", 1));
    EXPECT_EQ(StandIn().Requests("messageCount")[0].Field("_messageCount"), "3");
    auto notes = StandIn().Requests("notification");
    EXPECT_EQ(notes[0].fields, (testutil::OrderedPairs{{"_action", "notification"},
                                                       {"_messageType", ""},
                                                       {"_title", "T"},
                                                       {"_content", "C"},
                                                       {"_userId", "s1"},
                                                       {"_url", "http://u"},
                                                       {"_fileCount", ""},
                                                       {"_totalFileSize", ""},
                                                       {"_folderPath", ""},
                                                       {"_param", "p"}}));

    // An answer without a count passes "0".
    sync.SetScript(R"({"rules": [{"path": "/sync", "json": {}}]})");
    const auto passedZero = [this]() {
        for (const auto& count : StandIn().Requests("messageCount"))
            if (count.Field("_messageCount") == "0")
                return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!passedZero() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(passedZero());
}

}  // namespace
