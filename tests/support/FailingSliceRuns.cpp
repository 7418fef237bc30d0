#include "tests/support/FailingSliceRuns.h"

#include <gtest/gtest.h>

#include "tests/support/FixtureServer.h"
#include "tests/support/TestUtil.h"

namespace testutil {
namespace {

// The requests' arrival times from the first, their ranges and answers, for a failure message.
std::string Describe(const std::vector<FixtureRequest>& requests)
{
    std::string text;
    for (const FixtureRequest& r : requests)
        text += std::to_string((r.timeUs - requests.front().timeUs) / 1000) + " ms " + r.Header("range") + " " +
                r.Field("_start_offset") + " " + std::to_string(r.status) + "; ";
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
