// The tray icon object's shared state: sign-in report, transfer ids, message count,
// string table, open dialog ids, daily-backup schedules, remembered folders and the
// desktop hand-offs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <memory>
#include <thread>
#include <vector>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tray/shell/CTrayTaskBarState.h"
#include "tray/shell/CTraySettings.h"

namespace {

struct StateFixture : ::testing::Test {
    testutil::TempDir dir;
    CTrayTaskBarState state;
    void SetUp() override { CTraySettings::Get().Set(Utf8ToWide(dir.path()), Utf8ToWide(dir.file("db")), 1, 0); }
};

TEST_F(StateFixture, SignInReportIsUtf8WhateverTheLocale)
{
    std::setlocale(LC_ALL, "C");
    testutil::RawHttpServer agent;
    agent.SetDefaultResponse(testutil::RawHttpServer::Response(200));
    CTraySettings::Get().Set(L"", L"", agent.Port(), 0);
    state.SetLoginId(L"사용자1");
    EXPECT_EQ(state.GetLoginId(), L"사용자1");
    ASSERT_EQ(agent.Requests().size(), 1u);
    const std::string request = agent.LastRequest();
    EXPECT_EQ(request.find("POST /response HTTP/1.1"), 0u);
    EXPECT_NE(request.find("Accept: image/gif, image/x-xbitmap"), std::string::npos);
    EXPECT_NE(request.find("Cache-Control: no-cache"), std::string::npos);
    EXPECT_LT(request.find("name=\"_action\"\r\n\r\nloginId\r\n"), request.find("name=\"_loginId\""));
    EXPECT_NE(request.find("name=\"_loginId\"\r\n\r\n\xec\x82\xac\xec\x9a\xa9\xec\x9e\x90"
                           "1\r\n"),
              std::string::npos);
}

TEST_F(StateFixture, SignInReportTriesFiveTimesThenKeepsTheId)
{
    testutil::RawHttpServer agent;
    agent.SetDefaultResponse(testutil::RawHttpServer::Response(500));
    CTraySettings::Get().Set(L"", L"", agent.Port(), 0);
    state.SetLoginId(L"");
    EXPECT_EQ(agent.Requests().size(), 5u);
    EXPECT_NE(agent.LastRequest().find("name=\"_loginId\"\r\n\r\n\r\n"), std::string::npos);
    // The exit report to the message URL needs both an id and a URL.
    state.SetMessageUrl(Utf8ToWide(agent.Url("/message")));
    state.SendExitTrayToMessageUrl();
    EXPECT_EQ(agent.Requests().size(), 5u);
}

TEST_F(StateFixture, TransferIdsAndMessageCount)
{
    state.PushTransferId(L"a");
    state.PushTransferId(L"b");
    state.PushTransferId(L"a");
    state.PushTransferId(L"c");
    EXPECT_EQ(state.TransferIdCount(), 3);
    state.EraseTransferId(L"x");
    state.EraseTransferId(L"b");
    EXPECT_EQ(state.TransferIdCount(), 2);
    state.ClearTransferId();
    EXPECT_EQ(state.TransferIdCount(), 0);

    const struct {
        const wchar_t* text;
        int whole;
        int leading;
    } cases[] = {{L"12ab", 0, 12}, {L"-3", -3, -3}, {L"", 0, 0}, {L"  7", 0, 7}, {L"99999999999", 0, 0}, {L"+5", 5, 5}};
    for (const auto& c : cases) {
        state.SetMessageCountText(c.text);
        EXPECT_EQ(state.GetMessageCount(), c.whole) << c.text;
        state.SetMessageCountLeading(c.text);
        EXPECT_EQ(state.GetMessageCount(), c.leading) << c.text;
    }
}

TEST_F(StateFixture, StringTable)
{
    EXPECT_EQ(state.GetStringFromStringTable(L"login"), L"");
    EXPECT_TRUE(state.SetStringTable(L""));
    EXPECT_EQ(state.GetStringFromStringTable(L"logout"), L"Logout");
    EXPECT_EQ(state.GetStringFromStringTable(L"receiver_transfer_start"),
              L"%fileCount개 (%fileSize) 파일 다운로드가 시작되었습니다.");
    EXPECT_EQ(state.GetStringFromStringTable(L"Logout"), L"");
    // Invalid JSON is refused and the previous table stays.
    EXPECT_FALSE(state.SetStringTable(L"{\"login\":"));
    EXPECT_EQ(state.GetStringFromStringTable(L"logout"), L"Logout");
    EXPECT_TRUE(state.SetStringTable(L"{\"login\":5,\"flag\":true}"));
    EXPECT_EQ(state.GetStringFromStringTable(L"login"), L"5");
    EXPECT_EQ(state.GetStringFromStringTable(L"flag"), L"true");
    EXPECT_TRUE(state.SetStringTable(L"[1,2]"));
    EXPECT_EQ(state.GetStringFromStringTable(L"login"), L"");
}

TEST_F(StateFixture, StringTableReadersNeverSeeHalfATable)
{
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&]() {
        while (!stop) {
            const std::wstring text = state.GetStringFromStringTable(L"k");
            if (!text.empty() && text != L"one" && text != L"two")
                ++bad;
        }
    });
    for (int i = 0; i < 2000; ++i)
        state.SetStringTable(i % 2 ? L"{\"k\":\"one\"}" : L"{\"k\":\"two\"}");
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(StateFixture, DialogIdsAndDropZoneWait)
{
    state.PushDialogId(L"d");
    state.PushDialogId(L"d");
    EXPECT_TRUE(state.HaveDialogId(L"d"));
    state.EraseDialogId(L"d");
    EXPECT_TRUE(state.HaveDialogId(L"d"));
    state.ClearDialogIds();
    EXPECT_FALSE(state.HaveDialogId(L"d"));

    // A notice before the wait began is lost, so the notifier repeats until the waiter is back.
    auto started = std::chrono::steady_clock::now();
    std::atomic<bool> woken{false};
    std::thread notifier([&]() {
        while (!woken) {
            state.NotifyDropZone(L"z");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    state.WaitDropZone(L"z", 60000);
    woken = true;
    notifier.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    started = std::chrono::steady_clock::now();
    state.WaitDropZone(L"never", 200);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(190));
}

TEST_F(StateFixture, DailyBackupSchedules)
{
    WDocument first;
    ParseWideJson(first, L"{\"backupId\":\"s1\",\"userId\":\"u\",\"backupPath\":\"/a\"}");
    WDocument second;
    ParseWideJson(second, L"{\"backupId\":\"s1\",\"userId\":\"u\",\"backupPath\":\"/b\"}");
    WDocument other;
    ParseWideJson(other, L"{\"backupId\":\"s2\",\"userId\":\"u\",\"backupPath\":\"/c\"}");
    WValue notObject(5);
    EXPECT_TRUE(state.InsertDailyBackupScheduleInfo(first));
    EXPECT_TRUE(state.InsertDailyBackupScheduleInfo(second));
    EXPECT_TRUE(state.InsertDailyBackupScheduleInfo(other));
    EXPECT_FALSE(state.InsertDailyBackupScheduleInfo(notObject));
    // The same id replaces, another id adds.
    const std::wstring list = state.GetDailyBackupShceduleInfo();
    EXPECT_NE(list.find(L"\"backupPath\":\"/b\""), std::wstring::npos) << list;
    EXPECT_NE(list.find(L"\"backupPath\":\"/c\""), std::wstring::npos) << list;
    EXPECT_EQ(list.find(L"\"backupPath\":\"/a\""), std::wstring::npos) << list;
    state.UpdatelastTransferTime(L"unknown", 5);
    state.ClearDailyBackupScheduleInfo();
    EXPECT_EQ(state.GetDailyBackupShceduleInfo(), L"[]");
}

TEST_F(StateFixture, DailyBackupRunTimeOutlivesAnOlderList)
{
    // Outside UTC: the list's times are local, the run's start is seconds since 1970.
    setenv("TZ", "EST5EDT", 1);
    tzset();
    auto insert = [&](long long last) {
        WDocument schedule;
        ParseWideJson(schedule,
                      L"{\"backupId\":\"s1\",\"userId\":\"u\",\"lastBackupTime\":" + std::to_wstring(last) + L"}");
        EXPECT_TRUE(state.InsertDailyBackupScheduleInfo(schedule));
    };
    auto shown = [&]() {
        const std::wstring list = state.GetDailyBackupShceduleInfo();
        const std::wstring::size_type at = list.find(L"\"lastBackupTime\":");
        return at == std::wstring::npos ? -1 : std::wcstoll(list.c_str() + at + 17, nullptr, 10);
    };
    insert(0);
    state.UpdatelastTransferTime(L"s1", 1700000000);
    EXPECT_EQ(shown(), 1700000000);
    // A list the agent made before the run started does not turn it back; a later one holds.
    state.ClearDailyBackupScheduleInfo();
    insert(0);
    EXPECT_EQ(shown(), 1700000000);
    state.ClearDailyBackupScheduleInfo();
    insert(1699999000);
    EXPECT_EQ(shown(), 1700000000);
    state.ClearDailyBackupScheduleInfo();
    insert(1700000500);
    EXPECT_EQ(shown(), 1700000500);
    unsetenv("TZ");
    tzset();
}

TEST_F(StateFixture, RememberedFolders)
{
    // A home of the test with no user-dirs.dirs: the fallback is its "Downloads", made here.
    const char* const names[] = {"HOME", "XDG_CONFIG_HOME"};
    std::vector<std::unique_ptr<std::string>> saved;
    for (const char* name : names)
        saved.emplace_back(std::getenv(name) ? new std::string(std::getenv(name)) : nullptr);
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.file(".config").c_str(), 1);
    const std::wstring fallback = state.GetLastDownloadPath();
    EXPECT_EQ(fallback, Utf8ToWide(dir.file("Downloads")));
    const std::string folder = dir.file("폴더");
    mkdir(folder.c_str(), 0755);
    // The database folder is made, with its parents, by the first writer.
    state.SetLastDefaultPath(Utf8ToWide(folder));
    EXPECT_EQ(testutil::ReadFile(dir.file("db/DefaultPath.dat")), folder);
    EXPECT_EQ(testutil::FileMode(dir.file("db/DefaultPath.dat")) & 0777, 0644);
    EXPECT_EQ(state.GetLastDefaultPath(), Utf8ToWide(folder));
    EXPECT_TRUE(state.SetLastOpenFolderPath(Utf8ToWide(folder)));
    EXPECT_EQ(state.GetLastOpenFolderPath(), Utf8ToWide(folder));
    // A line end makes it no folder; a removed folder is not used.
    testutil::WriteFile(dir.file("db/DownloadPath.dat"), folder + "\n");
    EXPECT_EQ(state.GetLastDownloadPath(), fallback);
    rmdir(folder.c_str());
    EXPECT_EQ(state.GetLastDefaultPath(), fallback);
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            setenv(names[i], saved[i]->c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

TEST_F(StateFixture, DesktopHandOffs)
{
    const std::string bin = dir.file("bin");
    mkdir(bin.c_str(), 0755);
    testutil::WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|\\n' \"$@\" >> " + dir.file("opened") + "\n");
    chmod((bin + "/xdg-open").c_str(), 0755);
    const std::string path = std::getenv("PATH");
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    EXPECT_FALSE(OpenURL(L"ftp://x"));
    EXPECT_FALSE(OpenURL(L"file:///etc/passwd"));
    EXPECT_FALSE(OpenURL(L"HTTP://x"));
    EXPECT_FALSE(OpenURL(L""));
    EXPECT_TRUE(OpenURL(L"https://a.example/b c"));
    EXPECT_FALSE(OpenFolder(Utf8ToWide(dir.file("missing"))));
    EXPECT_TRUE(OpenFolder(Utf8ToWide(dir.path())));
    for (int i = 0; i < 100 && testutil::ReadFile(dir.file("opened")).find(dir.path() + "|") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testutil::ReadFile(dir.file("opened")), "https://a.example/b c|\n" + dir.path() + "|\n");
    // Without an opener the launch fails and is reported.
    setenv("PATH", dir.file("nothing").c_str(), 1);
    EXPECT_FALSE(OpenFolder(Utf8ToWide(dir.path())));
    EXPECT_FALSE(OpenURL(L"https://a.example/"));
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(state.CreateUrlShortCut(L"u", L"n", L"i"));
    EXPECT_FALSE(state.ExistShortCut(L"u", L"n"));
    const char* tmp = std::getenv("TMPDIR");
    const std::string savedTmp = tmp ? tmp : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(state.GetTempDirectoryPath(), Utf8ToWide(dir.path()));
    if (savedTmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", savedTmp.c_str(), 1);
}

}  // namespace
