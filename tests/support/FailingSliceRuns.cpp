#include "tests/support/FailingSliceRuns.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FixtureServer.h"
#include "tests/support/TestUtil.h"

namespace testutil {
namespace {

// The first requests' times from the first, their ranges and answers, for a failure message.
std::string Describe(const std::vector<FixtureRequest>& requests)
{
    std::string text = std::to_string(requests.size()) + " requests: ";
    for (size_t i = 0; i < requests.size() && i < 20; ++i)
        text += std::to_string((requests[i].timeUs - requests.front().timeUs) / 1000) + " ms " +
                requests[i].Header("range") + requests[i].Field("_start_offset") + " " +
                std::to_string(requests[i].status) + "; ";
    return text;
}

}  // namespace

void ExpectRetriesWaitOutTheDelay(FixtureServer& fixture, const FailingSliceJob& job, int retryCount)
{
    SCOPED_TRACE(job.name);
    fixture.SetScript(std::string("{\"rules\": [{\"action\": \"") + job.sliceAction + "\", \"status\": 500}]}");
    fixture.ClearLog();

    // The first failure and a retry in each of the retryCount + 1 rounds.
    const std::string failing = std::string(job.name) + "-fails";
    job.start(failing, 1);
    ASSERT_TRUE(Eventually([&] { return job.hasResult(failing, "transferError"); }));
    const std::vector<FixtureRequest> sent = fixture.Requests(job.sliceAction);
    EXPECT_GE(sent.size(), 2u);
    EXPECT_LE(sent.size(), static_cast<size_t>(retryCount + 2));
    EXPECT_EQ(RequestsSoonerThan(sent, 1000000), 0u) << Describe(sent);
    ASSERT_TRUE(Eventually([&] { return !job.running(failing); }));

    // A long delay: the job waits after its first failure, and a cancel ends it at once
    // without another request.
    fixture.ClearLog();
    const std::string cancelled = std::string(job.name) + "-cancel";
    job.start(cancelled, 60);
    ASSERT_TRUE(Eventually([&] { return !fixture.Requests(job.sliceAction).empty(); }));
    job.cancel(cancelled);
    EXPECT_TRUE(Eventually([&] { return job.hasResult(cancelled, "transferCancel"); }, 2000));
    const std::vector<FixtureRequest> sentBeforeTheEnd = fixture.Requests(job.sliceAction);
    EXPECT_EQ(sentBeforeTheEnd.size(), 1u) << Describe(sentBeforeTheEnd);
    ASSERT_TRUE(Eventually([&] { return !job.running(cancelled); }));
}

}  // namespace testutil
