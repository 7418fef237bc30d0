// Who may call the tray program: the agent that started it (its per-start secret, no
// Origin), a page of corvaneas.conf's "pageOrigins" for /webpage, and only through a Host
// that names the loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/core/LocalSecret.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"

namespace {

using testutil::ShellQuote;
using testutil::TrayDesktop;
using testutil::TrayProcess;

const char* const FAILURE_ANSWER =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\nContent-Length: 0\r\n\r\n";

std::string Header(const std::string& line) { return "-H " + ShellQuote(line) + " "; }

class TrayCallersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_desktop.reset(new TrayDesktop());
        m_tray.reset(new TrayProcess(*m_desktop));
        ASSERT_TRUE(m_tray->Start()) << m_tray->Output();
        m_secret = std::string(local_secret::SECRET_HEADER) + ": " + local_secret::Secret();
        m_file = m_tray->Home() + "/private.txt";
        testutil::WriteFile(m_file, "0123456789");
        ASSERT_EQ(chmod(m_file.c_str(), 0600), 0);
    }
    void TearDown() override
    {
        m_tray.reset();
        m_desktop.reset();
    }
    std::string FileSizeParam() const
    {
        return "_param={\"action\":\"getFileSize\",\"filePath\":\"" + m_file + "\"}";
    }

    std::unique_ptr<TrayDesktop> m_desktop;
    std::unique_ptr<TrayProcess> m_tray;
    std::string m_secret;
    std::string m_file;
};

TEST_F(TrayCallersTest, TheAgentsModulesAnswerItsSecretOnly)
{
    std::string wrong = m_secret;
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
        const std::string login = m_tray->Curl("/command", {"_action=getLoginId"}, false, "-i " + c.extra);
        const std::string size = m_tray->Curl("/fileHandle", {"_action=getFileSize", FileSizeParam()}, false, "-i " + c.extra);
        const std::string state = m_tray->Curl("/trayTransferCommand", {"_action=transferAllCancel", "_transferType=1"}, false,
                                               "-i " + c.extra);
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
    EXPECT_EQ(testutil::ShellOutput(nobody + "cat " + proc + "/environ >/dev/null 2>&1 || echo closed"), "closed\n");
    const std::string url = "http://127.0.0.1:" + std::to_string(m_tray->Port() + 1);
    const std::string read = testutil::ShellOutput(
        nobody + "curl -sS -i --max-time 30 --form-string _action=fileRead --form-string " +
        ShellQuote("_param={\"action\":\"fileRead\",\"filePath\":\"" + m_file + "\",\"startOffset\":0,\"endOffset\":10}") +
        " " + url + "/fileHandle 2>&1");
    EXPECT_EQ(read, FAILURE_ANSWER);
    const std::string signIn = testutil::ShellOutput(nobody + "curl -sS -i --max-time 30 --form-string _action=setLoginId "
                                                              "--form-string _loginId=mallory " + url + "/command 2>&1");
    EXPECT_EQ(signIn, FAILURE_ANSWER);
    EXPECT_EQ(m_tray->Curl("/command", {"_action=getLoginId"}), "");
}

}  // namespace
