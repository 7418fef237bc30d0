// Progress snapshot: counters, id lists and the speed arithmetic on a settable clock.
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/datamodel/CTransferStatus.h"

namespace {

using boost::posix_time::microseconds;
using boost::posix_time::milliseconds;
using boost::posix_time::ptime;

class TransferStatusTest : public ::testing::Test {
protected:
    TransferStatusTest()
        : m_list(boost::make_shared<CFileInfoList>()),
          m_now(boost::posix_time::time_from_string("2024-01-01 00:00:00")),
          m_status(m_list)
    {
        m_status.SetClock([this] { return m_now; });
    }
    void Advance(long ms) { m_now += milliseconds(ms); }

    boost::shared_ptr<CFileInfoList> m_list;
    ptime m_now;
    CTransferStatus m_status;
};

TEST_F(TransferStatusTest, NewSnapshotIsEmpty)
{
    EXPECT_EQ(0, m_status.TotalFileCount());
    EXPECT_EQ(0, m_status.TransferringIdCount());
    EXPECT_EQ(0, m_status.TransferCompletedIdCount());
    EXPECT_EQ(0, m_status.TransferCancelIdCount());
    EXPECT_EQ(0u, m_status.GetTotalBytes());
    EXPECT_EQ(0u, m_status.GetTransferTotalBytes());
    EXPECT_EQ(0u, m_status.GetTransferSpeed());
    EXPECT_EQ("", m_status.PopTransferCompletedId(0));
    EXPECT_EQ("", m_status.PopTransferringId(-1));

    boost::shared_ptr<CTransferFileInfo> file = boost::make_shared<CTransferFileInfo>();
    file->SetUniqueId("f");
    m_list->InsertFileInfo(file);
    EXPECT_EQ(1, m_status.TotalFileCount());
}

TEST_F(TransferStatusTest, CountersWrap)
{
    m_status.IncTotalBytes(10);
    m_status.DecTotalBytes(11);
    EXPECT_EQ(UINT64_MAX, m_status.GetTotalBytes());
    m_status.IncTransferTotalBytes(5);
    m_status.DecTransferTotalBytes(2);
    EXPECT_EQ(3u, m_status.GetTransferTotalBytes());
}

TEST_F(TransferStatusTest, IdLists)
{
    m_status.PushTransferringId("a");
    m_status.PushTransferringId("a");
    EXPECT_EQ(1, m_status.TransferringIdCount());
    m_status.PushTransferCompletedId("a");
    EXPECT_EQ(0, m_status.TransferringIdCount());
    EXPECT_EQ(1, m_status.TransferCompletedIdCount());
    m_status.PushTransferCompletedId("a");
    EXPECT_EQ(2, m_status.TransferCompletedIdCount());
    EXPECT_EQ("a", m_status.PopTransferCompletedId(0));
    EXPECT_EQ(2, m_status.TransferCompletedIdCount());

    m_status.PushTransferringId("b");
    m_status.PushTransferringId("c");
    m_status.PushTransferCancelId("b");
    EXPECT_EQ(1, m_status.TransferCancelIdCount());
    EXPECT_EQ("c", m_status.PopTransferringId(0));
    m_status.EraseFileInfoIndexFromTransferringId("c");
    EXPECT_EQ(0, m_status.TransferringIdCount());
}

TEST_F(TransferStatusTest, MeasuredSpeedAndSamples)
{
    m_status.Start();
    // Nothing beyond the excluded bytes: 0 and no sample.
    EXPECT_EQ(0u, m_status.GetTransferSpeed(0, 0, false, 0));
    EXPECT_TRUE(m_status.GetTransferSpeedSamples().empty());

    m_status.Start();
    Advance(2000);
    EXPECT_EQ(500000u, m_status.GetTransferSpeed(1000000, 0, false, 0));
    Advance(1000);
    EXPECT_EQ(533333u, m_status.GetTransferSpeed(1600000, 0, false, 0));
    EXPECT_EQ((std::vector<uint64_t>{500000, 600000}), m_status.GetTransferSpeedSamples());

    // No new bytes without a limit: the idle second is dropped and no sample recorded.
    Advance(1000);
    EXPECT_EQ(533333u, m_status.GetTransferSpeed(1600000, 0, false, 0));
    EXPECT_EQ(2u, m_status.GetTransferSpeedSamples().size());
    // With a limit the idle second counts and records a sample of 0.
    Advance(1000);
    EXPECT_EQ(400000u, m_status.GetTransferSpeed(1600000, 1000, false, 0));
    EXPECT_EQ((std::vector<uint64_t>{500000, 600000, 0}), m_status.GetTransferSpeedSamples());

    // Under one millisecond after the previous measurement: sample 0.
    m_now += microseconds(500);
    m_status.GetTransferSpeed(1700000, 0, false, 0);
    EXPECT_EQ(0u, m_status.GetTransferSpeedSamples().back());
}

TEST_F(TransferStatusTest, ExcludedBytesAndBackwardSteps)
{
    m_status.IncExcludeTransferBytes(1000);
    m_status.Start();
    Advance(1000);
    EXPECT_EQ(0u, m_status.GetTransferSpeed(1000, 0, false, 0));
    Advance(1000);
    EXPECT_EQ(1000u, m_status.GetTransferSpeed(2000, 0, false, 0));
    // A retried slice takes bytes back: the sample is 0, not a wrapped difference.
    Advance(1000);
    m_status.GetTransferSpeed(1500, 0, false, 0);
    EXPECT_EQ(0u, m_status.GetTransferSpeedSamples().back());
    // A clock that steps back gives an empty interval.
    m_now -= milliseconds(5000);
    m_status.GetTransferSpeed(1800, 0, false, 0);
    EXPECT_EQ(0u, m_status.GetTransferSpeedSamples().back());
}

TEST_F(TransferStatusTest, SummaryIsMeanOfFasterHalf)
{
    const struct {
        std::vector<uint64_t> speeds;  // one per second
        uint64_t summary;
    } cases[] = {{{10, 20, 30, 40}, 35}, {{30, 10, 20}, 25}, {{7}, 7}, {{5, 9}, 9}};
    for (const auto& c : cases) {
        CTransferStatus status(m_list);
        ptime now = m_now;
        status.SetClock([&now] { return now; });
        uint64_t total = 0;
        for (uint64_t speed : c.speeds) {
            now += milliseconds(1000);
            total += speed;
            status.GetTransferSpeed(total, 0, false, 0);
        }
        EXPECT_EQ(c.summary, status.GetTransferSpeed());
    }
}

TEST_F(TransferStatusTest, ModifiedSpeedStaysBelowTarget)
{
    m_status.IncTotalBytes(1012345);
    const struct {
        uint64_t speed, target, result;
    } cases[] = {
        {99000, 100000, 94655},  // above the band: 95 % less T mod step
        {92000, 100000, 92000},  // inside the band
        {50000, 100000, 52345},  // below: p 50, g 20, q 2
        {50000, 0, 50000},       // no target
        {0, 100000, 90345},      // no measured speed: raised by the whole gap
        {40, 50, 40},            // target without a step
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, m_status.GetModifyTransferSpeed(12345, c.speed, c.target)) << c.speed << "/" << c.target;

    // The measuring form applies it only when asked.
    m_status.Start();
    Advance(1000);
    EXPECT_EQ(95000u, m_status.GetTransferSpeed(100000, 0, true, 100000));
    Advance(1000);
    EXPECT_EQ(200000u / 2, m_status.GetTransferSpeed(200000, 0, false, 100000));
}

// The job's threads count while polls measure: no count is lost, the excluded bytes never
// wrap, and every measurement of a poll is recorded.
TEST(TransferStatusThreads, CountersAndPollsSideBySide)
{
    constexpr int kRounds = 20000;
    CTransferStatus status(boost::make_shared<CFileInfoList>());
    status.IncExcludeTransferBytes(kRounds);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            status.IncTransferTotalBytes(3);
            status.IncTotalBytes(2);
            status.IncExcludeTransferBytes(3);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            status.DecTotalBytes(1);
            status.DecExcludeTransferBytes(1);
            if (i % 100 == 0)
                status.PushTransferCompletedId(std::to_string(i));
        }
    });
    for (int poll = 0; poll < 2; ++poll) {
        threads.emplace_back([&] {
            int last = 0;
            for (int i = 0; i < kRounds / 10; ++i) {
                // Far above the excluded count, so every call records a sample.
                status.GetTransferSpeed(uint64_t(1) << 40 | uint64_t(i), 1, false, 0);
                const int completed = status.TransferCompletedIdCount();
                EXPECT_LE(last, completed);
                last = completed;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(uint64_t(3) * kRounds, status.GetTransferTotalBytes());
    EXPECT_EQ(uint64_t(1) * kRounds, status.GetTotalBytes());
    EXPECT_EQ(uint64_t(3) * kRounds, status.GetExcludeTransferBytes());
    EXPECT_EQ(kRounds / 100, status.TransferCompletedIdCount());
    EXPECT_EQ(static_cast<std::size_t>(2 * kRounds / 10), status.GetTransferSpeedSamples().size());
}

}  // namespace
