// Who may call the tray program: the agent that started it (its per-start secret, no
// Origin), a page of corvaneas.conf's "pageOrigins" for /webpage, and only through a Host
// that names the loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/core/CConnectionAdmission.h"
#include "common/core/LocalSecret.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/OpenRecorder.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"
#include "tray/server/CMongooseServer.h"

namespace {

using testutil::ShellQuote;
using testutil::TrayDesktop;
using testutil::TrayOptions;
using testutil::TrayProcess;

// This prefix makes the shell run the rest of the command line as uid and gid 65534 with no
// supplementary groups, so the tray sees a caller that is not its own user. Changing uid needs
// privilege, so the tests that use it must run as root. The trailing space lets a command be
// appended directly.
const std::string kNobody = "setpriv --reuid 65534 --regid 65534 --clear-groups ";

// The refused cases compare the whole answer with this text, so a header added, dropped or moved
// in the tray's failure answer breaks them. Being the same for each reason of refusal, it also
// shows that the answer does not tell which check failed.
const char* const FAILURE_ANSWER =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\nContent-Length: 0\r\n\r\n";

// The line is quoted because the options pass through a shell, and the trailing space lets several
// calls be joined with +. curl sends no header for a line that ends at its colon, which is what
// the cases with "Origin:" rely on.
std::string Header(const std::string& line) { return "-H " + ShellQuote(line) + " "; }

// Each test gets its own desktop and a tray already running on it. Tests that need another
// configuration replace m_tray and start it themselves; m_file then still names a path in the
// first tray's home, so they do not use it.
class TrayCallersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The desktop has to exist first, because the tray process is built on a reference to it.
        m_desktop.reset(new TrayDesktop());
        m_tray.reset(new TrayProcess(*m_desktop, Options()));
        ASSERT_TRUE(m_tray->Start()) << m_tray->Output();
        // A complete "name: value" line, ready for Header(). The value is this test process's own
        // secret: the process starts the tray and so plays the agent.
        m_secret = std::string(local_secret::SECRET_HEADER) + ": " + local_secret::Secret();
        m_file = m_tray->Home() + "/private.txt";
        // Ten bytes, which is where the "fileSize":10 of the secret test comes from.
        testutil::WriteFile(m_file, "0123456789");
        // Mode 0600 keeps other users from reading the file directly, so only the tray could hand
        // its contents to uid 65534.
        ASSERT_EQ(chmod(m_file.c_str(), 0600), 0);
    }
    void TearDown() override
    {
        // The tray goes before the desktop it refers to.
        m_tray.reset();
        m_desktop.reset();
    }
    // What the tray opens is recorded, not opened.
    TrayOptions Options() const
    {
        // Tests that build a second tray start from these options too, so its opens land in the
        // same m_opened.
        TrayOptions options;
        options.environment = m_opened.Environment();
        return options;
    }
    // The path is put into the JSON unescaped, so it must hold no quote or backslash.
    std::string FileSizeParam() const { return "_param={\"action\":\"getFileSize\",\"filePath\":\"" + m_file + "\"}"; }

    // Declared first and so destroyed last; the environment of each tray started here points to
    // it.
    testutil::OpenRecorder m_opened;
    std::unique_ptr<TrayDesktop> m_desktop;
    std::unique_ptr<TrayProcess> m_tray;
    std::string m_secret;
    std::string m_file;
};

// Each case is sent to three modules, so a module that skipped the caller check would show up even
// if the others kept it.
TEST_F(TrayCallersTest, TheAgentsModulesAnswerItsSecretOnly)
{
    std::string wrong = m_secret;
    // Changes the last character only: a secret ending in 'a' then ends in '0', and one ending in
    // '0' ends in '1'. The result has the right length and always differs, so it fails on its
    // content, while the shorter secret covers the length.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string extra;  // curl options: the header lines
        bool agent;
    } cases[] = {
        {"the secret", Header(m_secret), true},
        {"the secret, Host localhost", Header(m_secret) + Header("Host: localhost"), true},
        {"no secret", Header(std::string(local_secret::SECRET_HEADER) + ":"), false},
        {"a wrong secret", Header(wrong), false},
        {"a shorter secret", Header(m_secret.substr(0, m_secret.size() - 1)), false},
        {"the secret with an Origin", Header(m_secret) + Header(std::string("Origin: ") + testutil::kTestPageOrigin),
         false},
        {"the secret with a rebound Host", Header(m_secret) + Header("Host: good.test"), false},
    };
    for (const Case& c : cases) {
        // With -i curl prints the status line and headers before the body, so an accepted answer
        // must have the status line at position 0 and a refused one can be compared byte for byte.
        const std::string login = m_tray->Curl("/command", {"_action=getLoginId"}, false, "-i " + c.extra);
        const std::string size =
            m_tray->Curl("/fileHandle", {"_action=getFileSize", FileSizeParam()}, false, "-i " + c.extra);
        // No transfer has been started in this tray, so cancelling all of them is a harmless way
        // to reach the module.
        const std::string state = m_tray->Curl("/trayTransferCommand", {"_action=transferAllCancel", "_transferType=1"},
                                               false, "-i " + c.extra);
        if (c.agent) {
            EXPECT_EQ(login.find("HTTP/1.1 200 OK"), 0u) << c.name << "\n" << login;
            EXPECT_NE(size.find("{\"value\":true,\"fileSize\":10}"), std::string::npos) << c.name << "\n" << size;
            EXPECT_EQ(state.find("HTTP/1.1 200 OK"), 0u) << c.name << "\n" << state;
        } else {
            EXPECT_EQ(login, FAILURE_ANSWER) << c.name;
            EXPECT_EQ(size, FAILURE_ANSWER) << c.name;
            EXPECT_EQ(state, FAILURE_ANSWER) << c.name;
        }
    }
}

// The look-alike starts with the whole listed origin, so comparing only the beginning would let it
// in. The last two cases show that the secret does not stand in for a listed page here, and that a
// listed Origin does not make up for a Host that is not the loopback.
TEST_F(TrayCallersTest, WebpageAnswersListedPagesOnly)
{
    struct Case {
        const char* name;
        std::string extra;
        bool page;
    } cases[] = {
        {"listed page", Header(std::string("Origin: ") + testutil::kTestPageOrigin), true},
        {"its Referer alone", Header("Origin:") + Header(std::string("Referer: ") + testutil::kTestPageOrigin + "/a/b"),
         true},
        {"no Origin or Referer", Header("Origin:"), false},
        {"unlisted origin", Header("Origin: http://evil.example"), false},
        {"look-alike", Header(std::string("Origin: ") + testutil::kTestPageOrigin + ".evil.test"), false},
        {"the agent's secret alone", Header("Origin:") + Header(m_secret), false},
        {"listed page, rebound Host",
         Header(std::string("Origin: ") + testutil::kTestPageOrigin) + Header("Host: pages.corvane.test"), false},
    };
    for (const Case& c : cases) {
        const std::string answer = m_tray->Curl("/webpage", {"_action=getLoginId"}, false, "-i " + c.extra);
        if (c.page)
            EXPECT_EQ(answer.find("HTTP/1.1 200 OK"), 0u) << c.name << "\n" << answer;
        else
            EXPECT_EQ(answer, FAILURE_ANSWER) << c.name;
    }
}

// Another local user (uid 65534) can read neither the secret nor, without it, the tray
// user's files, and cannot sign the tray in as someone else.
TEST_F(TrayCallersTest, AnotherLocalUserIsRefused)
{
    const std::string nobody = "setpriv --reuid 65534 --regid 65534 --clear-groups ";
    const std::string proc = "/proc/" + std::to_string(m_tray->Pid());
    // Output and errors of cat are thrown away, so "closed" appears only when cat fails. The
    // tray's environment is therefore unreadable to this user.
    EXPECT_EQ(testutil::ShellOutput(nobody + "cat " + proc + "/environ >/dev/null 2>&1 || echo closed"), "closed\n");
    // The port after Port() is the one that speaks plain HTTP.
    const std::string url = "http://127.0.0.1:" + std::to_string(m_tray->Port() + 1);
    // --form-string sends the value as it stands, where -F would give a meaning to a leading @ or
    // < and to ";type=". With 2>&1 a curl failure ends up in the compared text instead of leaving
    // it empty.
    const std::string read =
        testutil::ShellOutput(nobody + "curl -sS -i --max-time 30 --form-string _action=fileRead --form-string " +
                              ShellQuote("_param={\"action\":\"fileRead\",\"filePath\":\"" + m_file +
                                         "\",\"startOffset\":0,\"endOffset\":10}") +
                              " " + url + "/fileHandle 2>&1");
    EXPECT_EQ(read, FAILURE_ANSWER);
    const std::string signIn = testutil::ShellOutput(nobody +
                                                     "curl -sS -i --max-time 30 --form-string _action=setLoginId "
                                                     "--form-string _loginId=mallory " +
                                                     url + "/command 2>&1");
    EXPECT_EQ(signIn, FAILURE_ANSWER);
    // Asked by the tray's own user, the id is still empty, so the sign-in was not merely answered
    // with a failure but had no effect.
    EXPECT_EQ(m_tray->Curl("/command", {"_action=getLoginId"}), "");
}

// A process of another local user that writes a listed page's Origin is no listed page:
// through /webpage it neither signs the tray in as someone else, nor opens a file, nor
// ends the tray.
TEST_F(TrayCallersTest, AnotherLocalUserWithAListedOriginChangesNothing)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(m_tray->Port() + 1) + "/webpage";
    const std::string page = Header(std::string("Origin: ") + testutil::kTestPageOrigin);
    // The elements of a braced list in a range-for must share one type, hence the explicit
    // std::string around the plain literals; the middle one is a std::string already through +
    // m_file.
    for (const std::string& fields : {std::string("--form-string _action=setLoginId --form-string _loginId=mallory"),
                                      "--form-string _action=executeFile --form-string _filePath=" + m_file,
                                      std::string("--form-string _action=terminate")})
        EXPECT_EQ(testutil::ShellOutput(kNobody + "curl -sS -i --max-time 30 " + page + fields + " " + url + " 2>&1"),
                  FAILURE_ANSWER)
            << fields;
    // A terminate that was carried out despite the failure answer would show here.
    EXPECT_TRUE(m_tray->Running());
    EXPECT_EQ(m_tray->Curl("/command", {"_action=getLoginId"}), "");
    EXPECT_TRUE(m_opened.Opened().empty());
    // The same page in the tray user's own browser opens it.
    EXPECT_EQ(m_tray->Curl("/webpage", {"_action=executeFile", "_filePath=" + m_file}), "");
    // Exactly one entry, from the tray user's own request. It also proves that the recorder works,
    // without which the empty list above would mean nothing.
    EXPECT_EQ(m_opened.Opened(), std::vector<std::string>{m_file});
}

// A user named in corvaneas.conf's "localUsers" is served like the tray's own.
TEST_F(TrayCallersTest, AUserNamedInLocalUsersIsServed)
{
    // SetUp's tray runs with the default configuration, so it is replaced. The new one is not
    // started until the file below is written.
    m_tray.reset(new TrayProcess(*m_desktop, Options()));
    // This writes the whole configuration, so the paths and the page origin must be given again
    // beside "localUsers". The test counts on the name "nobody" belonging to uid 65534, the user
    // kNobody switches to.
    testutil::WriteFile(m_tray->InstallFolder() + "/corvaneas.conf",
                        "{\"corvaneas_path\":\"" + m_tray->AgentDirectory() + "\",\"logPath\":\"" + m_tray->Root() +
                            "/log\",\"pageOrigins\":[\"" + testutil::kTestPageOrigin +
                            "\"],\"localUsers\":[\"nobody\"]}");
    ASSERT_TRUE(m_tray->Start()) << m_tray->Output();
    const std::string answer = testutil::ShellOutput(
        kNobody + "curl -sS -i --max-time 30 " + Header(std::string("Origin: ") + testutil::kTestPageOrigin) +
        "--form-string _action=setLoginId --form-string _loginId=alice http://127.0.0.1:" +
        std::to_string(m_tray->Port() + 1) + "/webpage 2>&1");
    EXPECT_EQ(answer.find("HTTP/1.1 200 OK"), 0u) << answer;
    // Read back by the tray's own user: the sign-in of the named user took effect.
    EXPECT_EQ(m_tray->Curl("/command", {"_action=getLoginId"}), "alice");
}

// The tray's /upload opens only a file under the folder it writes to, and only for this
// machine's own callers that are no page.
TEST_F(TrayCallersTest, UploadExecuteOpensOnlyReceivedFilesForItsOwnCallers)
{
    testutil::TempDir files;
    const std::string recv = files.file("recv");
    ASSERT_EQ(mkdir(recv.c_str(), 0755), 0);
    testutil::WriteFile(recv + "/open.txt", "x");
    testutil::WriteFile(files.file("outside.txt"), "x");
    // The link's path lies in the folder while its target does not, so a check on the path's text
    // alone would accept it.
    ASSERT_EQ(symlink(files.file("outside.txt").c_str(), (recv + "/link.txt").c_str()), 0);
    TrayOptions options = Options();
    // Makes recv the folder this tray receives into; without it the good cases would be refused as
    // well.
    options.serverConf = "{\"dest_path\":\"" + recv + "\"}";
    m_tray.reset(new TrayProcess(*m_desktop, options));
    ASSERT_TRUE(m_tray->Start()) << m_tray->Output();
    struct Case {
        const char* name;
        std::string path;
        std::string extra;  // curl options
        // In these cases 0000 means opened, 0001 that the caller was accepted but the path was
        // not, and 0002 that the caller was refused. A listed page asking for a missing file gets
        // 0002, not 0001, so the caller is judged first and learns nothing about the file.
        const char* code;
    } cases[] = {
        {"a file elsewhere", "/etc/hostname", "", "0001"},
        {"a way out", recv + "/../outside.txt", "", "0001"},
        {"a link out", recv + "/link.txt", "", "0001"},
        {"the folder itself", recv, "", "0001"},
        {"a rebound Host", recv + "/open.txt", Header("Host: evil.test"), "0002"},
        {"a listed page", recv + "/open.txt", Header(std::string("Origin: ") + testutil::kTestPageOrigin), "0002"},
        {"a listed page, a missing file", recv + "/missing.txt",
         Header(std::string("Origin: ") + testutil::kTestPageOrigin), "0002"},
        {"its Referer alone", recv + "/open.txt",
         Header("Origin:") + Header(std::string("Referer: ") + testutil::kTestPageOrigin + "/p.html"), "0002"},
        {"its own caller, a missing file", recv + "/missing.txt", "", "0001"},
        {"its own caller", recv + "/open.txt", "", "0000"},
    };
    for (const Case& c : cases) {
        const std::string answer =
            m_tray->Curl("/upload", {"_action=execute", "_filepath=" + c.path}, false, "-i " + c.extra);
        // The + 4 steps over the blank line "\r\n\r\n" that ends the headers, leaving the body
        // alone to compare.
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), std::string("<file_code>") + c.code + "</file_code>\n")
            << c.name << "\n"
            << answer;
    }
    // Another local user hears the same of a file that is there and of one that is not.
    for (const char* name : {"/open.txt", "/missing.txt"})
        EXPECT_EQ(testutil::ShellOutput(
                      kNobody + "curl -sS --max-time 30 --form-string _action=execute --form-string _filepath=" + recv +
                      name + " http://127.0.0.1:" + std::to_string(m_tray->Port() + 1) + "/upload 2>&1"),
                  "<file_code>0002</file_code>\n")
            << name;
    // One open for all the requests above: the own caller's, with the path it gave.
    EXPECT_EQ(m_opened.Opened(), std::vector<std::string>{recv + "/open.txt"});
}

// A connection of another local user that waits behind busy workers and is reset, its
// source port then taken by a caller of the tray's own user: what it sent runs for no one.
TEST_F(TrayCallersTest, AResetConnectionInTheQueueRunsNothingForWhoTakesItsPort)
{
    const int plain = m_tray->Port() + 1;
    // These requests are written by hand, so the Host line that names the loopback has to be
    // supplied here.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(plain) + "\r\n";
    // Every worker (those for other machines raised to four times one address's share, and
    // the reserved ones) reads the body of an upload that does not come.
    const int workers = std::max(std::stoi(MAX_THREAD_COUNT),
                                 CConnectionAdmission::REMOTE_WORKERS_PER_PEER_SHARE * TRAY_CONNECTIONS_PER_PEER) +
                        TRAY_RESERVED_WORKERS;
    std::vector<int> holders;
    for (int i = 0; i < workers; ++i) {
        holders.push_back(testutil::ConnectFromPort(plain, 0));
        ASSERT_GE(holders.back(), 0);
        // The headers promise 100000 bytes and only the first boundary line follows, so the worker
        // that takes the connection stays in its read.
        ASSERT_TRUE(testutil::SendAll(holders.back(), "POST /upload HTTP/1.1\r\n" + host +
                                                          "Content-Type: multipart/form-data; boundary=b\r\n"
                                                          "Content-Length: 100000\r\n\r\n--b\r\n"));
    }
    // No unread bytes means that a worker has picked the holder up. Without this wait the next
    // connection could reach a worker before all of them are busy.
    for (int holder : holders)
        ASSERT_TRUE(
            testutil::Eventually([&] { return testutil::UnreadBytes(plain, testutil::LocalPort(holder)) == 0; }));

    const int foreign = testutil::ConnectAsUser(65534, plain);
    ASSERT_GE(foreign, 0);
    // Noted while the socket is open, since the port is needed after it is closed.
    const int port = testutil::LocalPort(foreign);
    // The boundary "b" must match the one in the header below. The request is complete and its
    // Origin is listed, so only the identity of its caller can stop it.
    const std::string body = testutil::MultipartBody({{"_action", "executeFile"}, {"_filePath", m_file}}, "b");
    ASSERT_TRUE(testutil::SendAll(foreign, "POST /webpage HTTP/1.1\r\n" + host +
                                               "Origin: " + testutil::kTestPageOrigin +
                                               "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                               "Content-Length: " +
                                               std::to_string(body.size()) + "\r\n\r\n" + body));
    // It waits for a worker.
    EXPECT_GT(testutil::UnreadBytes(plain, port), 0);
    // A reset frees the source port at once, where an ordinary close could leave it in TIME_WAIT
    // and make the bind below fail.
    testutil::CloseWithReset(foreign);
    // Address and port are now those of the reset connection, but the socket belongs to the tray's
    // own user. Looking up the owner by port at this moment would find the wrong caller for the
    // queued request.
    const int own = testutil::ConnectFromPort(plain, port);
    ASSERT_GE(own, 0);
    ASSERT_TRUE(testutil::SendAll(own, "GET /version HTTP/1.1\r\n" + host + "\r\n"));
    // Frees the workers, and only now, when the port has its new owner, can the queue move on.
    for (int holder : holders)
        close(holder);
    const std::string version = testutil::ReadAnswer(own);
    // The newcomer gets the answer to its own request, so the queue was worked through.
    EXPECT_EQ(testutil::ParseHttpAnswer(version).status, 200) << version;
    // Gives an empty text while no log file exists, which the polling below takes as not yet.
    const auto errorLog = [this] {
        return testutil::ShellOutput("cat " + m_tray->Root() + "/log/CORVANE/*_ERROR.LOG 2>/dev/null");
    };
    // Waiting for the log line proves that the queued request was reached and dropped. The empty
    // list of opened files is checked after it, as earlier it could be empty just because nothing
    // had run.
    EXPECT_TRUE(testutil::Eventually([&] {
        return errorLog().find("/webpage: a request on a connection its caller has reset, dropped") !=
               std::string::npos;
    })) << errorLog();
    close(own);
    EXPECT_TRUE(m_opened.Opened().empty());
}

}  // namespace
