// Runs of a job against a fixture that answers 500 to every slice request of its kind, for
// the tests of the retry delay of the agent's and the tray's jobs.
#pragma once

#include <functional>
#include <string>

namespace testutil {

class FixtureServer;

// One job kind as a test drives it. Jobs are started with the retry count given to
// ExpectRetriesWaitOutTheDelay and the retry delay given to start.
struct FailingSliceJob {
    const char* name;
    const char* sliceAction;  // the fixture's name of the kind's slice request
    std::function<void(const std::string& id, int retryDelay)> start;
    std::function<void(const std::string& id)> cancel;
    // Whether the job's callback has had this "transferResult".
    std::function<bool(const std::string& id, const std::string& result)> hasResult;
    std::function<bool(const std::string& id)> running;
};

// With one session and a delay of 1 s, the job fails after at most retryCount + 2 slice
// requests, each sent at least the delay after the one before. With a long delay, a cancel
// after the first failure ends the job within 2 s, and no request is sent again.
void ExpectRetriesWaitOutTheDelay(FixtureServer& fixture, const FailingSliceJob& job, int retryCount);

}  // namespace testutil
