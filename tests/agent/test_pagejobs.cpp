// The browser-page jobs through the real job manager: the poll answer, the domain row,
// pause and resume of the same job object, the poll time-out on the settable clock, the
// erase handshake, a failure before the engine; the page download's ask-resume round trip
// through the stand-in tray and the agent's own /response, and opening finished files.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>

#include <rapidjson/document.h>

#include <boost/filesystem.hpp>

#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/CMFTTransferThread.h"
#include "agent/jobs/CWebpageDownloadTransferThread.h"
#include "agent/jobs/CWebpageJobState.h"
#include "agent/jobs/CWebpageUploadTransferThread.h"
#include "agent/jobs/JobReportJson.h"
#include "agent/app/AgentJobClasses.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "tests/agent/TransferJobTest.h"
#include "tests/support/HeldStatusIds.h"
#include "tests/support/TestUtil.h"

using jobtest::MemberNames;
using jobtest::WaitUntil;
using testutil::JsonString;

namespace {

// Upload slices whose answers, after the first one's, wait until the script is replaced: a
// run that is to be paused cannot end before the pause, however busy the machine.
const char* const HELD_SLICES = R"({"rules": [{"action": "attachFile", "from": 2, "hold": true}]})";

template <class Record>
boost::shared_ptr<Record> PageRecord(const std::string& id, const std::string& params)
{
    boost::shared_ptr<Record> record = boost::make_shared<Record>(id);
    record->SetRequestParams(Utf8ToWide(params));
    EXPECT_TRUE(record->LoadFromParams()) << params;
    return record;
}

class PageJobTest : public jobtest::TransferJobTestOn<testutil::TrayLibraryTest> {
protected:
    void SetUp() override
    {
        TransferJobTestOn::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        WriteProperty("\"transferStatusDelay\": 50");
        m_target.reset(new testutil::TempDir());
    }

    std::string UploadParams(const std::vector<std::string>& files, const std::string& extra = std::string())
    {
        std::string list;
        for (const std::string& file : files)
            list +=
                (list.empty() ? "" : ",") + std::string("{\"filePath\": ") + JsonString(file) + ", \"rowID\": \"row\"}";
        return "{\"transferServer\": " + JsonString(m_fixture->Url("/upload")) + ", \"domain\": \"page.test\"" +
               ", \"controlID\": \"ctl\", \"files\": [" + list + "]" + (extra.empty() ? "" : ", " + extra) + "}";
    }

    std::string DownloadParams(const std::vector<std::string>& elements, const std::string& extra = std::string())
    {
        std::string list;
        for (const std::string& e : elements)
            list += (list.empty() ? "" : ",") + e;
        return "{\"downloadPath\": " + JsonString(m_target->path()) + ", \"domain\": \"page.test\", \"files\": [" +
               list + "]" + (extra.empty() ? "" : ", " + extra) + "}";
    }

    std::string Element(const std::string& remote, const std::string& name, size_t size)
    {
        return "{\"downloadUrl\": " + JsonString(m_fixture->Url("/" + remote)) +
               ", \"printFileName\": " + JsonString(name) + ", \"fileSize\": " + std::to_string(size) + "}";
    }

    // Polls until the page sees the state word; the answer of that poll.
    rapidjson::Document PollUntil(bool upload, const std::string& id, const std::string& word, int timeoutMs = 60000)
    {
        rapidjson::Document answer;
        WaitUntil(
            [&] {
                std::string text;
                const bool known = upload ? m_manager->GetWebpageUploadTransferState(id, text)
                                          : m_manager->GetWebpageDownloadTransferState(id, text);
                if (!known || text.empty())
                    return false;
                answer.Parse(text.c_str());
                return answer.IsObject() && answer.HasMember("transferState") &&
                       word == answer["transferState"].GetString();
            },
            timeoutMs);
        return answer;
    }

    // Waits for the condition while polling the job's state, as a page does: a paused run
    // that takes long to end on a busy machine must not see a page that stopped polling.
    bool PollingUntil(bool upload, const std::string& id, const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        return WaitUntil(
            [&] {
                std::string text;
                upload ? m_manager->GetWebpageUploadTransferState(id, text)
                       : m_manager->GetWebpageDownloadTransferState(id, text);
                return condition();
            },
            timeoutMs);
    }

    // What the transfer's reporter holds and does, for a failure's message.
    static std::string ReporterState(const std::string& id)
    {
        std::shared_ptr<CMFTManager> manager = CMFTManager::Existing();
        if (!manager)
            return "no report manager";
        std::string text = "stored rows " + std::to_string(manager->GetMftInfoCount(id, "")) +
                           (manager->GetPropertyData(id) ? ", settings stored" : ", no settings");
        std::shared_ptr<CMFTTransferThread> reporter = manager->GetMftTransferThread(id);
        if (!reporter)
            return text + ", no reporter";
        return text + ", reporter: terminate " + std::to_string(reporter->IsTerminate()) + ", may end " +
               std::to_string(reporter->IsCanTerminate()) + ", running " + std::to_string(reporter->IsRunning()) +
               ", senders " + std::to_string(reporter->GetTransferThreadCount()) + ", start sent " +
               std::to_string(reporter->IsSendStartTransfer());
    }

    // Status reports of one final state that the MFT server took ("TransferStatus" posts
    // naming it).
    static size_t StatusReports(const testutil::RawHttpServer& mft, const std::string& state)
    {
        size_t count = 0;
        for (const std::string& raw : mft.Requests()) {
            const jobtest::Received post = jobtest::ParseRaw(raw);
            if (post.Field("_action") == "TransferStatus" && post.Field("_jsonData").find(state) != std::string::npos)
                ++count;
        }
        return count;
    }

    // Nothing more is on its way: the transfer's reporter ended and its settings went with it.
    static bool ReporterEnded(const std::string& id)
    {
        return WaitUntil(
            [&] {
                std::shared_ptr<CMFTManager> reporter = CMFTManager::Existing();
                return reporter && !reporter->GetPropertyData(id);
            },
            60000);
    }

    bool DomainRow(bool upload, std::wstring* files = nullptr)
    {
        std::string transferId;
        std::wstring text;
        const bool found = CTransferInfoDBManager::Instance()->GetDomainInfo(L"page.test", transferId, text, upload);
        if (files)
            *files = text;
        return found;
    }

    std::string Target(const std::string& name) const { return m_target->file(name); }

    std::unique_ptr<testutil::TempDir> m_target;
};

TEST_F(PageJobTest, PollBeforeTheEngineAnswersReadyWithZerosAndNoFiles)
{
    CWebpageUploadTransferThread job(PageRecord<CWebpageTransferInfo>("p0", UploadParams({})));
    std::string text;
    EXPECT_EQ(job.GetWebpageTransferState(text), WEBPAGE_TRANSFER_READY);
    rapidjson::Document answer;
    answer.Parse(text.c_str());
    EXPECT_EQ(MemberNames(answer),
              (std::vector<std::string>{"controlID", "transferID", "transferBytes", "totalBytes", "transferSpeed",
                                        "totalFileCount", "transferCompletedFileCount", "transferState", "client_ip",
                                        "resourceID", "resourceCode", "customError", "stopRetrying"}));
    EXPECT_EQ(std::string(answer["transferState"].GetString()), "Ready");
    EXPECT_EQ(answer["transferBytes"].GetUint64(), 0u);
    EXPECT_TRUE(answer["customError"].IsNull());
}

// The poll answer is written member by member: the text is the one the wide document of the
// same members gives, escapes, other scripts, NULs, extreme numbers and a nested value past
// the writer's own buffers included.
TEST(PollAnswerWriterTest, WritesTheTextOfTheWideDocument)
{
    WDocument expected(rapidjson::kObjectType);
    WAllocator& allocator = expected.GetAllocator();
    job_json::Utf8ObjectWriter writer;
    auto text = [&](const wchar_t* key, const std::wstring& value) {
        job_json::AddString(expected, key, value, allocator);
        writer.String(key, value);
    };
    text(L"plain", L"page-1");
    text(L"empty", L"");
    text(L"escapes", L"quote \" backslash \\ slash / tab \t newline \n bell \x07 del \x7f");
    text(L"scripts", L"\u00e9\u4e2d\U0001F600");
    text(L"nul", std::wstring(L"a\0b", 3));
    text(L"long", std::wstring(6000, L'x'));
    job_json::AddString(expected, L"word", L"Transferring", allocator);
    writer.String(L"word", L"Transferring");
    for (uint64_t n : {uint64_t(0), uint64_t(INT_MAX) + 1, uint64_t(UINT32_MAX) + 1, UINT64_MAX}) {
        job_json::AddUint64(expected, L"bytes", n, allocator);
        writer.Uint64(L"bytes", n);
    }
    for (int n : {INT_MIN, -1, 0, INT_MAX}) {
        job_json::AddInt(expected, L"count", n, allocator);
        writer.Int(L"count", n);
    }
    for (bool b : {true, false}) {
        job_json::AddBool(expected, L"flag", b, allocator);
        writer.Bool(L"flag", b);
    }
    expected.AddMember(WValue(L"none", allocator), WValue(), allocator);
    writer.Null(L"none");
    WDocument kept;
    ParseWideJson(kept, L"{\"files\":[{\"deep\":[[[[[[[[[[[[1.5,-2,null]]]]]]]]]]]],\"name\":\"" +
                            std::wstring(5000, L'n') + L"\",\"ok\":true},[]]}");
    ASSERT_FALSE(kept.HasParseError());
    WValue files;
    CopyJsonValue(files, kept[L"files"], allocator);
    expected.AddMember(WValue(L"files", allocator), files, allocator);
    writer.Value(L"files", kept[L"files"]);
    std::string written = "old text";
    writer.Finish(written);
    EXPECT_EQ(written, JsonToUtf8String(expected));
}

// An end state's files are kept as the UTF-8 text the answer writes: spliced into a poll
// answer they give the bytes that writing the parsed value there gives.
TEST(PollAnswerWriterTest, KeptFilesGiveTheBytesOfTheParsedValue)
{
    const std::wstring texts[] = {
        L"{\"files\":[{\"clientFilePath\":\"/home/a b/\u00e9\u4e2d\U0001F600.txt\",\"fileSize\":18446744073709551615,"
        L"\"isFolder\":false,\"note\":\"quote \\\" tab \\t nul \\u0000 ctl \\u0007\"}]}",
        L"{\"files\":[]}",
        L"{\"other\":1,\"files\":[{\"deep\":[[[1.5,-2,null]]],\"name\":\"" + std::wstring(5000, L'n') + L"\"}]}",
    };
    for (const std::wstring& text : texts) {
        CWebpageJobState page;
        page.SetFilesText(WEBPAGE_TRANSFER_COMPLETE, text);
        const std::shared_ptr<const std::string> kept = page.GetFilesValue(WEBPAGE_TRANSFER_COMPLETE);
        ASSERT_TRUE(kept);
        WDocument parsed;
        ParseWideJson(parsed, text);
        ASSERT_FALSE(parsed.HasParseError());
        job_json::Utf8ObjectWriter expected;
        expected.Int(L"before", 1);
        expected.Value(L"files", parsed[L"files"]);
        expected.Bool(L"after", true);
        // A tail longer than the room kept after the raw value still follows it whole.
        expected.String(L"tail", std::wstring(9000, L't'));
        job_json::Utf8ObjectWriter spliced;
        spliced.Int(L"before", 1);
        spliced.RawValue(L"files", *kept);
        spliced.Bool(L"after", true);
        spliced.String(L"tail", std::wstring(9000, L't'));
        std::string want, got;
        expected.Finish(want);
        spliced.Finish(got);
        EXPECT_EQ(want, got);
    }
    // Text without files keeps nothing, and other states keep their own.
    CWebpageJobState page;
    page.SetFilesText(WEBPAGE_TRANSFER_PAUSE, L"{\"nofiles\":[]}");
    EXPECT_FALSE(page.GetFilesValue(WEBPAGE_TRANSFER_PAUSE));
    page.SetFilesText(WEBPAGE_TRANSFER_ERROR, L"{\"files\":[1]}");
    EXPECT_FALSE(page.GetFilesValue(WEBPAGE_TRANSFER_COMPLETE));
    ASSERT_TRUE(page.GetFilesValue(WEBPAGE_TRANSFER_ERROR));
    EXPECT_EQ("[1]", *page.GetFilesValue(WEBPAGE_TRANSFER_ERROR));
}

// The domain row's files text is what converting the wide text gives, without that text:
// escapes, other scripts, lone surrogates (dropped) and a text past the writer's chunks.
TEST(DomainFilesTextTest, IsTheConvertedWideText)
{
    const std::wstring texts[] = {
        L"[{\"downloadUrl\":\"http://h/a b\",\"printFileName\":\"\u00e9\u4e2d\U0001F600 \\\"q\\\" \\\\ \\t\"}]",
        L"[{\"size\":18446744073709551615,\"x\":-1.5e300,\"ok\":null,\"nul\":\"a\\u0000b\"}]",
        L"[\"" + std::wstring(5000, L'\u00e9') + L"\",\"" + std::wstring(3000, L'x') + L"\"]",
        L"[]",
    };
    for (const std::wstring& text : texts) {
        WDocument parsed;
        ParseWideJson(parsed, text);
        ASSERT_FALSE(parsed.HasParseError()) << WideToUtf8(text);
        EXPECT_EQ(job_json::CompactUtf8Text(parsed), WideToUtf8(JsonToWideString(parsed)));
    }
    WDocument lone(rapidjson::kArrayType);
    const std::wstring surrogates = {L'a', wchar_t(0xDC00), L'b', wchar_t(0xD800)};
    lone.PushBack(WValue(surrogates.c_str(), static_cast<rapidjson::SizeType>(surrogates.size()), lone.GetAllocator()),
                  lone.GetAllocator());
    EXPECT_EQ(job_json::CompactUtf8Text(lone), "[\"ab\"]");
    EXPECT_EQ(job_json::CompactUtf8Text(WValue()), "null");
}

// Items written one by one give the text that keeping the whole files text gives.
TEST(PollAnswerWriterTest, ItemsWrittenOneByOneGiveTheKeptText)
{
    WDocument whole(rapidjson::kObjectType);
    WAllocator& allocator = whole.GetAllocator();
    WValue files(rapidjson::kArrayType);
    job_json::Utf8ArrayWriter written;
    alignas(std::max_align_t) char block[1024];
    WAllocator itemAllocator(block, sizeof(block));
    const std::wstring names[] = {L"plain.txt", L"\u00e9\u4e2d\U0001F600 \"q\" \\ \t", std::wstring(L"n\0ul", 4),
                                  std::wstring(3000, L'x')};
    uint64_t size = 0;
    for (const std::wstring& name : names) {
        for (WAllocator* a : {&allocator, &itemAllocator}) {
            WValue item(rapidjson::kObjectType);
            job_json::AddString(item, L"clientFileName", name, *a);
            job_json::AddUint64(item, L"fileSize", size, *a);
            job_json::AddBool(item, L"isFolder", false, *a);
            if (a == &allocator)
                files.PushBack(item, allocator);
            else
                written.Item(item);
        }
        itemAllocator.Clear();
        size = size * 7 + UINT64_MAX / 3;
    }
    whole.AddMember(WValue(L"files", allocator), files, allocator);
    CWebpageJobState page;
    page.SetFilesText(WEBPAGE_TRANSFER_COMPLETE, JsonToWideString(whole));
    ASSERT_TRUE(page.GetFilesValue(WEBPAGE_TRANSFER_COMPLETE));
    EXPECT_EQ(*page.GetFilesValue(WEBPAGE_TRANSFER_COMPLETE), written.Finish());
}

TEST_F(PageJobTest, CompletedUploadIsErasedAtThePollThatSeesItAndLeavesNoDomainRow)
{
    testutil::WriteFile(m_files->file("p.txt"), "page upload");
    auto record = PageRecord<CWebpageTransferInfo>("pu-1", UploadParams({m_files->file("p.txt")}));
    const std::wstring url = Utf8ToWide(m_fixture->Url("/upload"));
    CIotConfig::Instance()->SetSpeedCheckValue(url, 1000);
    m_manager->PushStartWebpageUpload(record);
    rapidjson::Document done = PollUntil(true, "pu-1", "Complete");
    // The poll that sees the end forgets the speed-check target of the upload's address.
    EXPECT_EQ(CIotConfig::Instance()->GetSpeedCheckValue(url), 0u);
    ASSERT_TRUE(done.IsObject());
    ASSERT_TRUE(done.HasMember("files"));
    EXPECT_EQ(std::string(done["files"][0]["fileState"].GetString()), "complete");
    EXPECT_TRUE(done["files"][0]["firstTransferCompleted"].GetBool());
    EXPECT_EQ(testutil::ReadFile(m_fixture->StoragePath("p.txt")), "page upload");
    EXPECT_FALSE(DomainRow(true));
    // The erase item came first or comes now: either way the job goes.
    ASSERT_TRUE(WaitUntil([&] {
        std::string text;
        return !m_manager->GetWebpageUploadTransferState("pu-1", text);
    }));
}

// A page upload of many small files: each file's getFileInfo and attachFileCompleted take
// a kept connection of the job's, so the server sees far fewer connections than files; a
// server that closes every kept connection after its answer costs new connections, not
// failed files.
TEST_F(PageJobTest, ManyFilesShareTheJobsConnections)
{
    // Eight sessions: a few kept connections serve every file.
    WriteProperty("\"transferStatusDelay\": 50, \"uploadSessionCount\": 8");
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) {
        paths.push_back(m_files->file("f" + std::to_string(i) + ".bin"));
        testutil::WriteFile(paths.back(), std::string(1024, static_cast<char>('a' + i % 26)));
    }
    const std::wstring url = Utf8ToWide(m_fixture->Url("/upload"));
    struct Case {
        const char* id;
        int files;
        bool closeKept;
    } cases[] = {{"many-kept", 300, false}, {"many-closed", 40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        m_fixture->SetScript(c.closeKept ? R"({"close_kept": true})" : "{}");
        const long long before = m_fixture->ConnectionCount();
        CIotConfig::Instance()->SetSpeedCheckValue(url, 1000);
        const std::vector<std::string> files(paths.begin(), paths.begin() + c.files);
        m_manager->PushStartWebpageUpload(PageRecord<CWebpageTransferInfo>(c.id, UploadParams(files)));
        rapidjson::Document done = PollUntil(true, c.id, "Complete", 120000);
        ASSERT_TRUE(done.IsObject() && done.HasMember("files"));
        ASSERT_EQ(done["files"].Size(), static_cast<rapidjson::SizeType>(c.files));
        for (const auto& file : done["files"].GetArray())
            ASSERT_EQ(std::string(file["fileState"].GetString()), "complete");
        const long long opened = m_fixture->ConnectionCount() - before;
        std::printf("[ figures  ] %s: %d files, %zu requests, %lld connections\n", c.id, c.files,
                    m_fixture->Requests().size(), opened);
        if (!c.closeKept) {
            EXPECT_LE(opened, c.files / 10);
        }
        m_fixture->ClearLog();
        ASSERT_TRUE(WaitUntil([&] {
            std::string text;
            return !m_manager->GetWebpageUploadTransferState(c.id, text);
        }));
    }
}

TEST_F(PageJobTest, PausedUploadKeepsItsDomainRowAndResumesTheSameJob)
{
    testutil::WriteFile(m_files->file("slow.bin"), std::string(1500000, 's'));
    m_fixture->SetScript(HELD_SLICES);
    auto record = PageRecord<CWebpageTransferInfo>("pu-2", UploadParams({m_files->file("slow.bin")}));
    m_manager->PushStartWebpageUpload(record);
    PollUntil(true, "pu-2", "Transferring");
    ASSERT_TRUE(WaitUntil([&] { return !m_fixture->Requests("attachFile").empty(); }));
    m_manager->PushPauseWebpageUpload(record);
    rapidjson::Document paused = PollUntil(true, "pu-2", "Pause");
    ASSERT_TRUE(paused.HasMember("files")) << "no files in the pause answer";
    EXPECT_FALSE(paused["files"][0].HasMember("firstTransferCompleted"));
    EXPECT_TRUE(DomainRow(true));
    // Polls never erase a paused job.
    std::string text;
    EXPECT_TRUE(m_manager->GetWebpageUploadTransferState("pu-2", text));
    m_fixture->SetScript("{}");
    m_manager->PushStartWebpageUpload(record);
    rapidjson::Document done = PollUntil(true, "pu-2", "Complete");
    ASSERT_TRUE(done.IsObject() && std::string(done["transferState"].GetString()) == "Complete")
        << (done.IsObject() ? done["transferState"].GetString() : "no answer") << " "
        << (done.IsObject() ? done["resourceID"].GetString() : "");
    EXPECT_TRUE(testutil::ReadFile(m_fixture->StoragePath("slow.bin")) == std::string(1500000, 's'));
    EXPECT_FALSE(DomainRow(true));
}

// A start that comes while the paused run is still ending is carried out once it has ended.
TEST_F(PageJobTest, AResumeRightAfterThePauseIsNotLost)
{
    testutil::WriteFile(m_files->file("slow.bin"), std::string(1500000, 's'));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string id = "pu-again-" + std::to_string(round);
        m_fixture->SetScript("{\"upload_rate\": 300000}");
        auto record = PageRecord<CWebpageTransferInfo>(id, UploadParams({m_files->file("slow.bin")}));
        m_manager->PushStartWebpageUpload(record);
        PollUntil(true, id, "Transferring");
        ASSERT_TRUE(WaitUntil([&] { return !m_fixture->Requests("attachFile").empty(); }));
        m_fixture->SetScript("{}");
        m_manager->PushPauseWebpageUpload(record);
        m_manager->PushStartWebpageUpload(record);
        rapidjson::Document done = PollUntil(true, id, "Complete");
        ASSERT_TRUE(done.IsObject() && std::string(done["transferState"].GetString()) == "Complete");
        m_fixture->ClearLog();
    }
}

// The cancel of a paused upload that names an MFT server is reported once: also when the
// pause report has just gone out and the paused run's reporter is still ending.
TEST_F(PageJobTest, CancelOfAPausedUploadIsReportedToTheMftServerOnce)
{
    testutil::WriteFile(m_files->file("slow.bin"), std::string(1500000, 's'));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string id = "pu-mft-" + std::to_string(round);
        testutil::RawHttpServer mft;
        mft.SetDefaultResponse(testutil::RawHttpServer::Response(200, "ok"));
        auto reports = [&mft](const std::string& state) { return StatusReports(mft, state); };
        m_fixture->SetScript(HELD_SLICES);
        auto record = PageRecord<CWebpageTransferInfo>(
            id, UploadParams({m_files->file("slow.bin")}, "\"monitorServer\": " + JsonString(mft.Url("/mft"))));
        m_manager->PushStartWebpageUpload(record);
        PollUntil(true, id, "Transferring");
        m_manager->PushPauseWebpageUpload(record);
        rapidjson::Document paused = PollUntil(true, id, "Pause");
        ASSERT_TRUE(paused.IsObject() && std::string(paused["transferState"].GetString()) == "Pause");
        // The cancel comes after the pause report arrived, or while it may be on its way.
        if (round % 2 == 0) {
            ASSERT_TRUE(PollingUntil(true, id, [&] { return reports("transferPause") == 1; }))
                << ReporterState(id) << ", " << mft.Requests().size() << " posts";
        }
        m_manager->PushTerminateWebpageUpload(record);
        EXPECT_TRUE(WaitUntil([&] { return reports("transferCancel") >= 1; }, 60000))
            << ReporterState(id) << ", " << mft.Requests().size() << " posts";
        ASSERT_TRUE(ReporterEnded(id));
        EXPECT_EQ(reports("transferPause"), 1u);
        EXPECT_EQ(reports("transferCancel"), 1u);
        m_fixture->SetScript("{}");
    }
}

// A page upload whose paused run's thread is held after the run, before the run's end
// would let the reporter end, until the page cancels the job. The cancel's report is
// stored only once that thread has ended and what its end did to the reporter has taken
// effect: an ending reporter has ended.
class PausedRunEndsDuringTheCancel : public CWebpageUploadTransferThread {
public:
    using CWebpageUploadTransferThread::CWebpageUploadTransferThread;

    void Entry() override
    {
        CWebpageUploadTransferThread::Entry();
        if (!IsPause())
            return;
        std::unique_lock<std::mutex> lock(m_lock);
        m_held = true;
        m_condition.notify_all();
        m_condition.wait(lock, [this] { return m_released; });
    }
    void CreateTransferCancelMftInfo() override
    {
        m_cancelling = true;
        CWebpageUploadTransferThread::CreateTransferCancelMftInfo();
    }
    bool InsertMftInfoDB(boost::shared_ptr<CMFTTransferInfo> info) override
    {
        if (m_cancelling) {
            Release();
            join();
            const std::string id = GetTransferId();
            reporterSettled = WaitUntil(
                [&] {
                    std::shared_ptr<CMFTManager> manager = CMFTManager::Existing();
                    std::shared_ptr<CMFTTransferThread> reporter =
                        manager ? manager->GetMftTransferThread(id) : nullptr;
                    return !reporter || reporter->IsTerminate() || !reporter->IsCanTerminate();
                },
                60000);
        }
        return CWebpageUploadTransferThread::InsertMftInfoDB(info);
    }
    bool Held()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_held;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_condition.notify_all();
    }

    std::atomic<bool> reporterSettled{false};

private:
    std::mutex m_lock;
    std::condition_variable m_condition;
    bool m_held = false;      // guarded by m_lock
    bool m_released = false;  // guarded by m_lock
    std::atomic<bool> m_cancelling{false};
};

// The paused run's thread ends while the cancel of the paused job is being reported: its
// end must not end the reporter that the cancel's report needs.
TEST_F(PageJobTest, APausedRunThatEndsDuringTheCancelLeavesTheCancelReported)
{
    testutil::WriteFile(m_files->file("slow.bin"), std::string(1500000, 's'));
    std::weak_ptr<PausedRunEndsDuringTheCancel> made;
    CActivateTransferManagerThread::RegisterJobFactory(
        AGENT_JOB_WEBPAGE_UPLOAD, [&](const boost::shared_ptr<CTransferBaseInfo>& record) -> CAgentTransferJobPtr {
            auto job = std::make_shared<PausedRunEndsDuringTheCancel>(
                boost::dynamic_pointer_cast<CWebpageTransferInfo>(record));
            made = job;
            return job;
        });
    struct RealFactories {
        ~RealFactories() { RegisterAgentJobClasses(); }
    } realFactories;
    // A test that ends early never leaves the run's thread held.
    struct ReleaseAtEnd {
        std::weak_ptr<PausedRunEndsDuringTheCancel>& job;
        ~ReleaseAtEnd()
        {
            if (std::shared_ptr<PausedRunEndsDuringTheCancel> held = job.lock())
                held->Release();
        }
    } releaseAtEnd{made};
    testutil::RawHttpServer mft;
    mft.SetDefaultResponse(testutil::RawHttpServer::Response(200, "ok"));
    auto reports = [&mft](const std::string& state) { return StatusReports(mft, state); };
    const std::string id = "pu-mft-held";
    m_fixture->SetScript(HELD_SLICES);
    auto record = PageRecord<CWebpageTransferInfo>(
        id, UploadParams({m_files->file("slow.bin")}, "\"monitorServer\": " + JsonString(mft.Url("/mft"))));
    m_manager->PushStartWebpageUpload(record);
    PollUntil(true, id, "Transferring");
    m_manager->PushPauseWebpageUpload(record);
    rapidjson::Document paused = PollUntil(true, id, "Pause");
    ASSERT_TRUE(paused.IsObject() && std::string(paused["transferState"].GetString()) == "Pause");
    std::shared_ptr<PausedRunEndsDuringTheCancel> job = made.lock();
    ASSERT_TRUE(job);
    ASSERT_TRUE(PollingUntil(true, id, [&] { return job->Held() && reports("transferPause") == 1; }));
    m_manager->PushTerminateWebpageUpload(record);
    EXPECT_TRUE(WaitUntil([&] { return reports("transferCancel") >= 1; }, 60000));
    EXPECT_TRUE(job->reporterSettled);
    job.reset();
    ASSERT_TRUE(ReporterEnded(id));
    EXPECT_EQ(reports("transferPause"), 1u);
    EXPECT_EQ(reports("transferCancel"), 1u);
    m_fixture->SetScript("{}");
}

TEST_F(PageJobTest, APageThatStopsPollingCancelsTheUploadOnce)
{
    boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
    std::mutex clockLock;
    job_clock::SetClock([&] {
        std::lock_guard<std::mutex> lock(clockLock);
        return now;
    });
    testutil::WriteFile(m_files->file("slow.bin"), std::string(2000000, 's'));
    m_fixture->SetScript("{\"upload_rate\": 100000}");
    auto record = PageRecord<CWebpageTransferInfo>("pu-3", UploadParams({m_files->file("slow.bin")}));
    m_manager->PushStartWebpageUpload(record);
    PollUntil(true, "pu-3", "Transferring");
    // The clock moves in steps shorter than a stall, so the time-out sees a page that
    // stopped polling rather than stalled callbacks.
    for (int step = 0; step < 8; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard<std::mutex> lock(clockLock);
        now += boost::posix_time::seconds(5);
    }
    ASSERT_TRUE(WaitUntil([&] { return DebugLog().find("WebpageUpload CheckTimeout ") != std::string::npos; }));
    PollUntil(true, "pu-3", "Cancel");
    const std::string log = DebugLog();
    EXPECT_EQ(log.find("WebpageUpload CheckTimeout "), log.rfind("WebpageUpload CheckTimeout "));
    EXPECT_TRUE(DomainRow(true));
}

TEST_F(PageJobTest, AFailureBeforeTheEngineEndsInErrorWithItsPhase)
{
    auto record =
        PageRecord<CWebpageTransferInfo>("pu-4", "{\"transferServer\": \"http://127.0.0.1:1/\", \"files\": {}}");
    m_manager->PushStartWebpageUpload(record);
    rapidjson::Document failed = PollUntil(true, "pu-4", "Error");
    ASSERT_TRUE(failed.IsObject());
    EXPECT_EQ(std::string(failed["resourceID"].GetString()), "makeTransferList");
    ASSERT_TRUE(WaitUntil([&] {
        std::string text;
        return !m_manager->GetWebpageUploadTransferState("pu-4", text);
    }));
}

// The error confirmation's "errorSocket" stays when the engine reports a status id after it
// (one reported before the error and held until the run ended in it); a new run takes the
// engine's ids again.
TEST_F(PageJobTest, AStatusIdAfterTheErrorLeavesTheErrorResourceUntilTheNextRun)
{
    // One session: the first slice arrives, and "transferring" is reported, before the
    // second slice fails.
    WriteProperty("\"transferStatusDelay\": 50, \"downloadSessionCount\": 1");
    testutil::WriteFile(m_fixture->StoragePath("f.bin"), std::string(300000, 'f'));
    m_fixture->SetScript(R"({"rules": [{"action": "download", "from": 2, "status": 500}]})");
    using HeldStatusDownload =
        testutil::HeldStatusJob<CWebpageDownloadTransferThread, CWebpageDownloadTransferThread::FileInfoListPtr>;
    testutil::HeldJobWatch<HeldStatusDownload> job;
    CActivateTransferManagerThread::RegisterJobFactory(
        AGENT_JOB_WEBPAGE_DOWNLOAD, [&](const boost::shared_ptr<CTransferBaseInfo>& record) -> CAgentTransferJobPtr {
            return job.Keep(std::make_shared<HeldStatusDownload>(
                boost::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(record)));
        });
    struct RealFactories {
        ~RealFactories() { RegisterAgentJobClasses(); }
    } realFactories;
    m_manager->PushStartWebpageDownload(PageRecord<CWebpageDownloadTransferInfo>(
        "held-1", DownloadParams({Element("f.bin", "f.bin", 300000)}, "\"retryCount\": 0, \"retryDelay\": 0")));
    ASSERT_TRUE(WaitUntil([&] { return job.Released() >= 0; }));
    EXPECT_GT(job.Released(), 0);
    rapidjson::Document failed = PollUntil(false, "held-1", "Error");
    ASSERT_TRUE(failed.IsObject() && failed.HasMember("resourceID"));
    EXPECT_EQ(std::string(failed["resourceID"].GetString()), "errorSocket");

    CWebpageJobState page;
    page.SetStatusId(L"errorSocket", L"0500", L"Failed");
    page.Reset();
    page.SetTransferStatusId(TRANSFER_STATUS_ID_TRANSFER);
    std::wstring id, code, custom;
    page.GetStatusId(id, code, custom);
    EXPECT_EQ(id, L"transferring");
    EXPECT_EQ(code + custom, L"");
}

TEST_F(PageJobTest, EraseHandshakeInBothOrders)
{
    CWebpageJobState jobFirst;
    EXPECT_FALSE(jobFirst.SetCheckEraseThreadEvent(true));
    EXPECT_TRUE(jobFirst.SetEnableEraseTransferThread(true));
    CWebpageJobState pageFirst;
    EXPECT_FALSE(pageFirst.SetEnableEraseTransferThread(true));
    EXPECT_TRUE(pageFirst.SetCheckEraseThreadEvent(true));
}

// ---- Page download -----------------------------------------------------------------------

// Has the stand-in tray answer the resume question by posting `answer` to the agent's
// /response for the transfer.
std::string AnswerScript(const std::string& transferId, const std::string& answer)
{
    return "{\"rules\": [{\"path\": \"/command\", \"action\": \"openAskResumeDialog\", \"post_after\": "
           "[[[\"_action\", \"resultResumeDialog\"], [\"_transferId\", \"" +
           transferId + "\"], [\"_param\", " + JsonString(answer) + "]]], \"post_delay_ms\": 100}]}";
}

struct AskCase {
    const char* name;
    const char* answer;
    const char* landsIn;   // "" when nothing is downloaded
    const char* endState;  // poll word at the end
};

TEST_F(PageJobTest, AskResumeAnswersApplyToTheExistingTarget)
{
    ASSERT_TRUE(StartTray());
    const AskCase cases[] = {
        {"auto", "{\"isCheckAll\":true,\"type\":104}", "a(1).txt", "Complete"},
        {"saveas", "", "b.txt", "Complete"},
        {"skip", "{\"isCheckAll\":false,\"type\":105}", "", "Complete"},
        {"cancel", "{\"isCheckAll\":false,\"type\":5101}", "", "Cancel"},
        {"badjson", "{nope", "a(1).txt", "Complete"},
    };
    int n = 0;
    for (const AskCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_target.reset(new testutil::TempDir());
        testutil::WriteFile(Target("a.txt"), "old");
        testutil::WriteFile(m_fixture->StoragePath("a.txt"), "fresh");
        const std::string answer =
            std::string(c.name) == "saveas"
                ? "{\"isCheckAll\":true,\"type\":103,\"filePath\":" + JsonString(m_target->path()) +
                      ",\"newFileName\":\"b.txt\"}"
                : std::string(c.answer);
        const std::string id = "ask-" + std::to_string(n++);
        StandIn().SetScript(AnswerScript(id, answer));
        StandIn().ClearLog();
        auto record = PageRecord<CWebpageDownloadTransferInfo>(
            id, DownloadParams({Element("a.txt", "a.txt", 5)}, "\"target-action\": \"confirm\""));
        m_manager->PushStartWebpageDownload(record);
        PollUntil(false, id, c.endState);
        EXPECT_EQ(testutil::ReadFile(Target("a.txt")), "old");
        if (*c.landsIn) {
            EXPECT_EQ(testutil::ReadFile(Target(c.landsIn)), "fresh");
        }
        EXPECT_FALSE(boost::filesystem::exists(Target("a(1).txt")) && !*c.landsIn);
        ASSERT_TRUE(StandIn().WaitForRequests("openAskResumeDialog", 1));
        const auto asked = StandIn().Requests("openAskResumeDialog");
        rapidjson::Document question;
        question.Parse(asked[0].Field("_param").c_str());
        ASSERT_TRUE(question.IsObject());
        EXPECT_EQ(MemberNames(question),
                  (std::vector<std::string>{"action", "transferId", "filePath", "autoFileName", "fileSize",
                                            "isResumeDownload", "language", "resource"}));
        EXPECT_EQ(std::string(question["autoFileName"].GetString()), "a(1).txt");
        // A remembered answer is gone once the download completed.
        bool all = false;
        int decision = -1;
        CTransferInfoDBManager::Instance()->GetDuplicationInfo(id, all, decision);
        if (std::string(c.endState) == "Complete") {
            EXPECT_EQ(decision, -1);
        }
    }
}

TEST_F(PageJobTest, WithoutAnAnswerTheDownloadTakesTheAutomaticName)
{
    ASSERT_TRUE(StartTray());
    CWebpageDownloadTransferThread::SetAskResumeTimeouts(600, 100);
    testutil::WriteFile(Target("a.txt"), "old");
    testutil::WriteFile(m_fixture->StoragePath("a.txt"), "fresh");
    StandIn().SetScript("{\"rules\": []}");
    auto record = PageRecord<CWebpageDownloadTransferInfo>(
        "ask-none", DownloadParams({Element("a.txt", "a.txt", 5)}, "\"target-action\": \"confirm\""));
    // An answer that nobody asked for changes nothing.
    m_manager->PushStartWebpageDownload(record);
    PollUntil(false, "ask-none", "Complete");
    CWebpageDownloadTransferThread::SetAskResumeTimeouts(0, 0);
    EXPECT_EQ(testutil::ReadFile(Target("a.txt")), "old");
    EXPECT_EQ(testutil::ReadFile(Target("a(1).txt")), "fresh");
}

TEST_F(PageJobTest, PausedDownloadKeepsItsPartialFileAndResumesFetchingOnlyWhatIsMissing)
{
    std::string big(2 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('A' + (i * 11) % 26);
    testutil::WriteFile(m_fixture->StoragePath("big.bin"), big);
    // Two sessions, and slice answers after the sixth wait until the script is replaced: the
    // pause always meets the download under way, and at most the two held ranges of the
    // paused run can reach the log after it is cleared.
    WriteProperty("\"transferStatusDelay\": 50, \"downloadSessionCount\": 2");
    m_fixture->SetScript(R"({"rules": [{"action": "download", "from": 7, "hold": true}]})");
    const std::string params = DownloadParams({Element("big.bin", "big.bin", big.size())});
    auto record = PageRecord<CWebpageDownloadTransferInfo>("pd-pause", params);
    m_manager->PushStartWebpageDownload(record);
    PollUntil(false, "pd-pause", "Transferring");
    // The records are built: the parsed request is gone, and the domain row has the files.
    EXPECT_TRUE(record->GetJsonRequestParams().IsNull());
    WDocument request;
    ParseWideJson(request, Utf8ToWide(params));
    const std::wstring requestFiles = Utf8ToWide(WideToUtf8(JsonToWideString(request[L"files"])));
    std::wstring rowFiles;
    EXPECT_TRUE(DomainRow(false, &rowFiles));
    EXPECT_EQ(rowFiles, requestFiles);
    // Served ranges are not yet written ones: wait until the store holds finished slices.
    ASSERT_TRUE(WaitUntil([&] { return CompletedSliceRows() >= 2; })) << CompletedSliceRows();
    m_manager->PushPauseWebpageDownload(record);
    rapidjson::Document paused = PollUntil(false, "pd-pause", "Pause");
    ASSERT_TRUE(paused.IsObject() && paused.HasMember("files"));
    EXPECT_EQ(std::string(paused["files"][0]["fileState"].GetString()), "pause");
    EXPECT_TRUE(boost::filesystem::exists(Target("big.bin.cvn")));
    EXPECT_TRUE(testutil::ReadFile(Target("big.bin")) != big);
    EXPECT_TRUE(DomainRow(false, &rowFiles));
    EXPECT_EQ(rowFiles, requestFiles);
    const uint64_t before = paused["transferBytes"].GetUint64();
    EXPECT_GT(before, 0u);
    m_fixture->SetScript("{}");
    m_fixture->ClearLog();
    m_manager->PushStartWebpageDownload(record);
    rapidjson::Document done = PollUntil(false, "pd-pause", "Complete");
    ASSERT_TRUE(done.IsObject() && std::string(done["transferState"].GetString()) == "Complete");
    EXPECT_TRUE(testutil::ReadFile(Target("big.bin")) == big);
    uint64_t servedBytes = 0;
    for (const auto& request : m_fixture->Requests("download")) {
        const std::string range = request.Header("range");
        const size_t dash = range.find('-');
        if (range.compare(0, 6, "bytes=") == 0 && dash != std::string::npos)
            servedBytes += std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(6, dash - 6)) + 1;
    }
    EXPECT_LT(servedBytes, big.size());
    EXPECT_FALSE(DomainRow(false));
}

// Once in real time: a page download whose page stops polling ends in Cancel after 30 s.
TEST_F(PageJobTest, ADownloadWhosePageStopsPollingIsCancelledAfterThirtySeconds)
{
    testutil::WriteFile(m_fixture->StoragePath("long.bin"), std::string(16 * 1024 * 1024, 'l'));
    m_fixture->SetScript("{\"download_rate\": 10000}");
    auto record = PageRecord<CWebpageDownloadTransferInfo>(
        "pd-timeout", DownloadParams({Element("long.bin", "long.bin", 16 * 1024 * 1024)}));
    m_manager->PushStartWebpageDownload(record);
    PollUntil(false, "pd-timeout", "Transferring");
    const auto polled = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        WaitUntil([&] { return DebugLog().find("WebpageDownload CheckTimeout ") != std::string::npos; }, 45000));
    EXPECT_GE(std::chrono::steady_clock::now() - polled, std::chrono::seconds(29));
    rapidjson::Document cancelled = PollUntil(false, "pd-timeout", "Cancel");
    ASSERT_TRUE(cancelled.IsObject() && std::string(cancelled["transferState"].GetString()) == "Cancel");
}

TEST_F(PageJobTest, ImmediateOpenHandsOnlyTheFinishedFileToTheTray)
{
    ASSERT_TRUE(StartTray());
    StandIn().SetScript("{\"rules\": []}");
    testutil::WriteFile(m_fixture->StoragePath("open.txt"), "open me");
    auto record =
        PageRecord<CWebpageDownloadTransferInfo>("open-1", DownloadParams({Element("open.txt", "open.txt", 7)}));
    record->SetIsExecute(true);
    m_manager->PushStartWebpageDownload(record);
    PollUntil(false, "open-1", "Complete");
    ASSERT_TRUE(StandIn().WaitForRequests("executeFile", 1));
    EXPECT_EQ(StandIn().Requests("executeFile")[0].Field("_filePath"), Target("open.txt"));
    EXPECT_EQ(testutil::ReadFile(Target("open.txt")), "open me");
}

TEST_F(PageJobTest, RestoreIsHandedToTheTrayAndRetriedWhenTheTrayIsGone)
{
    ASSERT_TRUE(StartTray());
    CJobTrayWatch::SetPeriodMs(200);
    auto record = PageRecord<CRestoreTransferInfo>("rs-1", "{\"files\": []}");
    m_manager->PushStartRestore(record);
    ASSERT_TRUE(StandIn().WaitForRequests("transferStart", 1));
    const auto start = StandIn().Requests("transferStart")[0];
    EXPECT_EQ(start.path, "/trayTransferCommand");
    EXPECT_EQ(start.Field("_transferType"), "12");
    EXPECT_EQ(start.Field("_transferId"), "rs-1");
    EXPECT_EQ(start.Field("_retryTransfer"), "false");
    const auto began = std::chrono::steady_clock::now();
    StandIn().KillAll();
    // The record reached the retry scheduler (which may already have handed it back).
    std::shared_ptr<CRetryTransferManagerThread> retry = CRetryTransferManagerThread::Instance();
    ASSERT_TRUE(
        WaitUntil([&] { return retry->GetList().GetTransferInfo(L"rs-1") || retry->GetHandOverCount() > 0; }, 60000))
        << m_manager->GetDownloadTransferIds("x") << " handovers "
        << CRetryTransferManagerThread::Instance()->GetHandOverCount() << " size "
        << CRetryTransferManagerThread::Instance()->GetList().Size();
    // Seen by the watch, not by the tray calls' 30-s time-outs.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    CJobTrayWatch::SetPeriodMs(1000);
}

}  // namespace
