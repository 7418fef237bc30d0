#include "tests/support/FrameInjection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "tests/support/HttpRaw.h"

namespace testutil {

std::vector<FrameCase> FrameInjectionCases(const std::string& path, const std::string& host)
{
    const std::string injected = std::string("Set-Cookie: ") + kInjected + "=1";
    const std::string tail = "Host: " + host + "\r\nConnection: close\r\n\r\n";
    const std::string post = "POST " + path;
    return {
        {"the version text of the attack, with bare CRs",
         post + " HTTP/1.th: 377\r1\r\nHost: " + host + "\r\nContent-Length: 377\r\n" + injected +
             "\r\nConnection: close\r\n\r\n",
         true},
        {"a bare CR inside the version", post + " HTTP/1.\r" + injected + "\r\n" + tail, true},
        {"a bare LF inside the version", post + " HTTP/1.\n" + injected + "\r\n" + tail, true},
        {"a version that holds a header", post + " HTTP/1.1Set-Cookie:" + kInjected + "=1\r\n" + tail, true},
        {"version 2.0", post + " HTTP/2.0\r\n" + injected + "\r\n" + tail, true},
        {"an empty version", post + " HTTP/\r\n" + tail, true},
        {"a bare CR inside the URI", post + "\r" + injected + " HTTP/1.1\r\n" + tail, true},
        {"a bare LF inside the URI", post + "\n" + injected + " HTTP/1.1\r\n" + tail, true},
        {"a bare CR inside a header name", post + " HTTP/1.1\r\nSet-Cookie\r: " + kInjected + "=1\r\n" + tail, true},
        {"a bare LF inside a header name", post + " HTTP/1.1\r\nSet-\nCookie: " + kInjected + "=1\r\n" + tail, true},
        {"a bare CR inside a header value", post + " HTTP/1.1\r\nX-Note: a\r" + injected + "\r\n" + tail, true},
        // The line ends early: the rest is a header line of the request, which is served.
        {"a bare CR after the version", post + " HTTP/1.1\r" + injected + "\r\n" + tail, false},
        {"a bare LF after the version", post + " HTTP/1.1\n" + injected + "\r\n" + tail, false},
    };
}

void ExpectNoCallerTextInFrame(const FrameCase& frameCase, const HttpAnswer& answer)
{
    ASSERT_NE(answer.raw, "") << "no answer";
    const size_t end = answer.head.find("\r\n");
    const std::string statusLine = answer.head.substr(0, end);
    if (frameCase.refused)
        EXPECT_EQ(statusLine, "HTTP/1.1 400 Bad Request") << answer.raw;
    else
        EXPECT_TRUE(std::regex_match(statusLine, std::regex("HTTP/1\\.[01] [1-5][0-9][0-9] [A-Za-z ]+"))) << answer.raw;
    // Every header line is whole: a name, a value, no bare CR or LF.
    size_t start = end;
    while (start != std::string::npos) {
        start += 2;
        const size_t next = answer.head.find("\r\n", start);
        const std::string line = answer.head.substr(start, next == std::string::npos ? next : next - start);
        EXPECT_TRUE(std::regex_match(line, std::regex("[A-Za-z0-9-]+: [\\x20-\\x7e]*"))) << "line: " << line;
        start = next;
    }
    std::string head = answer.head;
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(head.find(kInjected), std::string::npos) << answer.raw;
    EXPECT_NE(answer.Header("Content-Length"), "377") << answer.raw;
    EXPECT_EQ(answer.Header("Set-Cookie"), "") << answer.raw;
}

}  // namespace testutil
