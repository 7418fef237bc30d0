// Relay downloads against the loopback fixture server: the file announcement, slices
// fetched through a relay URL, and the progress reports of relay jobs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>
#include <boost/filesystem.hpp>
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/download/CDownloadTransferThread.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestTransferJob.h"
#include "tests/support/TestUtil.h"

using namespace testutil;
typedef std::vector<std::string> Names;

namespace {

const int64_t kSlice = 4096;

std::string Bytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data)
        c = static_cast<char>(random() & 0xff);
    return data;
}

// One relay download job: two sessions, post data on the job and on every file.
struct RelayJob : DownloadTestJob {
    explicit RelayJob(bool relayJob, int64_t sliceSize = kSlice) : DownloadTestJob(2, "range", Options(sliceSize))
    {
        settings->IsViaTransfer(relayJob);
        settings->PushPostData(L"jobKey", L"jv");
    }
    static DownloadJobOptions Options(int64_t sliceSize)
    {
        DownloadJobOptions options;
        options.transferId = "relay-1";
        options.sliceSize = sliceSize;
        options.highSpeed = true;
        return options;
    }
    boost::shared_ptr<CDownloadFileInfo> Add(const std::string& id, const std::string& url, const std::string& via,
                                             const std::wstring& name, uint64_t size)
    {
        auto file = DownloadTestJob::Add(id, url, name, size);
        file->SetViaUrl(Utf8ToWide(via));
        file->SetPostData(L"fileKey", L"fv");
        return file;
    }
};

std::set<std::string> Ranges(const std::vector<FixtureRequest>& requests, const char* start, const char* end)
{
    std::set<std::string> ranges;
    for (const FixtureRequest& r : requests)
        ranges.insert(r.Field(start) + "-" + r.Field(end));
    return ranges;
}

}  // namespace

class RelayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CDownloadTransferThread::SetNotReadyDelayMs(0); }
    FixtureServer server;
};

TEST_F(RelayTest, RequestsGoWhereTheViaUrlAndTheRelayFlagSay)
{
    struct Case {
        const char* name;
        bool relayJob;
        bool viaUrl;
    };
    const Case cases[] = {{"via url in a plain job", false, true},
                          {"via url in a relay job", true, true},
                          {"relay job without via url", true, false}};
    const std::string data = Bytes(3 * kSlice + 123, 1);
    WriteFile(server.StoragePath("src.bin"), data);
    const std::string fileUrl = server.Url("/src.bin");
    const std::string via = server.Url("/relay/viatransfer");
    const std::set<std::string> ranges = {"0-4095", "4096-8191", "8192-12287", "12288-12410"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.ClearLog();
        RelayJob job(c.relayJob);
        auto file = job.Add("f", fileUrl, c.viaUrl ? via : "", L"out.bin", data.size());
        ASSERT_EQ(job.Run(), "completed");
        EXPECT_EQ(ReadFile(job.Path("out.bin")), data);
        EXPECT_TRUE(job.job->Confirmations().empty());

        // Announced once, before any slice, to the relay (or the file's URL).
        const auto infos = server.Requests("downloadFileInfo");
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_TRUE(file->IsSendDownloadFileInfo());
        EXPECT_EQ(infos[0].path, c.viaUrl ? "/relay/viatransfer" : "/src.bin");
        EXPECT_EQ(infos[0].fieldOrder,
                  (Names{"_action", "_fileName", "_fileSize", "_filePath", "_transferId", "_isFolder",
                         c.viaUrl ? "_destination" : "_resumeInfo", "jobKey", "fileKey"}));
        EXPECT_EQ(infos[0].Field("_fileName"), "out.bin");
        EXPECT_EQ(infos[0].Field("_fileSize"), std::to_string(data.size()));
        EXPECT_EQ(infos[0].Field("_filePath"), job.Path("out.bin"));
        EXPECT_EQ(infos[0].Field("_transferId"), "relay-1");
        EXPECT_EQ(infos[0].Field("_isFolder"), "0");
        if (c.viaUrl) {
            EXPECT_EQ(infos[0].Field("_destination"), fileUrl);
        }
        // Slices: through the relay with the destination, or the plain ranged GETs.
        const auto viaSlices = server.Requests("getFileSlice");
        const auto plainSlices = server.Requests("download");
        if (c.viaUrl) {
            EXPECT_TRUE(plainSlices.empty());
            ASSERT_EQ(viaSlices.size(), 4u);
            for (const FixtureRequest& r : viaSlices) {
                EXPECT_EQ(r.path, "/relay/viatransfer");
                EXPECT_EQ(r.fieldOrder, (Names{"_action", "_startOffset", "_endOffset", "_destination"}));
                EXPECT_EQ(r.Field("_destination"), fileUrl);
                EXPECT_GT(r.seq, infos[0].seq);
            }
            EXPECT_EQ(Ranges(viaSlices, "_startOffset", "_endOffset"), ranges);
        } else {
            EXPECT_TRUE(viaSlices.empty());
            EXPECT_EQ(plainSlices.size(), 4u);
        }

        // Progress reports: only in relay jobs, always to the file's own URL.
        const auto sliceDone = server.Requests("downloadFileSliceCompleted");
        const auto fileDone = server.Requests("downloadFileCompleted");
        if (!c.relayJob) {
            EXPECT_TRUE(sliceDone.empty());
            EXPECT_TRUE(fileDone.empty());
            continue;
        }
        ASSERT_EQ(sliceDone.size(), 4u);
        ASSERT_EQ(fileDone.size(), 1u);
        for (const FixtureRequest& r : sliceDone) {
            EXPECT_EQ(r.path, "/src.bin");
            EXPECT_EQ(r.fieldOrder, (Names{"_action", "_fileName", "_fileSize", "_filePath", "_transferId",
                                           "_start_offset", "_end_offset", "jobKey", "fileKey"}));
            EXPECT_LT(r.seq, fileDone[0].seq);
        }
        EXPECT_EQ(Ranges(sliceDone, "_start_offset", "_end_offset"), ranges);
        EXPECT_EQ(fileDone[0].path, "/src.bin");
        EXPECT_EQ(fileDone[0].fieldOrder,
                  (Names{"_action", "_fileName", "_fileSize", "_filePath", "_transferId", "jobKey", "fileKey"}));
        EXPECT_EQ(fileDone[0].Field("jobKey"), "jv");
        EXPECT_EQ(fileDone[0].Field("fileKey"), "fv");
    }
}

TEST_F(RelayTest, EmptyFileAndFolderCompleteWithoutSliceRequests)
{
    const std::string via = server.Url("/relay");
    RelayJob job(true);
    job.Add("z", server.Url("/none.bin"), via, L"empty.bin", 0);
    job.Add("d", server.Url("/dir"), via, L"sub", 0)->SetFolder(true);
    ASSERT_EQ(job.Run(), "completed");
    EXPECT_TRUE(boost::filesystem::is_regular_file(job.Path("empty.bin")));
    EXPECT_EQ(ReadFile(job.Path("empty.bin")), "");
    EXPECT_TRUE(boost::filesystem::is_directory(job.Path("sub")));
    EXPECT_EQ(job.job->FilesCompleted(), 2);
    EXPECT_TRUE(server.Requests("getFileSlice").empty());
    std::set<std::string> announced;
    for (const FixtureRequest& r : server.Requests("downloadFileInfo"))
        announced.insert(r.Field("_fileName") + ":" + r.Field("_isFolder"));
    EXPECT_EQ(announced, (std::set<std::string>{"empty.bin:0", "sub:1"}));
    EXPECT_EQ(server.Requests("downloadFileSliceCompleted").size(), 2u);
    EXPECT_EQ(server.Requests("downloadFileCompleted").size(), 2u);
}

TEST_F(RelayTest, SliceFailuresAreClassified)
{
    struct Case {
        const char* name;
        const char* rule;
        uint64_t recordSize;  // the record may claim more than the relay holds
        const wchar_t* kind;
        int status;
        bool confirm;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"http error", R"({"action":"getFileSlice","status":500,"body":"broken"})", 3000, L"GetFileSlice", 500, true,
         L"broken"},
        {"transfer gone", R"({"action":"getFileSlice","status":500,"code":"0010"})", 3000, L"GetFileSlice", 10, false,
         L"<file_code>0010</file_code>"},
        {"custom", R"({"action":"getFileSlice","status":500,"customerrorcode":"1500",
                       "custom":{"msg":"m","detail":"d","confirm":"FALSE","cancel":"True"}})",
         3000, L"Custom", 1500, false, L"d"},
        {"length mismatch", nullptr, 5000, L"Curl", 23, true,
         L"Orignal Content-Length : 5000\tRecieve Content-Length : 3000"},
    };
    WriteFile(server.StoragePath("short.bin"), Bytes(3000, 3));
    const std::string via = server.Url("/relay");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetScript(c.rule ? std::string(R"({"rules":[)") + c.rule + "]}" : "{}");
        RelayJob job(false, 8192);
        job.Add("s", server.Url("/short.bin"), via, L"s.bin", c.recordSize);
        ASSERT_EQ(job.Run(), "error");
        ASSERT_EQ(job.job->Confirmations().size(), 1u);
        const CTransferError e = job.job->Confirmations().back();
        EXPECT_EQ(e.GetErrorType(), c.kind);
        EXPECT_EQ(e.GetStatusCode(), c.status);
        EXPECT_EQ(e.IsConfirm(), c.confirm);
        EXPECT_NE(e.GetErrorMessage().find(c.message), std::wstring::npos) << WideToUtf8(e.GetErrorMessage());
        EXPECT_EQ(e.GetErrorFunction(), L"getViaFileSlice");
        EXPECT_EQ(e.GetUrl(), Utf8ToWide(via));
        EXPECT_EQ(e.GetFilePath(), L"s.bin");
        EXPECT_EQ(e.GetFileName(), L"s.bin");
        if (std::wstring(c.kind) == L"Custom") {
            EXPECT_EQ(e.GetTitle(), L"m");
            EXPECT_TRUE(e.IsCancel());
        }
        // The final name holds no data.
        EXPECT_EQ(ReadFile(job.Path("s.bin")), "");
        EXPECT_EQ(server.Requests("getFileSlice").size(), 1u);
        server.ClearLog();
    }
}

TEST_F(RelayTest, InterruptedSliceResumesAfterTheBytesReceived)
{
    // Cut after announcing the whole slice, or a 2xx answer that is simply shorter:
    // both are fetched again from the bytes received, without asking the job.
    const char* const rules[] = {
        R"({"rules":[{"action":"getFileSlice","request":1,"answer_drop_after":70000}]})",
        R"({"rules":[{"action":"getFileSlice","request":1,"answer_drop_after":70000,"no_length":true}]})",
    };
    const std::string data = Bytes(200000, 4);
    WriteFile(server.StoragePath("big.bin"), data);
    for (const char* rule : rules) {
        SCOPED_TRACE(rule);
        server.SetScript(rule);
        server.ClearLog();
        RelayJob job(false, 1 << 20);
        job.Add("b", server.Url("/big.bin"), server.Url("/relay"), L"big.bin", data.size());
        ASSERT_EQ(job.Run(), "completed");
        EXPECT_EQ(ReadFile(job.Path("big.bin")), data);
        EXPECT_TRUE(job.job->Confirmations().empty());
        const auto slices = server.Requests("getFileSlice");
        ASSERT_EQ(slices.size(), 2u);
        EXPECT_EQ(slices[0].Field("_startOffset") + "-" + slices[0].Field("_endOffset"), "0-199999");
        EXPECT_EQ(slices[1].Field("_startOffset") + "-" + slices[1].Field("_endOffset"), "70000-199999");
    }
}

TEST_F(RelayTest, FailedProgressReportsChangeNothing)
{
    const std::string data = Bytes(2 * kSlice, 5);
    WriteFile(server.StoragePath("rep.bin"), data);
    server.SetScript(R"({"rules":[{"action":"downloadFileSliceCompleted","status":500},
                                  {"action":"downloadFileCompleted","drop_after":0}]})");
    RelayJob job(true);
    job.Add("r", server.Url("/rep.bin"), server.Url("/relay"), L"rep.bin", data.size());
    ASSERT_EQ(job.Run(), "completed");
    EXPECT_EQ(ReadFile(job.Path("rep.bin")), data);
    EXPECT_TRUE(job.job->Confirmations().empty());
    EXPECT_EQ(job.job->FilesCompleted(), 1);
    const auto sliceDone = server.Requests("downloadFileSliceCompleted");
    const auto fileDone = server.Requests("downloadFileCompleted");
    ASSERT_EQ(sliceDone.size(), 2u);
    EXPECT_EQ(sliceDone[0].status, 500);
    // A drop on the job's kept connection is tried once more on a new one.
    ASSERT_GE(fileDone.size(), 1u);
    ASSERT_LE(fileDone.size(), 2u);
    for (const auto& done : fileDone)
        EXPECT_EQ(done.status, 0);
}

TEST_F(RelayTest, FileIsAnnouncedOnceAndAFailedAnnouncementIsConfirmed)
{
    const std::string data = Bytes(5000, 6);
    WriteFile(server.StoragePath("a.bin"), data);
    const std::string via = server.Url("/relay");
    {
        SCOPED_TRACE("already announced");
        RelayJob job(true);
        job.Add("a", server.Url("/a.bin"), via, L"a.bin", data.size())->IsSendDownloadFileInfo(true);
        ASSERT_EQ(job.Run(), "completed");
        EXPECT_EQ(ReadFile(job.Path("a.bin")), data);
        EXPECT_TRUE(server.Requests("downloadFileInfo").empty());
    }
    struct Case {
        const char* name;
        const char* rule;
        const wchar_t* kind;
        int status;
    };
    const Case cases[] = {
        {"http error", R"({"action":"downloadFileInfo","request":1,"status":503,"body":"busy"})", L"DownloadFileInfo",
         503},
        {"dropped", R"({"action":"downloadFileInfo","request":1,"drop_after":0})", L"Curl", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool retry : {false, true}) {
            server.SetScript(std::string(R"({"rules":[)") + c.rule + "]}");
            server.ClearLog();
            RelayJob job(true);
            auto file = job.Add("a", server.Url("/a.bin"), via, L"a.bin", data.size());
            const std::string end = job.Run(retry ? TestTransferJob::CONFIRM_RETRY : TestTransferJob::CONFIRM_FAIL);
            ASSERT_EQ(job.job->Confirmations().size(), 1u);
            const CTransferError e = job.job->Confirmations().front();
            EXPECT_EQ(e.GetErrorType(), c.kind);
            if (c.status >= 0) {
                EXPECT_EQ(e.GetStatusCode(), c.status);
                EXPECT_EQ(e.GetErrorMessage(), L"busy");
            } else {
                EXPECT_NE(e.GetStatusCode(), 0);
            }
            EXPECT_EQ(e.GetErrorFunction(), L"sendDownloadFileInfo");
            EXPECT_EQ(e.GetUrl(), Utf8ToWide(via));
            EXPECT_EQ(e.GetFilePath(), Utf8ToWide(job.Path("a.bin")));
            if (retry) {
                ASSERT_EQ(end, "completed");
                EXPECT_EQ(ReadFile(job.Path("a.bin")), data);
                EXPECT_EQ(server.Requests("downloadFileInfo").size(), 2u);
                EXPECT_TRUE(file->IsSendDownloadFileInfo());
            } else {
                ASSERT_EQ(end, "error");
                EXPECT_FALSE(file->IsSendDownloadFileInfo());
                EXPECT_EQ(server.Requests("downloadFileInfo").size(), 1u);
                EXPECT_TRUE(server.Requests("getFileSlice").empty());
            }
        }
    }
}

TEST(RelayEncryption, ReportsCarryEncryptedFieldsAndSliceRequestsDoNot)
{
    const std::string key = Bytes(32, 8), iv = Bytes(16, 9);
    auto hex = [](const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned char c : bytes)
            text += {digits[c >> 4], digits[c & 15]};
        return text;
    };
    FixtureOptions options;
    options.keyHex = hex(key);
    options.ivHex = hex(iv);
    FixtureServer server(options);
    const std::string data = Bytes(5000, 10);
    WriteFile(server.StoragePath("enc.bin"), data);
    RelayJob job(true);
    job.settings->IsEncryptMetaData(true);
    job.settings->SetCryptKey(reinterpret_cast<const unsigned char*>(key.data()));
    job.settings->SetCryptIV(reinterpret_cast<const unsigned char*>(iv.data()));
    job.Add("e", server.Url("/enc.bin"), server.Url("/relay"), L"enc.bin", data.size());
    ASSERT_EQ(job.Run(), "completed");
    EXPECT_EQ(ReadFile(job.Path("enc.bin")), data);
    for (const char* action : {"downloadFileInfo", "downloadFileSliceCompleted", "downloadFileCompleted"}) {
        SCOPED_TRACE(action);
        const auto requests = server.Requests(action);
        ASSERT_FALSE(requests.empty());
        for (const FixtureRequest& r : requests) {
            EXPECT_TRUE(r.encrypted);
            EXPECT_EQ(r.Field("_fileName"), "enc.bin");
            EXPECT_NE(r.rawFields.at("_fileName"), "enc.bin");
        }
    }
    const auto slices = server.Requests("getFileSlice");
    ASSERT_EQ(slices.size(), 2u);
    for (const FixtureRequest& r : slices)
        EXPECT_FALSE(r.encrypted);
}
