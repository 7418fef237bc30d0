// Requests that hide header lines of their own in the request line or in header names
// (bare CR and LF, versions other than HTTP/1.0 and 1.1), for tests of what a server
// answers them: its status line and headers must hold nothing the caller wrote.
#pragma once

#include <string>
#include <vector>

namespace testutil {

struct HttpAnswer;

struct FrameCase {
    const char* label;
    std::string request;
    bool refused;  // malformed: the answer must be "HTTP/1.1 400 Bad Request"
};

// Cases for a POST to path with the given Host; each carries the text kInjected.
std::vector<FrameCase> FrameInjectionCases(const std::string& path, const std::string& host);
inline constexpr const char* kInjected = "corvinjected";

// Checks the answer to one case: an answer came, its status line is well formed (exactly
// the 400 line for refused cases), and neither it nor a header holds the caller's text.
void ExpectNoCallerTextInFrame(const FrameCase& frameCase, const HttpAnswer& answer);

}  // namespace testutil
