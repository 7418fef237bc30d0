// The tray program against one machine that posts large form fields to /upload on as many
// connections as it may hold: the fields of other machines' requests share one memory
// bound, the requests past it get the failure answer, and the desktop user's own requests
// are served meanwhile.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/core/CCorvParser.h"
#include "tests/support/FieldPosts.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/PeerMachine.h"
#include "tests/support/TrayPeerTest.h"

namespace {

using testutil::kFieldPostsBound;
using testutil::kFieldPostsCount;
using testutil::kFieldPostsFieldSize;

class TrayPeerFields : public testutil::TrayPeerTest {
protected:
    void SetUp() override
    {
        StartTray(true, {{CCorvParser::REMOTE_FIELD_BYTES_VARIABLE, std::to_string(kFieldPostsBound)},
                         // The sanitizer's quarantine would hold on to the freed fields.
                         {"ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=4"}});
    }
};

TEST_F(TrayPeerFields, OtherMachinesFieldsShareOneBoundAndTheDesktopUserIsServed)
{
    const int httpPort = m_tray->Port() + 1;
    const std::vector<std::pair<std::string, std::string>> fields = {{"_action", "attachFileCompleted"},
                                                                     {"_junk", std::string(kFieldPostsFieldSize, 'j')}};
    auto peerPost = [&] {
        const std::string body = testutil::MultipartBody(fields, "b0undary");
        return m_peer
            ->Exchange(httpPort,
                       std::string("POST /upload HTTP/1.1\r\nHost: ") + testutil::PeerMachine::kHostAddress +
                           "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n" +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                       20000)
            .status;
    };
    // One alone fits.
    ASSERT_EQ(peerPost(), 200);
    const testutil::FieldPostsOutcome outcome = testutil::RunFieldPosts(
        *m_peer, httpPort, "/upload", {fields[0]}, kFieldPostsFieldSize, kFieldPostsCount, 1, m_tray->Pid(), [&] {
            return testutil::HttpPostForm("127.0.0.1", httpPort, "/upload", fields, {testutil::kNoPage}, 20000).status;
        });
    testutil::ExpectOneFieldHeld(outcome, "tray");
    // What they held was given back: one alone fits again.
    EXPECT_EQ(peerPost(), 200);
    EXPECT_TRUE(m_tray->Running());
}

}  // namespace
