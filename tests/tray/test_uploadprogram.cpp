// The tray program's upload jobs as the agent starts them (/trayTransferCommand) and as a
// page polls them: a web-page upload handed back on its last poll, and a daily backup that
// another user's sign-in ends mid-run.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/filesystem.hpp>

#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"

namespace {

using testutil::FixtureServer;
using testutil::RawHttpServer;
using testutil::TempDir;
using testutil::TrayDesktop;
using testutil::TrayOptions;
using testutil::TrayProcess;

// Calls the predicate until it holds, sleeping 50 ms after each miss. Only the sleeps count
// towards the limit: the default 60000 ms means 1200 sleeps, and time spent inside a slow
// predicate comes on top.
template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs = 60000)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One more try after the last sleep, so a condition met during that sleep still counts.
    return predicate();
}

// Cuts one field's value out of a multipart form request. An absent field and an empty one both
// give "". The name must be followed directly by the blank line, so a part with further headers
// after it isn't found.
std::string Field(const std::string& request, const std::string& name)
{
    const std::string head = "name=\"" + name + "\"\r\n\r\n";
    const std::string::size_type at = request.find(head);
    if (at == std::string::npos)
        return "";
    const std::string::size_type start = at + head.size();
    // The value ends where the next boundary begins. With no boundary left, find gives npos and
    // substr stops at the end of the text, so the rest of the request is returned.
    return request.substr(start, request.find("\r\n--", start) - start);
}

// The files below a folder whose names hold a word, in one text.
std::string Logs(const std::string& folder, const std::string& level)
{
    std::string text;
    boost::system::error_code ec;
    // Errors go to ec instead of being thrown: a folder that doesn't exist gives empty text, and
    // an error midway ends the walk with what was read so far.
    for (boost::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().find(level) != std::string::npos)
            text += testutil::ReadFile(it->path().string());
    return text;
}

// Members are destroyed in reverse order, so the tray process object goes before the desktop it
// was given and before both servers. Keep tray declared after them.
struct UploadProgram : ::testing::Test {
    RawHttpServer agent;
    FixtureServer fixture;
    TrayDesktop desktop;
    std::unique_ptr<TrayProcess> tray;
    TempDir src;

    void SetUp() override
    {
        // Set before the tray starts, so its first call to the agent already gets an answer.
        agent.SetDefaultResponse(RawHttpServer::Response(200));
        TrayOptions options;
        options.agentHttpPort = agent.Port();
        tray.reset(new TrayProcess(desktop, options));
        ASSERT_TRUE(tray->Start()) << tray->Output();
        testutil::WriteFile(tray->AgentDirectory() + "/property.conf",
                            "{\"uploadSliceSize\":65536,\"uploadSessionCount\":3,\"transferStatusDelay\":200}");
        SignIn("user1");
    }
    // The ASSERT leaves only this helper. A test that calls it directly runs on after a failed
    // sign-in, though it is marked as failed.
    void SignIn(const std::string& id)
    {
        ASSERT_EQ(tray->Curl("/command", {"_action=setLoginId", "_loginId=" + id, "_serviceName=Svc", "_stringTable="}),
                  "true");
    }
    // Returns the reply body, which both tests expect to be empty; how the job went is seen only
    // through later polls or reports.
    std::string Start(int kind, const std::string& id, const std::string& param)
    {
        return tray->Curl("/trayTransferCommand",
                          {"_action=transferStart", "_transferType=" + std::to_string(kind), "_transferId=" + id,
                           "_retryTransfer=false", "_retryTransferCount=0", "_param=" + param});
    }
    std::string Poll(const std::string& id)
    {
        return tray->Curl("/trayTransferCommand", {"_action=uploadState", "_transferId=" + id});
    }
    std::string Stored(const std::string& relative)
    {
        const std::string path = fixture.StoragePath(relative);
        // The marker keeps a file that was never stored apart from one stored empty, and puts the
        // path into the failure message.
        return boost::filesystem::exists(path) ? testutil::ReadFile(path) : "<missing " + relative + ">";
    }
};

TEST_F(UploadProgram, WebpageUploadArrivesAndTheLastPollHandsItBack)
{
    const std::string data = testutil::PatternBytes(300000, 7);
    testutil::WriteFile(src.file("page.bin"), data);
    ASSERT_TRUE(boost::filesystem::create_directories(src.file("folder/sub")));
    testutil::WriteFile(src.file("folder/sub/x.txt"), "x");
    const std::string param = "{\"transferServer\":\"" + fixture.Url("/upload") +
                              "\",\"savepath\":\"pg\","
                              "\"domain\":\"page.test\",\"files\":[{\"filePath\":\"" +
                              src.file("page.bin") + "\",\"rowID\":\"r1\"},{\"filePath\":\"" + src.file("folder") +
                              "\",\"rowID\":\"r2\"}]}";
    EXPECT_EQ(Start(8, "WPU1", param), "");
    std::string state;
    ASSERT_TRUE(Eventually([&]() {
        // Kept outside the lambda so that a timeout can print the last reply.
        state = Poll("WPU1");
        return state.find("\"webpageTransferState\":2") != std::string::npos;
    })) << state
        << tray->Output();
    // The file states are JSON text held in a string of the outer JSON, hence the backslash before
    // each quote.
    EXPECT_NE(state.find("\\\"transferState\\\":\\\"Complete\\\""), std::string::npos) << state;
    // EXPECT_TRUE on a comparison, since EXPECT_EQ would print 300000 raw bytes on a mismatch.
    EXPECT_TRUE(Stored("pg/page.bin") == data);
    // A listed folder's content goes below the save path.
    EXPECT_EQ(Stored("pg/sub/x.txt"), "x");
    // The page's last poll hands the job back to the agent.
    ASSERT_TRUE(Eventually([&]() {
        Poll("WPU1");
        return !agent.RequestsWith("eraseTransferThread").empty();
    }));
    const std::string erase = agent.RequestsWith("eraseTransferThread")[0];
    EXPECT_EQ(Field(erase, "_transferType"), "8");
    EXPECT_EQ(Field(erase, "_transferId"), "WPU1");
    // Checked only after the erase request has arrived, when the job is already handed back.
    EXPECT_TRUE(agent.RequestsWith("resultError").empty());
}

TEST_F(UploadProgram, AnotherSignInEndsARunningDailyBackup)
{
    testutil::WriteFile(src.file("big.bin"), testutil::PatternBytes(2000000, 8));
    // Slice answers after the first wait until the script is replaced: the backup still runs
    // at the second sign-in.
    fixture.SetScript(R"({"rules":[{"action":"attachFile","from":2,"hold":true}]})");
    RawHttpServer callback;
    callback.SetDefaultResponse(RawHttpServer::Response(200));
    const std::string param = "{\"scheduleId\":\"SCH9\",\"userid\":\"user1\",\"transferServer\":\"" +
                              fixture.Url("/upload") + "\",\"callbackURL\":\"" + callback.Url("/backup") +
                              "\",\"files\":[\"" + src.file("big.bin") + "\"]}";
    EXPECT_EQ(Start(11, "DB9", param), "");
    // Signing in before the first slice request would test a job that isn't uploading yet.
    ASSERT_TRUE(Eventually([&]() { return !fixture.Requests("attachFile").empty(); })) << tray->Output();
    SignIn("user2");
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("resultError").empty(); })) << tray->Output();
    // The report carries the scheduleId from the parameters, not the DB9 the job was started
    // under.
    EXPECT_EQ(Field(agent.RequestsWith("resultError")[0], "_transferId"), "SCH9");
    EXPECT_EQ(Field(agent.RequestsWith("resultError")[0], "_transferType"), "11");
    const std::string errors = Logs(tray->Root() + "/log", "TRANSFERERROR");
    EXPECT_NE(errors.find("Invalid sign-in ID"), std::string::npos) << errors;
    // The run ended well before the upload could finish at this rate (20 s).
    EXPECT_EQ(Logs(fixture.StorageDir(), "big.bin").size(), 0u);
    // Only the start report: no end report for an ended run.
    for (const std::string& request : callback.Requests())
        EXPECT_EQ(Field(request, "_params").find("\"status\":\"end\""), std::string::npos);
}

}  // namespace
