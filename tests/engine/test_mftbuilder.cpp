/*
 * Drives CCreateMFTTransferInfo with a settable clock and a callback that keeps every record it is
 * handed. A test moves the time, calls a Push method and reads the last record back through the
 * fixture. The cases check when a report is made (a server URL is set, the interval has passed, no
 * final status was sent before) and what it carries (percent, digests, times, response time).
 * Progress reports need PushStartTransfer or PassStartTransfer first, because that call starts the
 * interval. File reports are made without either.
 */
#include "common/engine/CCreateMFTTransferInfo.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CMFTFileInfo.h"
#include "common/datamodel/CMFTServerInfo.h"
#include "common/datamodel/CMFTStartTransferInfo.h"
#include "common/datamodel/CMFTTransferStatusInfo.h"
#include "common/datamodel/CTransferStatus.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestUtil.h"

namespace {

using boost::posix_time::milliseconds;
using boost::posix_time::ptime;

// Gives the log a temporary directory for the whole run. gtest takes ownership of the registered
// object and calls SetUp before the first test. Registration happens while globals are
// initialised, so it is in place before the tests are run.
class LogDir : public ::testing::Environment {
public:
    void SetUp() override { CCorvLog::SetLogPath(m_dir.path()); }
    testutil::TempDir m_dir;
};
::testing::Environment* const g_logDir = ::testing::AddGlobalTestEnvironment(new LogDir);

// The builder with a settable clock and a recording callback.
struct Builder {
    std::shared_ptr<CPropertyDataBase> settings = std::make_shared<CPropertyDataBase>();
    // Must stay below settings: members are initialised in declaration order, and the builder is
    // constructed from that pointer.
    CCreateMFTTransferInfo builder{settings};
    ptime now = ptime(boost::gregorian::date(2024, 3, 4), boost::posix_time::hours(12));
    // Guards records, because one test pushes statuses from eight threads and the callback runs in
    // the pushing thread.
    std::mutex mutex;
    std::vector<boost::shared_ptr<CMFTTransferInfo>> records;
    // The callback's answer to the builder. False plays a receiver that refuses the record, though
    // the record is still kept here for inspection.
    bool accept = true;
    boost::shared_ptr<CFileInfoList> list = boost::make_shared<CFileInfoList>();
    // Built from list, so it has to be declared after it.
    CTransferStatus status{list};

    // With mft false the server URL stays unset, which is the condition that turns reporting off.
    explicit Builder(bool mft = true)
    {
        if (mft)
            settings->SetMFTServerUrl(L"http://127.0.0.1:1/mft");
        // In milliseconds. The throttling tests step the clock by 4999 and then 1 to stand on both
        // sides of this limit.
        settings->SetMFTSendingInterval(5000);
        settings->SetTransferId("T-1");
        // This callback and the next capture this. The mutex member makes the struct impossible to
        // copy or move, so the captured pointer holds for the life of the object.
        builder.SetClock([this]() { return now; });
        builder.SetPushMftInfoCallback([this](boost::shared_ptr<CMFTTransferInfo> record) {
            std::lock_guard<std::mutex> lock(mutex);
            // Runs for each record of every test, so each kind of report is also checked to turn
            // into non-empty text.
            EXPECT_FALSE(record->GetString().empty());
            records.push_back(record);
            return accept;
        });
    }
    // Passes the address of the shared status object, so figures a test puts into status
    // beforehand are the ones that appear in the record.
    void Status(eTRANSFER_STATE state, const CTransferError& error = CTransferError())
    {
        builder.PushTransferStatus(state, L"host", L"sid", L"gid", &status, error);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records.size();
    }
    // Gives null both when nothing was recorded and when the newest record is of another type.
    // Tests check the pointer first where the type is part of what they prove.
    template <class T>
    boost::shared_ptr<T> Last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records.empty() ? boost::shared_ptr<T>() : boost::dynamic_pointer_cast<T>(records.back());
    }
};

TEST(MFTBuilder, NoMFTServerMeansNoReports)
{
    Builder b(false);
    auto file = boost::make_shared<CUploadFileInfo>();
    b.builder.PushStartTransfer(true, TRANSFER_MODE_PLAIN, L"h", L"s", L"g");
    b.builder.PushStartFileInfo(file, true);
    b.builder.PushUploadCompleteFileInfo(file);
    b.builder.PushTransferServerInfo(file, L"h", L"s", L"g", L"", L"", true, nullptr);
    b.Status(TRANSFER_STATE_COMPLETE);
    EXPECT_EQ(0u, b.Count());
    // The COMPLETE above was dropped, not remembered. Had it been stored as the final status, the
    // progress report at the end of this test would be suppressed.
    EXPECT_FALSE(b.builder.IsCompletedTransferStatus());
    // Without a server the call also leaves the file alone: the id passed in is not written to it.
    EXPECT_EQ(L"", file->GetServerId());

    // The pass still starts the interval.
    b.builder.PassStartTransfer();
    // Set only after the pass, which shows that the URL is looked up at each push and not fixed at
    // construction or start.
    b.settings->SetMFTServerUrl(L"http://127.0.0.1:1/mft");
    // Exactly one interval after the pass. The limit is inclusive, so 5000 ms is enough.
    b.now += milliseconds(5000);
    b.Status(TRANSFER_STATE_TRANSFERRING);
    EXPECT_EQ(1u, b.Count());
}

TEST(MFTBuilder, ProgressIsThrottledToTheInterval)
{
    Builder b;
    b.Status(TRANSFER_STATE_TRANSFERRING);  // before any start
    EXPECT_EQ(0u, b.Count());

    // The start report is sent at once and also opens the interval. With the start at
    // 12:00:00.000, progress is silent at 4.999 s, reported at 5.000 s, silent at 9.999 s and
    // reported at 10.000 s.
    b.builder.PushStartTransfer(true, TRANSFER_MODE_ENCRYPT, L"host", L"sid", L"gid");
    ASSERT_EQ(1u, b.Count());
    auto start = b.Last<CMFTStartTransferInfo>();
    ASSERT_TRUE(start);
    EXPECT_EQ(MFTTRANSFER_ACTION_START_TRANSFER, start->GetAction());
    EXPECT_TRUE(start->GetSecurity());
    EXPECT_TRUE(start->GetUpload());
    EXPECT_EQ(L"sid", start->GetServerId());
    // Position 0 means the text begins with this prefix. Zones west of Greenwich have it too, as
    // in GMT+-5:00, so the check does not depend on the machine's time zone.
    EXPECT_EQ(0u, start->GetGMT().find(L"GMT+"));

    b.now += milliseconds(4999);
    b.Status(TRANSFER_STATE_TRANSFERRING);
    EXPECT_EQ(1u, b.Count());
    b.now += milliseconds(1);
    b.Status(TRANSFER_STATE_TRANSFERRING);
    ASSERT_EQ(2u, b.Count());
    EXPECT_EQ(MFTTRANSFER_ACTION_TRANSFER_STATUS, b.Last<CMFTTransferStatusInfo>()->GetAction());
    // The next interval counts from the report just sent.
    b.now += milliseconds(4999);
    b.Status(TRANSFER_STATE_TRANSFERRING);
    EXPECT_EQ(2u, b.Count());
    b.now += milliseconds(1);
    b.Status(TRANSFER_STATE_TRANSFERRING);
    EXPECT_EQ(3u, b.Count());
    // The report just sent restarted the interval and the clock has not moved since, so nothing is
    // due.
    EXPECT_FALSE(b.builder.IsPushTransferStatus());
}

TEST(MFTBuilder, OnlyTheFirstFinalStatusIsPushed)
{
    struct Case {
        eTRANSFER_STATE state;
        eMFTTRANSFER_ACTION action;
    };
    // Each case needs its own Builder, since one accepts a single final status. No time passes
    // before the push, so these states are not held to the interval. START has no action of its
    // own here: it goes out as a plain status, yet still closes the builder to later ones.
    for (const Case& c : {Case{TRANSFER_STATE_COMPLETE, MFTTRANSFER_ACTION_TRANSFER_COMPLETE},
                          Case{TRANSFER_STATE_CANCEL, MFTTRANSFER_ACTION_TRANSFER_CANCEL},
                          Case{TRANSFER_STATE_PAUSE, MFTTRANSFER_ACTION_TRANSFER_PAUSE},
                          Case{TRANSFER_STATE_ERROR, MFTTRANSFER_ACTION_TRANSFER_ERROR},
                          Case{TRANSFER_STATE_START, MFTTRANSFER_ACTION_TRANSFER_STATUS}}) {
        Builder b;
        b.builder.PassStartTransfer();
        CTransferError error;
        // Handed over in all five cases, but only the ERROR record may carry it. The others must
        // show empty texts and code 0.
        error.SetErrorType(L"Curl").SetStatusCode(7).SetErrorMessage(L"refused");
        b.Status(c.state, error);
        ASSERT_EQ(1u, b.Count());
        auto record = b.Last<CMFTTransferStatusInfo>();
        EXPECT_EQ(c.action, record->GetAction());
        EXPECT_EQ(c.state, record->GetTransferStatus());
        const bool withError = c.state == TRANSFER_STATE_ERROR;
        EXPECT_EQ(withError ? L"Curl" : L"", record->GetErrorType());
        EXPECT_EQ(withError ? 7 : 0, record->GetErrorCode());
        EXPECT_EQ(withError ? L"refused" : L"", record->GetErrorMessage());

        // Twelve intervals later, so the silence that follows cannot come from throttling. It has
        // to come from the final status already sent.
        b.now += milliseconds(60000);
        b.Status(TRANSFER_STATE_ERROR, error);
        b.Status(TRANSFER_STATE_TRANSFERRING);
        EXPECT_EQ(1u, b.Count());
    }
}

TEST(MFTBuilder, ConcurrentFinalStatusesYieldOne)
{
    Builder b;
    b.builder.PassStartTransfer();
    std::vector<std::thread> threads;
    // Four threads report COMPLETE and four ERROR. Which one wins is open, so the test checks the
    // number of records and not their content.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&b, i]() { b.Status(i % 2 ? TRANSFER_STATE_COMPLETE : TRANSFER_STATE_ERROR); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(1u, b.Count());
}

TEST(MFTBuilder, StatusFiguresAndPercent)
{
    Builder b;
    b.builder.PassStartTransfer();
    // 2 of 3 bytes is 66.67 percent and must come out as 67, so the figure is rounded and not cut
    // off.
    b.status.IncTotalBytes(3);
    b.status.IncTransferTotalBytes(2);
    b.status.PushTransferringId("a");
    b.Status(TRANSFER_STATE_COMPLETE);
    auto record = b.Last<CMFTTransferStatusInfo>();
    ASSERT_TRUE(record);
    EXPECT_EQ(2u, record->GetTransferBytes());
    EXPECT_EQ(3u, record->GetTotalBytes());
    EXPECT_EQ(67, record->GetTransferPercent());
    EXPECT_EQ(1, record->GetTransferringFileCount());
    EXPECT_EQ(L"T-1", Utf8ToWide(record->GetTransferId()));

    struct Case {
        uint64_t done, total;
        int percent;
    };
    // 1 of 3 rounds down to 33. More bytes done than the total, 12 of 10, is capped at 100, and a
    // total of zero gives 0 instead of a division by zero.
    for (const Case& c : {Case{1, 3, 33}, Case{2, 3, 67}, Case{0, 10, 0}, Case{12, 10, 100}, Case{5, 0, 0}})
        EXPECT_EQ(c.percent, CCreateMFTTransferInfo::GetPercent(c.done, c.total)) << c.done << "/" << c.total;
}

TEST(MFTBuilder, GMTText)
{
    EXPECT_EQ(L"GMT+09:00", CCreateMFTTransferInfo::FormatGMT(9 * 3600));
    EXPECT_EQ(L"GMT+00:00", CCreateMFTTransferInfo::FormatGMT(0));
    // 19800 seconds is five and a half hours, but the text keeps whole hours only and its minutes
    // stay 00.
    EXPECT_EQ(L"GMT+05:00", CCreateMFTTransferInfo::FormatGMT(5 * 3600 + 1800));
    // The plus sign is fixed text. A negative hour follows it with its own sign and without zero
    // padding.
    EXPECT_EQ(L"GMT+-5:00", CCreateMFTTransferInfo::FormatGMT(-5 * 3600));
}

TEST(MFTBuilder, FileReportsCarryDigestsAndTimes)
{
    testutil::TempDir dir;
    const std::string path = dir.file("data.txt");
    testutil::WriteFile(path, "hello world");
    struct Case {
        std::wstring type;
        std::wstring value;
    };
    // The type is matched without regard to case and returned as it was set. The crc32 value is
    // written in decimal: 222957957 is 0x0D4A1185. An unsupported type such as sha1 still appears
    // in the record, with an empty value.
    for (const Case& c : {Case{L"MD5", L"5eb63bbbe01eeed093cb22bb8f5acdc3"}, Case{L"crc32", L"222957957"},
                          Case{L"sha1", L""}, Case{L"", L""}}) {
        Builder b;
        b.settings->SetMFTIntegrityType(c.type);
        auto file = boost::make_shared<CUploadFileInfo>();
        file->SetFilePath(Utf8ToWide(path));
        b.builder.PushUploadCompleteFileInfo(file);
        auto record = b.Last<CMFTFileInfo>();
        ASSERT_TRUE(record);
        EXPECT_EQ(MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO, record->GetAction());
        EXPECT_EQ(c.type, record->GetIntegrityType());
        EXPECT_EQ(c.value, record->GetIntegrityValue()) << c.type;
        EXPECT_FALSE(record->GetModifiedTime().empty());
        EXPECT_FALSE(record->GetCreationTime().empty());
    }
    // A missing file gives empty values, not an error.
    Builder b;
    // A supported type, so the empty value below can only be due to the missing file.
    b.settings->SetMFTIntegrityType(L"md5");
    auto missing = boost::make_shared<CUploadFileInfo>();
    missing->SetFilePath(Utf8ToWide(dir.file("none")));
    b.builder.PushUploadCompleteFileInfo(missing);
    EXPECT_EQ(L"", b.Last<CMFTFileInfo>()->GetIntegrityValue());
    EXPECT_EQ(L"", b.Last<CMFTFileInfo>()->GetModifiedTime());
}

TEST(MFTBuilder, FileStartReportMarksTheFileWhenTaken)
{
    Builder b;
    auto download = boost::make_shared<CDownloadFileInfo>();
    download->SetIntegrityValue(L"abc123");
    b.builder.PushStartFileInfo(download, false);
    auto record = b.Last<CMFTFileInfo>();
    ASSERT_TRUE(record);
    EXPECT_EQ(MFTTRANSFER_ACTION_START_DOWNLOAD_FILE_INFO, record->GetAction());
    EXPECT_EQ(L"abc123", record->GetIntegrityValue());  // the record's own value, type empty
    EXPECT_TRUE(download->IsSendMFTStartedFile());

    // The record reaches the callback, hence a count of 1, but a false answer leaves the file
    // unmarked.
    Builder refusing;
    refusing.accept = false;
    auto upload = boost::make_shared<CUploadFileInfo>();
    refusing.builder.PushStartFileInfo(upload, true);
    EXPECT_EQ(1u, refusing.Count());
    EXPECT_FALSE(upload->IsSendMFTStartedFile());

    // Having no callback counts as taken. The same upload object is used again because the refusal
    // above left it unmarked.
    Builder silent;
    silent.builder.SetPushMftInfoCallback(nullptr);
    silent.builder.PushStartFileInfo(upload, true);
    EXPECT_TRUE(upload->IsSendMFTStartedFile());
}

TEST(MFTBuilder, ResponseTimeIsProbedOncePerServerId)
{
    testutil::FixtureServer server;
    Builder b;
    // Builds a new file on each call. A file that already carries the server id gets no report, so
    // reusing one would hide whether the cache was consulted.
    auto makeFile = [&](const std::string& url) {
        auto file = boost::make_shared<CUploadFileInfo>();
        file->SetURL(Utf8ToWide(url));
        return file;
    };
    auto serverReport = [&](const boost::shared_ptr<CTransferFileInfo>& file, const std::wstring& id) {
        b.builder.PushTransferServerInfo(file, L"h", id, L"g", L"37.5", L"", true, nullptr);
    };
    // Counts the speedCheck requests that reached the fixture server, which tells a real probe
    // from a cached answer even when the reported times are equal.
    auto probes = [&]() { return server.Requests("speedCheck").size(); };

    auto first = makeFile(server.Url("/s"));
    auto second = makeFile(server.Url("/s"));
    serverReport(first, L"srv1");
    ASSERT_EQ(1u, b.Count());
    EXPECT_EQ(1u, probes());
    auto report = b.Last<CMFTServerInfo>();
    ASSERT_TRUE(report);
    EXPECT_EQ(MFTTRANSFER_ACTION_TRANSFER_SERVER_INFO, report->GetAction());
    // Kept to compare with the next report: the cached answer must be this same text, not merely
    // another non-zero time.
    const std::wstring measured = report->GetResponseTime();
    EXPECT_NE(L"0", measured);
    EXPECT_EQ(L"srv1", first->GetServerId());
    EXPECT_EQ(L"37.5", first->GetServerLatitude());

    serverReport(second, L"srv1");  // cached
    EXPECT_EQ(2u, b.Count());
    EXPECT_EQ(1u, probes());
    EXPECT_EQ(measured, b.Last<CMFTServerInfo>()->GetResponseTime());
    serverReport(second, L"srv1");  // already on that server: no report
    EXPECT_EQ(2u, b.Count());

    // A failed probe reports and caches 0.
    auto dead = makeFile("http://127.0.0.1:1/s");
    // Needs an id not seen before. Under srv1 the cached time would be used and the unreachable
    // address never tried.
    serverReport(dead, L"srv2");
    EXPECT_EQ(L"0", b.Last<CMFTServerInfo>()->GetResponseTime());

    b.builder.PassStartTransfer();  // keeps the cache
    serverReport(makeFile(server.Url("/s")), L"srv1");
    EXPECT_EQ(1u, probes());
    b.builder.PushStartTransfer(true, TRANSFER_MODE_PLAIN, L"h", L"srv1", L"g");  // empties it
    serverReport(makeFile(server.Url("/s")), L"srv1");
    EXPECT_EQ(2u, probes());
}

}  // namespace
