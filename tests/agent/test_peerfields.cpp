// The agent program against one machine that posts large form fields on as many
// connections as it may hold: the fields of other machines' requests share one memory
// bound, the requests past it get the failure answer, and the desktop user's own requests
// are served meanwhile.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "common/core/CCorvParser.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/FieldPosts.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/PeerMachine.h"
#include "tests/support/TestUtil.h"

namespace {

using testutil::PeerMachine;

using testutil::kFieldPostsBound;
using testutil::kFieldPostsCount;
using testutil::kFieldPostsFieldSize;

class PeerFieldsTest : public testutil::AgentPeerTest {
protected:
    void SetUp() override
    {
        testutil::AgentPeerTest::SetUp();
        if (IsSkipped())
            return;
        testutil::AgentOptions options;
        const std::string dest = work.file("dest");
        mkdir(dest.c_str(), 0755);
        options.serverConf = "{\"dest_path\": \"" + dest + "\"}";
        options.environment[CCorvParser::REMOTE_FIELD_BYTES_VARIABLE] = std::to_string(kFieldPostsBound);
        // The sanitizer's quarantine would hold on to the freed fields.
        options.environment["ASAN_OPTIONS"] = "quarantine_size_mb=4";
        m_agent.reset(new testutil::AgentProcess(*m_ns, options));
        ASSERT_TRUE(m_agent->Start());
    }
    void TearDown() override
    {
        if (m_agent) {
            EXPECT_TRUE(m_agent->IsRunning());
            m_agent->Stop();
        }
        testutil::AgentPeerTest::TearDown();
    }

    testutil::TempDir work;
};

TEST_F(PeerFieldsTest, OtherMachinesFieldsShareOneBoundAndTheDesktopUserIsServed)
{
    const std::vector<std::pair<std::string, std::string>> fields = {{"_action", "getServerInfo"},
                                                                     {"_transferId", "t"}};
    const std::string junk(kFieldPostsFieldSize, 'j');
    auto peerPost = [&](const std::string& path) {
        return m_peer
            ->Exchange(38080,
                       "POST " + path + " HTTP/1.1\r\nHost: " + PeerMachine::kHostAddress +
                           "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n" +
                           "Content-Length: " +
                           std::to_string(
                               testutil::MultipartBody({fields[0], fields[1], {"_junk", junk}}, "b0undary").size()) +
                           "\r\n\r\n" + testutil::MultipartBody({fields[0], fields[1], {"_junk", junk}}, "b0undary"),
                       20000)
            .status;
    };
    for (const char* path : {"/viatransfer", "/upload"}) {
        SCOPED_TRACE(path);
        // One alone fits.
        ASSERT_EQ(peerPost(path), 200) << m_agent->ErrorLog();
        const testutil::FieldPostsOutcome outcome = testutil::RunFieldPosts(
            *m_peer, 38080, path, fields, kFieldPostsFieldSize, kFieldPostsCount, 1, m_agent->Pid(), [&] {
                return testutil::HttpPostForm("127.0.0.1", 38080, path, {fields[0], fields[1], {"_junk", junk}},
                                              {testutil::kNoPage}, 20000)
                    .status;
            });
        testutil::ExpectOneFieldHeld(outcome, path);
        // What they held was given back: one alone fits again.
        EXPECT_EQ(peerPost(path), 200);
    }
    EXPECT_NE(m_agent->ErrorLog().find("form fields over the memory bound"), std::string::npos);
}

// A resume text is read as the bytes it came in: one of most of the bound is taken whole
// (its widened copy would pass the bound several times over), and its rows are held.
TEST_F(PeerFieldsTest, AResumeTextCountsAsItsBytes)
{
    const std::string row = "{\"transferStartOffset\":0,\"transferEndOffset\":4095,\"totalTransferBytes\":0,"
                            "\"downloadCompleted\":false},";
    std::string resume = "{\"fileSliceList\":[";
    while (resume.size() < kFieldPostsBound * 3 / 4)
        resume += row;
    resume.back() = ']';
    resume += '}';
    const std::string body = testutil::MultipartBody({{"_action", "downloadFileInfo"},
                                                      {"_transferId", "t"},
                                                      {"_fileName", "big.bin"},
                                                      {"_fileSize", "1099511627776"},
                                                      {"_isFolder", "0"},
                                                      {"_resumeInfo", resume}},
                                                     "b0undary");
    const int status = m_peer
                           ->Exchange(38080,
                                      std::string("POST /viatransfer HTTP/1.1\r\nHost: ") + PeerMachine::kHostAddress +
                                          "\r\nConnection: close\r\nContent-Type: multipart/form-data; "
                                          "boundary=b0undary\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body,
                                      20000)
                           .status;
    EXPECT_EQ(status, 200) << m_agent->ErrorLog();
    EXPECT_EQ(m_agent->ErrorLog().find("form fields over the memory bound"), std::string::npos);
}

}  // namespace
