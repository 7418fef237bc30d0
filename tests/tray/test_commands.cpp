// The tray's /command, /webpage and /trayTransferCommand modules, driven over the real
// program's servers; notification texts and clicks through the recording server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"

namespace {

using testutil::RawHttpServer;
using testutil::TrayDesktop;
using testutil::TrayOptions;
using testutil::TrayProcess;

// Shared by the two answers below, which are compared whole, so the order of the headers counts.
// It must stay above them: objects at namespace scope are initialized in the order of their
// definition.
const std::string CORS =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\n";
const std::string FAILURE =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n" + CORS + "Content-Length: 0\r\n\r\n";
const std::string OK_EMPTY = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + CORS + "Content-Length: 0\r\n\r\n";

// Tries every 50 ms, 1200 times by default, and once more at the end so that a change during the
// last sleep still counts. Only the sleeps are added up, so a slow predicate makes the real wait
// longer than timeoutMs. The predicate is called repeatedly and should only look, not change
// anything.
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

// The tests talk to a real tray process from three sides: commands through curl, the agent's side
// through a recording HTTP server, and notifications through the desktop. The tray is declared
// last and so goes first, while the two it talks to still exist.
struct TrayFixture : ::testing::Test {
    RawHttpServer agent;
    TrayDesktop desktop;
    std::unique_ptr<TrayProcess> tray;

    void SetUp() override
    {
        // Set before the tray starts, so whatever it posts to the agent gets a 200.
        agent.SetDefaultResponse(RawHttpServer::Response(200));
        TrayOptions options;
        // Points the tray at the recording server, which is what makes RequestsWith() see its
        // posts.
        options.agentHttpPort = agent.Port();
        tray.reset(new TrayProcess(desktop, options));
        ASSERT_TRUE(tray->Start()) << tray->Output();
    }
    // Without -i curl gives the body alone, so the tests compare bare values such as "true".
    std::string Command(const std::vector<std::string>& fields, const std::string& path = "/command")
    {
        return tray->Curl(path, fields);
    }
    // The tray's download folder, as the download-path picker remembers it.
    void SetDownloadFolder(const std::string& folder)
    {
        testutil::WriteFile(tray->DatabaseDirectory() + "/DownloadPath.dat", folder);
    }
    // Searches the raw request, so the needle can be a request line or a form field with its line
    // breaks. It returns copies of what has arrived so far; a caller that expects a later request
    // has to poll.
    std::vector<std::string> RequestsWith(const std::string& needle)
    {
        std::vector<std::string> found;
        for (const std::string& request : agent.Requests())
            if (request.find(needle) != std::string::npos)
                found.push_back(request);
        return found;
    }
};

TEST_F(TrayFixture, TransferCommandAnswers)
{
    // The answers are compared with status line and headers, hence -i: a success and a failure
    // both have an empty body here.
    auto transfer = [this](const std::vector<std::string>& fields) {
        return tray->Curl("/trayTransferCommand", fields, true, "-i");
    };
    // A kind with a job starts it (this restore then ends for want of files); a kind
    // without one fails.
    EXPECT_EQ(
        transfer({"_action=transferStart", "_transferType=12", "_transferId=t", "_param={}", "_retryTransferCount=0"}),
        OK_EMPTY);
    EXPECT_EQ(
        transfer({"_action=transferStart", "_transferType=3", "_transferId=t", "_param={}", "_retryTransferCount=0"}),
        FAILURE);
    // A kind that is not a number fails like one without a job.
    EXPECT_EQ(transfer({"_action=transferStart", "_transferType=x", "_transferId=t", "_param={}"}), FAILURE);
    // Pausing or cancelling an unknown transfer fails, whereas asking for its state, just below,
    // succeeds with an empty body.
    EXPECT_EQ(transfer({"_action=transferPause", "_transferType=1", "_transferId=none"}), FAILURE);
    EXPECT_EQ(transfer({"_action=transferCancel", "_transferType=9", "_transferId=none"}), FAILURE);
    EXPECT_EQ(transfer({"_action=downloadState", "_transferId=none"}), OK_EMPTY);
    EXPECT_EQ(transfer({"_action=uploadState", "_transferId=none"}), OK_EMPTY);
    // Having nothing to cancel is a success; only a kind that cannot be read is a failure.
    EXPECT_EQ(transfer({"_action=transferAllCancel", "_transferType=5"}), OK_EMPTY);
    EXPECT_EQ(transfer({"_action=transferAllCancel", "_transferType=abc"}), FAILURE);
    // Action names are matched by case here as well, and a request without any field fails the
    // same way.
    EXPECT_EQ(transfer({"_action=TransferStart"}), FAILURE);
    EXPECT_EQ(transfer({}), FAILURE);
}

TEST_F(TrayFixture, UiCommandsAndTheirAnswers)
{
    // Both URIs reach the same table; unknown actions (names match case and all) answer an
    // empty body.
    EXPECT_EQ(tray->Curl("/webpage", {"_action=Terminate"}, false, "-i"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
    // "Terminate" with a capital is not the action "terminate", so the tray must have survived it.
    EXPECT_TRUE(tray->Running());
    // The whole text has to be a number: "12ab" is refused although it starts with one, while -3
    // on the next line is accepted.
    EXPECT_EQ(Command({"_action=messageCount", "_messageCount=12ab"}), "false");
    EXPECT_EQ(Command({"_action=messageCount", "_messageCount=-3"}, "/webpage"), "true");
    // A fraction, an empty text, a trailing letter, a word, and a number beyond 2147483647, the
    // largest a 32-bit int holds. Each must be refused rather than cut short or wrapped into some
    // other width.
    for (const char* bad : {"10.5", "", "1x", "wide", "99999999999"})
        EXPECT_EQ(Command({"_action=showDropZone", "_id=d", "_x=1", "_y=1", "_width=" + std::string(bad), "_height=1"}),
                  "false")
            << bad;
    // Hiding a zone that was never shown counts as done.
    EXPECT_EQ(Command({"_action=hideDropZone", "_id=nothing"}), "true");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Command({"_action=existDropZone", "_id=never"}), "false");
    // A zone that is not there is answered "false" only after nearly three seconds, so a caller
    // needs a longer timeout than that. The steady clock keeps a change of the system time from
    // upsetting the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    EXPECT_EQ(Command({"_action=createShortCut", "_url=u"}), "true");
    EXPECT_EQ(Command({"_action=getProxyUrlList", "_url=http://x/"}), "");
    EXPECT_EQ(Command({"_action=openAskResumeDialog", "_param={}"}), "true");
    // The answer is "true" even for a parameter that is not JSON, so it says nothing about whether
    // the text could be read.
    EXPECT_EQ(Command({"_action=openAskResumeDialog", "_param=not json"}), "true");
    EXPECT_EQ(Command({"_action=getTempDirectoryPath"}), "/tmp");

    // Files and folders.
    const std::string folder = tray->Root() + "/tree";
    // One file on each of three levels. The count of 3 shows that subfolders are searched and that
    // the folders a and b themselves are not counted; a path that is a file or does not exist
    // counts 0.
    testutil::Shell("mkdir -p " + folder + "/a/b && touch " + folder + "/1 " + folder + "/a/2 " + folder + "/a/b/3");
    EXPECT_EQ(Command({"_action=fileCount", "_folderPath=" + folder}), "3");
    EXPECT_EQ(Command({"_action=fileCount", "_folderPath=" + folder + "/1"}), "0");
    EXPECT_EQ(Command({"_action=fileCount", "_folderPath=" + folder + "/missing"}), "0");
    EXPECT_EQ(Command({"_action=openFolder", "_folderPath=" + folder + "/missing"}), "false");
    EXPECT_EQ(Command({"_action=openFolder", "_folderPath=" + folder + "/a"}), "true");
    // The opener runs apart from the answer, so its record is polled for. A size of exactly 1 also
    // shows that the missing folder above was not opened.
    ASSERT_TRUE(Eventually([&]() { return tray->OpenedWithXdgOpen().size() == 1; }));
    EXPECT_EQ(tray->OpenedWithXdgOpen()[0], folder + "/a");
    // executeFile goes through the default application (here the recording xdg-open),
    // never the file itself.
    const std::string script = folder + "/run.sh";
    // Run directly, the script would leave the file "ran" behind, which makes a run visible.
    testutil::WriteFile(script, "#!/bin/sh\ntouch " + folder + "/ran\n");
    // Executable on purpose: otherwise a missing "ran" could just mean that the script was not
    // allowed to run.
    chmod(script.c_str(), 0755);
    EXPECT_EQ(Command({"_action=executeFile", "_filePath=" + script}), "");
    // FileMode gives -1 for a path that does not exist.
    EXPECT_EQ(testutil::FileMode(folder + "/ran"), -1);
    ASSERT_TRUE(Eventually([&]() { return tray->OpenedWithXdgOpen().size() == 2; }));
    EXPECT_NE(tray->OpenedWithXdgOpen()[1].find("run.sh"), std::string::npos);
    // With none stored and none the desktop defines (no user-dirs.dirs), the download folder
    // is "Downloads" in the home folder, made when missing; never the home folder itself.
    const std::string downloads = tray->Home() + "/Downloads";
    // A user-dirs.dirs in this home would decide the folder and bypass the default tested here.
    ASSERT_EQ(testutil::FileMode(tray->Home() + "/.config/user-dirs.dirs"), -1);
    // A plain file of that name keeps the folder from being made. The answer is then empty, not
    // some other folder, and the error log names the path.
    testutil::WriteFile(downloads, "a file in the way");
    EXPECT_EQ(Command({"_action=getDownloadPath"}), "");
    EXPECT_NE(testutil::ShellOutput("cat " + tray->Root() + "/log/CORVANE/*ERROR* 2>/dev/null").find(downloads),
              std::string::npos);
    // With the file gone the next request succeeds, so the earlier failure is not remembered.
    ASSERT_EQ(unlink(downloads.c_str()), 0);
    EXPECT_EQ(Command({"_action=getDownloadPath"}), downloads);
    struct stat made;
    ASSERT_EQ(stat(downloads.c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    // 0777 before the umask, which the tray has from this process.
    const mode_t mask = umask(0);
    umask(mask);
    // With a mask of 022, for example, the folder must have mode 0755.
    EXPECT_EQ(made.st_mode & 07777, 0777 & ~mask);
    // A folder the desktop defines is used, unless it is the home folder itself (how
    // xdg-user-dirs leaves one out). The desktop's file is read once: a start per row.
    const struct {
        const char* line;
        std::string folder;
    } desktops[] = {{"XDG_DOWNLOAD_DIR=\"$HOME/\"", downloads},
                    {"XDG_DOWNLOAD_DIR=\"$HOME/Mine\"", tray->Home() + "/Mine"}};
    for (const auto& desktop : desktops) {
        SCOPED_TRACE(desktop.line);
        testutil::Shell("mkdir -p " + tray->Home() + "/.config");
        testutil::WriteFile(tray->Home() + "/.config/user-dirs.dirs", std::string(desktop.line) + "\n");
        // The old process must be gone before Start, or the next answer could come from the tray
        // that has read the earlier file or none.
        tray->Terminate();
        ASSERT_NE(tray->WaitExit(testutil::TRAY_START_WAIT_MS), -1);
        ASSERT_TRUE(tray->Start()) << tray->Output();
        EXPECT_EQ(Command({"_action=getDownloadPath"}), desktop.folder);
    }
}

TEST_F(TrayFixture, SignInNotificationsAndSchedules)
{
    // A message count that is no number and an empty string table do not stop the sign-in.
    EXPECT_EQ(Command({"_action=setLoginId", "_loginId=me", "_url=http://vek/", "_messageCount=x", "_stringTable="}),
              "true");
    // The count is awaited before the next command throughout this test, so that the fixed indices
    // below refer to the notification meant.
    ASSERT_TRUE(Eventually([&]() { return desktop.Notifications().size() == 1; }));
    // Another URL for the same id: a notification again.
    EXPECT_EQ(Command({"_action=setLoginId", "_loginId=me", "_url=http://vek2/", "_stringTable="}), "true");
    ASSERT_TRUE(Eventually([&]() { return desktop.Notifications().size() == 2; }));

    // Texts from the table with the placeholders filled in.
    EXPECT_EQ(Command({"_action=notification", "_userId=kim", "_messageType=receiver_transfer_start", "_fileCount=3",
                       "_totalFileSize=1536"}),
              "true");
    ASSERT_TRUE(Eventually([&]() { return desktop.Notifications().size() == 3; }));
    EXPECT_NE(desktop.Notifications()[2].find("\"summary\": \"kim->Me\", \"body\": \"3개 (1.50KB) 파일"),
              std::string::npos)
        << desktop.Notifications()[2];
    EXPECT_EQ(Command({"_action=notification", "_userId=kim", "_messageType=sender_transfer_start"}), "true");
    // An unknown type takes title and text from the request. The ";type=text/x" must arrive as
    // part of the text, not be taken for a content type on the way.
    EXPECT_EQ(
        Command({"_action=notification", "_userId=kim", "_title=T", "_messageType=unknown", "_content=C;type=text/x"}),
        "true");
    // An empty size is treated as 0 and shown as 0.00KB; the notification is still sent.
    EXPECT_EQ(Command({"_action=notification", "_userId=kim", "_messageType=receiver_transfer_start", "_fileCount=1",
                       "_totalFileSize="}),
              "true");
    // Three commands on top of the three notifications before them, so the new ones are at indices
    // 3 to 5.
    ASSERT_TRUE(Eventually([&]() { return desktop.Notifications().size() == 6; }));
    const auto notes = desktop.Notifications();
    EXPECT_NE(notes[3].find("\"summary\": \"Me->kim\""), std::string::npos) << notes[3];
    EXPECT_NE(notes[4].find("\"summary\": \"T\", \"body\": \"C;type=text/x\""), std::string::npos) << notes[4];
    EXPECT_NE(notes[5].find("(0.00KB)"), std::string::npos) << notes[5];

    // The string table: empty and invalid texts change nothing.
    EXPECT_EQ(Command({"_action=changeResource", "_stringTable="}), "false");
    EXPECT_EQ(Command({"_action=changeResource", "_stringTable={\"x\":"}), "false");
    EXPECT_EQ(Command({"_action=notification", "_messageType=logout"}), "true");
    ASSERT_TRUE(Eventually([&]() { return desktop.Notifications().size() == 7; }));
    // The text still comes from the table in use before the two refused changes.
    EXPECT_NE(desktop.Notifications()[6].find("\"body\": \"Logout\""), std::string::npos);

    // Daily-backup schedules of the signed-in user only.
    const std::string mine = "{\"schedule-id\":\"s1\",\"userId\":\"me\",\"backupPath\":\"/b\"}";
    const std::string theirs = "{\"schedule-id\":\"s2\",\"userId\":\"other\",\"backupPath\":\"/c\"}";
    // A list with someone else's entry is accepted, but only the signed-in user's part is kept.
    // The first schedule is sent twice; the checks below hold whether it is kept once or twice.
    EXPECT_EQ(Command({"_action=setDailyBackupSchedule", "_scheduleInfo=[" + mine + "," + theirs + "," + mine + "]"}),
              "true");
    const std::string list = Command({"_action=getDailyBackupSchedule"});
    EXPECT_NE(list.find("\"backupPath\":\"/b\""), std::string::npos) << list;
    EXPECT_EQ(list.find("\"backupPath\":\"/c\""), std::string::npos) << list;
    // Text that cannot be read leaves the stored list as it was, which the comparison with the
    // earlier answer shows.
    EXPECT_EQ(Command({"_action=setDailyBackupSchedule", "_scheduleInfo=[not json"}), "false");
    EXPECT_EQ(Command({"_action=getDailyBackupSchedule"}), list);
    // Unlike broken text, a readable list without an entry of the signed-in user does replace the
    // stored one: the answer is "false", yet the list is empty afterwards.
    EXPECT_EQ(Command({"_action=setDailyBackupSchedule", "_scheduleInfo=[" + theirs + "]"}), "false");
    EXPECT_EQ(Command({"_action=getDailyBackupSchedule"}), "[]");
    // A single object without the array brackets is accepted too. It also puts back a schedule, so
    // that the sign-out below has something to clear.
    EXPECT_EQ(Command({"_action=setDailyBackupSchedule", "_scheduleInfo=" + mine}), "true");

    // Sign-out of another id changes nothing; of the signed-in one empties the schedules.
    EXPECT_EQ(Command({"_action=logout", "_logoutId=other"}), "true");
    EXPECT_EQ(Command({"_action=getLoginId"}), "me");
    EXPECT_EQ(Command({"_action=logout", "_logoutId=me", "_url=http://vek/"}), "true");
    EXPECT_EQ(Command({"_action=getLoginId"}), "");
    EXPECT_EQ(Command({"_action=getDailyBackupSchedule"}), "[]");
    // The needle is a _loginId field with an empty value: a blank line ends the field's headers
    // and the next line break follows directly. Exactly one such post means that the agent heard
    // of the real sign-out and not of the one for "other".
    EXPECT_EQ(RequestsWith("name=\"_loginId\"\r\n\r\n\r\n").size(), 1u);
}

TEST_F(TrayFixture, NotificationClickPostsOpensAndIsReleased)
{
    const std::string folder = tray->Root() + "/received";
    testutil::Shell("mkdir -p " + folder);
    // A click opens a folder only at or below the download folder, so the one named in the
    // notification is made that folder.
    SetDownloadFolder(folder);
    const std::string param = "{\"action\":\"sendDownload\",\"receiverID\":\"me\",\"transferId\":\"T9\"}";
    // The space in the URL checks that it reaches the opener as one argument, unchanged.
    EXPECT_EQ(Command({"_action=notification", "_title=t", "_content=c", "_url=https://page.example/a b",
                       "_folderPath=" + folder, "_param=" + param}),
              "true");
    ASSERT_TRUE(Eventually([&]() { return desktop.Notifications().size() == 1; }));
    const std::string first = desktop.Notifications()[0];
    // Actions come in pairs of id and label. "default" is the click on the body and "5000" the
    // button, and both ids are used below.
    EXPECT_NE(first.find("\"actions\": [\"default\", \"Open\", \"5000\", \"Open\"]"), std::string::npos) << first;
    // A click on the body: the desktop sends "default".
    desktop.ClickNotification(1, "default");
    ASSERT_TRUE(Eventually([&]() { return tray->OpenedWithXdgOpen().size() == 2; })) << first;
    // No polling is needed: a click posts before it opens, and both opens have been seen.
    const auto sends = RequestsWith("POST /send HTTP/1.1");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_NE(sends[0].find("name=\"_action\"\r\n\r\nsendDownload\r\n"), std::string::npos);
    // The parameter is passed on to the agent exactly as the notification got it.
    EXPECT_NE(sends[0].find("name=\"_param\"\r\n\r\n" + param + "\r\n"), std::string::npos);
    EXPECT_EQ(tray->OpenedWithXdgOpen()[0], "https://page.example/a b");
    EXPECT_EQ(tray->OpenedWithXdgOpen()[1], folder);

    // "send" posts only to this agent's own /send.
    const std::string foreign = "{\"action\":\"send\",\"agent_url\":\"http://203.0.113.9/send\"}";
    // The port is that of the recording server, which this tray knows as its agent, so this
    // address is the one that may be posted to.
    const std::string own =
        "{\"action\":\"send\",\"agent_url\":\"http://127.0.0.1:" + std::to_string(agent.Port()) + "/send\"}";
    EXPECT_EQ(Command({"_action=notification", "_title=t", "_content=c", "_param=" + foreign}), "true");
    EXPECT_EQ(Command({"_action=notification", "_title=t", "_content=c", "_param=" + own}), "true");
    ASSERT_TRUE(Eventually([&]() { return desktop.Notifications().size() == 3; }));
    // The button runs the same actions.
    desktop.ClickNotification(2, "5000");
    desktop.ClickNotification(3, "5000");
    // Two in all: the post of the first click and the one for the agent's own address.
    ASSERT_TRUE(Eventually([&]() { return RequestsWith("POST /send HTTP/1.1").size() == 2; }));
    // A count that has just reached two could still grow, so it is taken again after a pause in
    // which a late extra post would arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(RequestsWith("POST /send HTTP/1.1").size(), 2u);
    // The refused address must appear in the error log, which shows that the click was handled and
    // turned down, not lost.
    EXPECT_NE(testutil::ShellOutput("cat " + tray->Root() + "/log/CORVANE/*ERROR* 2>/dev/null").find("203.0.113.9"),
              std::string::npos);
    // Still serving after the clicks released their notifications.
    EXPECT_EQ(Command({"_action=getLoginId"}), "");
}

TEST_F(TrayFixture, NotificationClickOpensOnlyTheDownloadFolder)
{
    const std::string downloads = tray->Root() + "/downloads";
    const std::string outside = tray->Root() + "/outside";
    // The link lies inside the download folder but leads out of it.
    testutil::Shell("mkdir -p " + downloads + "/sub " + outside + " && ln -s " + outside + " " + downloads + "/link");
    SetDownloadFolder(downloads);
    // Another machine may have named the folder; the click's post goes out all the same.
    const std::string param = "{\"action\":\"sendDownload\",\"receiverID\":\"me\",\"transferId\":\"T1\"}";
    // Only the first and the last may be opened: a subfolder and the download folder itself. The
    // others lead elsewhere directly, through "..", through the link, by a relative name, or to
    // the home folder.
    const std::vector<std::string> folders = {
        downloads + "/sub", outside,  downloads + "/../outside", downloads + "/link", "outside",
        tray->Home(),       downloads};
    for (const std::string& folder : folders)
        EXPECT_EQ(
            Command({"_action=notification", "_title=t", "_content=c", "_folderPath=" + folder, "_param=" + param}),
            "true");
    ASSERT_TRUE(Eventually([&]() { return desktop.Notifications().size() == folders.size(); }));
    // The ids start at 1 and follow the order of the commands, so id 1 is the first folder in the
    // list.
    for (size_t id = 1; id <= folders.size(); ++id)
        desktop.ClickNotification(static_cast<int>(id), "default");
    // Clicks are handled in order, each posting before it opens or refuses: once the last
    // has posted, every earlier one has been decided, and each refusal is logged.
    ASSERT_TRUE(Eventually([&]() { return RequestsWith("POST /send HTTP/1.1").size() == folders.size(); }));
    const std::string errors = testutil::ShellOutput("cat " + tray->Root() + "/log/CORVANE/*ERROR* 2>/dev/null");
    size_t refused = 0;
    // Counts each occurrence by searching on from one past the last hit, until find() returns
    // npos.
    for (size_t at = errors.find("not opened"); at != std::string::npos; at = errors.find("not opened", at + 1))
        ++refused;
    // Seven folders less the two allowed leave five refusals.
    EXPECT_EQ(refused, folders.size() - 2) << errors;
    EXPECT_NE(errors.find(outside), std::string::npos);
    // Openers are not waited for, so the two that run may record in either order.
    ASSERT_TRUE(Eventually([&]() { return tray->OpenedWithXdgOpen().size() >= 2; }));
    auto opened = tray->OpenedWithXdgOpen();
    // Sorted, the order of arrival no longer matters; the download folder comes first, being the
    // beginning of its subfolder's path.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{downloads, downloads + "/sub"}));
}

}  // namespace
