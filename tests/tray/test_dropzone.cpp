// The drop zone: URI-list reading, and the zone of the real tray under Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"
#include "tray/shell/CTimedWait.h"
#include "tray/shell/DropZone.h"

namespace {

// A wake-up before the wait began is kept, and every waiter is woken (the time-out is far
// beyond the test's own limits, so only the wake-up can end these waits).
TEST(TimedWait, WakesEveryWaiterAndKeepsAnEarlyWakeUp)
{
    CTimedWait early(3600000);
    early.NotifyAll();
    early.Wait();

    CTimedWait shared(3600000);
    std::thread first([&]() { shared.Wait(); });
    std::thread second([&]() { shared.Wait(); });
    shared.NotifyAll();
    first.join();
    second.join();
}

using testutil::RawHttpServer;
using testutil::TrayDesktop;
using testutil::TrayOptions;
using testutil::TrayProcess;

TEST(DropData, UriListLines)
{
    using List = std::vector<std::string>;
    EXPECT_EQ(ParseUriList("file:///a/b.txt\r\nfile:///c%20d\r\n"), (List{"/a/b.txt", "/c d"}));
    // The last line needs no line end; LF alone ends a line too.
    EXPECT_EQ(ParseUriList("file:///one\nfile:///two"), (List{"/one", "/two"}));
    EXPECT_EQ(ParseUriList("file://localhost/x\r\n# comment\r\nhttp://host/y\r\nfile://other/z\r\n"), (List{"/x"}));
    EXPECT_EQ(ParseUriList("file://"), List{});
    EXPECT_EQ(ParseUriList(""), List{});
    EXPECT_EQ(ParseUriList("f"), List{});
    // Broken escapes are dropped; a NUL byte never reaches a path.
    EXPECT_EQ(ParseUriList("file:///a%zzb%4gc%e2%82%ac"), (List{"/azzbgc\xe2\x82\xac"}));
    EXPECT_EQ(ParseUriList("file:///a%00b"), List{});
    EXPECT_EQ(ParseUriList(std::string(10000, 'x') + "\r\nfile:///" + std::string(5000, 'y')),
              (List{"/" + std::string(5000, 'y')}));
}

template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs = 60000)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return predicate();
}

// existDropZone waits for the zone to show, at most 3 s: a busy GUI thread can take longer,
// and then the answer is "false" until the zone is up.
bool ZoneShown(TrayProcess& tray, const std::string& id)
{
    return Eventually([&]() { return tray.Curl("/command", {"_action=existDropZone", "_id=" + id}) == "true"; });
}

TEST(DropZoneProgram, ShowHandshakeReplaceAndClose)
{
    RawHttpServer agent;
    agent.SetDefaultResponse(RawHttpServer::Response(200));
    TrayDesktop desktop;
    TrayOptions options;
    options.agentHttpPort = agent.Port();
    TrayProcess tray(desktop, options);
    ASSERT_TRUE(tray.Start()) << tray.Output();
    auto answers = [&]() {
        std::vector<std::string> found;
        for (const std::string& request : agent.Requests())
            if (request.find("name=\"_action\"\r\n\r\nfileinfo\r\n") != std::string::npos)
                found.push_back(request);
        return found;
    };
    const auto background = desktop.Colours(300, 300, 100, 80);
    EXPECT_EQ(tray.Curl("/command", {"_action=showDropZone", "_id=Z1", "_dropId=area", "_x=300", "_y=300", "_width=100",
                                     "_height=80", "_debug=true"}),
              "true");
    EXPECT_TRUE(ZoneShown(tray, "Z1"));
    ASSERT_TRUE(Eventually([&]() { return desktop.Colours(300, 300, 100, 80) != background; })) << tray.Output();
    EXPECT_TRUE(desktop.Screenshot(tray.Root() + "/zone.png", 300, 300, 100, 80));
    // A repeat of the open id shows nothing more.
    EXPECT_EQ(tray.Curl("/command",
                        {"_action=showDropZone", "_id=Z1", "_dropId=area", "_x=0", "_y=0", "_width=10", "_height=10"}),
              "true");
    // A new show answers the earlier request first, once.
    EXPECT_EQ(tray.Curl("/command", {"_action=showDropZone", "_id=Z2", "_dropId=area", "_x=300", "_y=300", "_width=100",
                                     "_height=80"}),
              "true");
    ASSERT_TRUE(Eventually([&]() { return answers().size() == 1; }));
    EXPECT_NE(answers()[0].find("name=\"_id\"\r\n\r\nZ1\r\n"), std::string::npos);
    EXPECT_NE(answers()[0].find("name=\"_fileinfo\"\r\n\r\n{\"value\":[]}\r\n"), std::string::npos);
    EXPECT_TRUE(ZoneShown(tray, "Z2"));
    EXPECT_EQ(tray.Curl("/command", {"_action=existDropZone", "_id=Z1"}), "false");
    // Hidden by id: no answer; then the id is no longer open.
    EXPECT_EQ(tray.Curl("/command", {"_action=hideDropZone", "_id=Z2"}), "true");
    ASSERT_TRUE(Eventually([&]() { return tray.Curl("/command", {"_action=hideDropZone", "_id=Z2"}) == "true"; }));
    // Terminate answers a shown zone with the empty list.
    EXPECT_EQ(tray.Curl("/command", {"_action=showDropZone", "_id=Z3", "_dropId=area", "_x=300", "_y=300", "_width=100",
                                     "_height=80"}),
              "true");
    EXPECT_TRUE(ZoneShown(tray, "Z3"));
    EXPECT_EQ(tray.Curl("/command", {"_action=terminate"}), "");
    ASSERT_NE(tray.WaitExit(15000), -1);
    ASSERT_EQ(answers().size(), 2u);
    EXPECT_NE(answers()[1].find("name=\"_id\"\r\n\r\nZ3\r\n"), std::string::npos);
}

TEST(DropZoneProgram, RealDropAnswersTheEntries)
{
    RawHttpServer agent;
    agent.SetDefaultResponse(RawHttpServer::Response(200));
    TrayDesktop desktop;
    TrayOptions options;
    options.agentHttpPort = agent.Port();
    TrayProcess tray(desktop, options);
    ASSERT_TRUE(tray.Start()) << tray.Output();
    testutil::TempDir files;
    testutil::Shell("mkdir -p " + files.file("dir/empty") + " && printf abc > " + files.file("dir/a.txt") +
                    " && printf z > " + testutil::ShellQuote(files.file("one two.txt")));
    const std::string source = testutil::SourceDir() + "/tests/support/dragsource.py";
    desktop.Run("/usr/bin/python3 " + source + " 20 400 'file://" + files.file("one%20two.txt") + "' 'file://" +
                files.file("dir") + "' >/dev/null 2>&1 & echo $! > " + files.file("source.pid"));
    ASSERT_TRUE(Eventually([&]() { return !desktop.WindowGeometry("dragsource").empty(); }));
    EXPECT_EQ(tray.Curl("/command", {"_action=showDropZone", "_id=D1", "_dropId=page-area", "_x=300", "_y=300",
                                     "_width=150", "_height=100", "_addEmptyDirectory=true"}),
              "true");
    EXPECT_TRUE(ZoneShown(tray, "D1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    desktop.Run("xdotool mousemove 50 420 mousedown 1; sleep 0.2; xdotool mousemove 60 430; sleep 0.2; "
                "xdotool mousemove 200 360; sleep 0.2; xdotool mousemove 360 340; sleep 0.3; "
                "xdotool mousemove 370 350; sleep 0.3; xdotool mouseup 1");
    auto answers = [&]() {
        std::vector<std::string> found;
        for (const std::string& request : agent.Requests())
            if (request.find("name=\"_action\"\r\n\r\nfileinfo\r\n") != std::string::npos)
                found.push_back(request);
        return found;
    };
    ASSERT_TRUE(Eventually([&]() { return answers().size() == 1; })) << tray.Output();
    const std::string answer = answers()[0];
    EXPECT_NE(answer.find("name=\"_id\"\r\n\r\nD1\r\n"), std::string::npos);
    EXPECT_NE(answer.find("{\"basePath\":\"" + files.path() + "\",\"filePath\":\"" + files.file("one two.txt") +
                          "\",\"fileSize\":1,"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("\"rootName\":\"\",\"dropId\":\"page-area\",\"isFile\":true}"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"filePath\":\"" + files.file("dir/a.txt") + "\",\"fileSize\":3,"), std::string::npos);
    EXPECT_NE(answer.find("\"filePath\":\"" + files.file("dir/empty") +
                          "\",\"fileSize\":0,\"rootName\":\"dir\",\"dropId\":\"page-area\",\"isFile\":false}"),
              std::string::npos)
        << answer;
    // The zone is closed and its id forgotten; nothing more is sent.
    EXPECT_EQ(tray.Curl("/command", {"_action=hideDropZone", "_id=D1"}), "true");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(answers().size(), 1u);
    testutil::Shell("kill $(cat " + files.file("source.pid") + ") 2>/dev/null");
}

}  // namespace
