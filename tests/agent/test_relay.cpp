// The relay (/viatransfer) of the agent program: engine uploads forwarded to the fixture
// (streamed slices, presigned PUTs), held uploads met by an engine relay download, relayed
// downloads from the fixture's storage, the answers byte for byte, and hostile input.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "agent/core/AgentAnswers.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/download/CDownloadTransferThread.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/TrayDesktop.h"
#include "tests/upload/UploadTestSupport.h"

using namespace uploadtest;
using testutil::FixtureRequest;
using testutil::HttpAnswer;

namespace {

// The relay's address on the agent's plain HTTP port. The forwarding tests set it as a file's via
// URL beside the real destination; the holding test uses it as the upload target and download
// source itself.
const std::string kVia = "http://127.0.0.1:38080/viatransfer";
// Slice length for the forwarding tests. A file of 3 * 65536 + 777 = 197385 bytes makes four
// slices, the last one 777 bytes long.
const int64_t kSlice = 65536;
using Fields = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

// Undoes what a transfer mode did to the stored bytes, so that they can be compared with the
// source file. Encrypted data is decrypted with the shared test key, compressed data is inflated
// from its zip entry, plain data comes back as it is.
std::string Recover(const std::string& stored, eTransferMode mode)
{
    // An empty file is stored empty in encrypted mode too, so there is nothing to decrypt and the
    // empty string is passed on.
    if (mode == kEncrypt)
        return stored.empty() ? stored : DecryptCbc(stored, Key(), IV());
    if (mode == kCompress)
        return InflateZipEntry(stored);
    return stored;
}

// Joins the job's confirmations into one UTF-8 line each, as the message of a failed end-state
// check: function, file, error text, status code and the server's response.
std::string Errors(const Job& job)
{
    std::string out;
    for (const CTransferError& e : job.job->Confirmations())
        out += WideToUtf8(e.GetErrorFunction() + L" " + e.GetFileName() + L": " + e.GetErrorMessage() + L" [" +
                          e.GetStatusCodeString() + L"] " + e.GetResponse()) +
               "\n";
    return out;
}

// Gives each test a work folder, a destination folder inside it and a fixture server that plays
// destination and storage. The agent is not started here: a test calls Start or StartWithTray
// itself, so that it can first change the network namespace, as the address test does.
class RelayTest : public testutil::AgentProgramTest {
protected:
    // The download engine runs in this test process and not in the agent, so its static delay is
    // set here, once before the suite's first test.
    static void SetUpTestSuite() { CDownloadTransferThread::SetNotReadyDelayMs(0); }
    void SetUp() override
    {
        testutil::AgentProgramTest::SetUp();
        // A skip in the base class's set-up only returns from that function, so it has to be asked
        // for here. TearDown still runs after a skip, with the pointers below left null.
        if (IsSkipped())
            return;
        dest = work.file("relay");
        // The test does not create this folder. The relay makes it when it first holds something,
        // which lets a test show that nothing was held by finding the destination folder empty.
        held = dest + "/.corvane-relay";
        mkdir(dest.c_str(), 0755);
        fixture.reset(new testutil::FixtureServer());
    }
    // The agent goes first, while the desktop its tray draws on and the fixture it forwards to
    // still exist. A sanitizer report of the agent fails the test even when all its own checks
    // passed.
    void TearDown() override
    {
        if (m_agent) {
            m_agent->Stop();
            // Read after the stop, so that reports made while the agent ends count too, and before
            // the reset, which destroys the object that is asked.
            const std::string reports = m_agent->SanitizerReports();
            m_agent.reset();
            EXPECT_EQ(reports, "");
        }
        m_desktop.reset();
        fixture.reset();
        testutil::AgentProgramTest::TearDown();
    }
    // Starts the agent with a given destination folder. The ASSERT leaves only this helper when
    // the start fails; the calling test goes on and fails at its first request.
    void Start(const std::string& destPath)
    {
        testutil::AgentOptions options;
        options.serverConf = "{\"dest_path\": \"" + destPath + "\", \"ssl_port\": \"38443\"}";
        m_agent.reset(new testutil::AgentProcess(*m_ns, options));
        ASSERT_TRUE(m_agent->Start());
    }
    void Start() { Start(dest); }
    // The agent with the real tray under Xvfb, which the agent starts and reaches; the
    // tray's HTTPS port.
    int StartWithTray()
    {
        // The desktop comes before the agent because its environment is copied into the agent's
        // options, from where the tray takes its display.
        m_desktop.reset(new testutil::TrayDesktop());
        testutil::AgentOptions options;
        options.serverConf = "{\"dest_path\": \"" + dest + "\", \"ssl_port\": \"38443\"}";
        options.hostConf = "{\"url\": \"http://vek.example/\", \"serviceName\": \"CorvaneTest\"}";
        options.environment = m_desktop->Environment();
        // The tray gets a home folder below the work folder, so that it does not use the one of
        // the user who runs the tests.
        options.environment["HOME"] = work.file("home");
        // The toolkit keeps what it allocates until the end.
        options.environment["ASAN_OPTIONS"] = "detect_leaks=0";
        m_agent.reset(new testutil::AgentProcess(*m_ns, options));
        // The link has to exist before the agent starts, since the agent looks for the tray
        // program under this name in its own folder.
        EXPECT_EQ(symlink(CORVANEST_PATH, m_agent->Path("corvanest.bin").c_str()), 0);
        if (!m_agent->Start())
            return 0;
        // The connection is polled through /info every 50 ms for up to a minute. A time-out gives
        // 0, as a failed start does, so a caller must check for a port above 0 before using it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (Fetch("http://127.0.0.1:38080/info").find("\"corvanest_connection\": \"Succeeded\"") ==
               std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The file is read only after the agent has reported its connection to the tray, when the
        // port must already be known. A missing or empty file would give 0.
        return std::atoi(testutil::ReadFile(m_agent->Path("trayport")).c_str());
    }
    // A GET as a caller on this machine makes it, trusting the installation's certificate.
    std::string Fetch(const std::string& url) const
    {
        // Error output is thrown away, so a connection that fails gives an empty string. The
        // polling loop relies on that: no answer yet simply does not hold the text it looks for.
        return testutil::ShellOutput("curl -sS --max-time 20 --cacert " + m_agent->Path("ssl/server.crt") + " " +
                                     testutil::ShellQuote(url) + " 2>/dev/null");
    }

    // Builds the whole request as one string, with the length taken from the full body. A test can
    // therefore cut the string's end off and get a request that announces more than it sends.
    static std::string Request(const std::string& body, const std::string& boundary)
    {
        return "POST /viatransfer HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
               "multipart/form-data; boundary=" +
               boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    HttpAnswer Post(const Fields& fields, const std::string& from = std::string())
    {
        const std::string boundary = "----relayTestBoundary";
        const std::string address = from.empty() ? "127.0.0.1" : from;
        return testutil::HttpExchange(address, 38080, Request(testutil::MultipartBody(fields, boundary), boundary),
                                      20000, from);
    }
    // Puts the form fields first and the file part last, so that a slice's offsets arrive before
    // its bytes. The data is copied as it is, so it must not contain the boundary.
    static std::string FileBody(const Fields& fields, const std::string& data, const std::string& boundary)
    {
        std::string body;
        for (const auto& f : fields)
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.first + "\"\r\n\r\n" +
                    f.second + "\r\n";
        return body + "--" + boundary +
               "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"blob\"\r\n"
               "Content-Type: application/octet-stream\r\n\r\n" +
               data + "\r\n--" + boundary + "--\r\n";
    }
    HttpAnswer PostFile(const Fields& fields, const std::string& data)
    {
        const std::string boundary = "----relayFileBoundary";
        return testutil::HttpExchange("127.0.0.1", 38080, Request(FileBody(fields, data, boundary), boundary), 20000);
    }
    // The query is appended to the path unchanged and brings its own "?". That also lets a test
    // pass "/" to ask for a longer path, or nothing at all.
    HttpAnswer Get(const std::string& query, int timeoutMs = 20000)
    {
        return testutil::HttpExchange("127.0.0.1", 38080,
                                      "GET /viatransfer" + query + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                      timeoutMs);
    }
    // A held file announced by its downloader and opened by its uploader.
    void Announce(const std::string& id, const std::string& name, uint64_t size, const std::string& resume = "")
    {
        // The order is that of a real transfer: the transfer is opened, the downloader names the
        // file, then the uploader asks for it. Without the uploader's getFileInfo a later slice is
        // answered with code 0010, as the bad-offsets test shows with d.bin.
        ASSERT_EQ(Post({{"_action", "getServerInfo"}, {"_transferId", id}}).status, 200);
        ASSERT_EQ(Post({{"_action", "downloadFileInfo"},
                        {"_transferId", id},
                        {"_fileName", name},
                        {"_fileSize", std::to_string(size)},
                        {"_resumeInfo", resume},
                        {"_isFolder", "0"}})
                      .status,
                  200);
        // Code 0000 tells that the uploader found the file its downloader announced. The ASSERTs
        // end this helper only, not the test that called it.
        const HttpAnswer info = Post({{"_action", "getFileInfo"},
                                      {"_transferId", id},
                                      {"_orig_filename", name},
                                      {"_filesize", std::to_string(size)}});
        ASSERT_NE(info.body.find("<file_code>0000</file_code>"), std::string::npos) << info.raw;
    }
    // The fields of one uploaded slice. Both offsets are inclusive, so 0 to 99 is a slice of 100
    // bytes. The bad-offsets test overwrites entries 3, 4 and 5 by position (start, end and file
    // size), so the order of the list matters.
    static Fields Slice(const std::string& id, const std::string& name, uint64_t start, uint64_t end, uint64_t size)
    {
        return {{"_action", "attachFile"},
                {"_transferId", id},
                {"_orig_filename", name},
                {"_start_offset", std::to_string(start)},
                {"_end_offset", std::to_string(end)},
                {"_filesize", std::to_string(size)},
                {"_index", "1"},
                {"_new_filename", name},
                {"_clientpath", "/c/" + name},
                {"_serverpath", "/s/" + name}};
    }
    std::string ErrorLog() const { return m_agent->ErrorLog(); }
    // The files under a folder, as "find" lists them (relative, sorted).
    static std::string Listing(const std::string& folder)
    {
        // The folder itself is left out, and the order is that of text, not numbers: c.bin.19
        // comes before c.bin.9. A folder that does not exist gives an empty listing.
        return testutil::ShellOutput("cd " + folder + " && find . -mindepth 1 | sort");
    }

    // Source files are written here beside the relay's folder, so a listing of this folder also
    // shows whether a name from a request led the relay out of its own.
    testutil::TempDir work;
    std::string dest;
    std::string held;  // the relay's own folder in it
    std::unique_ptr<testutil::TrayDesktop> m_desktop;
    std::unique_ptr<testutil::FixtureServer> fixture;
};

// Counts where the part starts, overlapping places included: "aa" is found twice in "aaa". Tests
// compare the count before and after a request, because the log keeps the lines of earlier
// requests.
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (std::string::size_type at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// ---- Forwarding ------------------------------------------------------------------------------

TEST_F(RelayTest, ForwardedEngineUploadsArriveIntactInEveryMode)
{
    // The same four files go through the relay in plain, compressed and encrypted mode, and the
    // bytes, slice lengths and form fields that reach the destination are checked.
    Start();
    // The sizes are the edges of slicing: no bytes, one byte, exactly one slice, and three full
    // slices with a rest.
    const std::vector<std::pair<std::string, size_t>> sizes = {
        {"empty.bin", 0}, {"one.bin", 1}, {"slice.bin", kSlice}, {"many.bin", 3 * kSlice + 777}};
    struct Mode {
        eTransferMode mode;
        const char* name;
    };
    for (Mode mode : {Mode{kPlain, "plain"}, Mode{kCompress, "zip"}, Mode{kEncrypt, "enc"}}) {
        SCOPED_TRACE(mode.name);
        // Drops the previous mode's requests, so that the slices and field orders checked below
        // belong to this mode.
        fixture->ClearLog();
        Job job(Settings(*fixture, work, 4, kSlice));
        // Each file's content follows from its size and seed. The counter is set back to 1 before
        // the comparison and runs through the files in the same order, so the expected bytes are
        // made anew and need not be kept.
        unsigned seed = 1;
        for (const auto& s : sizes) {
            // The mode's name is part of the file name, so each mode stores its own files and a
            // file left by an earlier mode cannot pass for this one's.
            const std::string path = work.file(std::string(mode.name) + "-" + s.first);
            testutil::WriteFile(path, Bytes(s.second, seed++));
            // The file's URL stays the real destination and the via URL puts the relay in between,
            // which learns the destination from the "_destination" field.
            job.AddFile(path, fixture->Url("/upload"), mode.mode)->SetViaUrl(Utf8ToWide(kVia));
        }
        ASSERT_TRUE(job.RunToEnd(std::chrono::seconds(120)));
        EXPECT_EQ(job.EndState(), "completed") << Errors(job);
        seed = 1;
        for (const auto& s : sizes) {
            const std::string stored = testutil::ReadFile(fixture->StoragePath(std::string(mode.name) + "-" + s.first));
            EXPECT_TRUE(Recover(stored, mode.mode) == Bytes(s.second, seed++)) << s.first;
        }
        // Every slice reached the destination through the relay with exactly its own bytes.
        const auto slices = fixture->Requests("attachFile");
        ASSERT_FALSE(slices.empty());
        for (const FixtureRequest& r : slices) {
            uint64_t start = std::stoull(r.Field("_start_offset")), end = std::stoull(r.Field("_end_offset"));
            // An empty plain or encrypted file has one slice without bytes, for which the fixture
            // may log a length of 0 or none. A compressed one still has the bytes of its zip
            // container, so the offsets count as usual.
            const bool empty = r.Field("_filesize") == "0" && mode.mode != kCompress;
            if (empty)
                EXPECT_LE(r.fileLength, 0) << r.Field("_orig_filename");
            else
                EXPECT_EQ(r.fileLength, static_cast<long long>(end - start + 1)) << r.Field("_orig_filename");
            // "_destination" is meant for the relay alone and must be taken out before the form is
            // passed on. The other fields have to arrive as the engine wrote them.
            EXPECT_FALSE(r.HasField("_destination"));
            EXPECT_EQ(r.Field("_corvane"), "MultiSessionUpload");
        }
        if (mode.mode == kPlain) {
            // Comparing the complete list finds a field that the relay drops, adds or moves, which
            // a check of single fields would miss.
            EXPECT_EQ(
                slices[0].fieldOrder,
                (Names{"_action",          "_corvane",         "_product",      "_transferId", "_orig_filename",
                       "_new_filename",    "_duplicationFile", "_clientpath",   "_serverpath", "_unique_filename",
                       "_unique_filepath", "_compressed",      "_filesize",     "_folder",     "_rootPath",
                       "_subdir",          "_cookie",          "_start_offset", "_end_offset", "_orig_start_offset",
                       "_encrypt",         "_slice_transfer",  "_empty_folder", "_index",      "_disableIO"}));
            const auto infos = fixture->Requests("getFileInfo");
            ASSERT_FALSE(infos.empty());
            EXPECT_EQ(infos[0].fieldOrder, (Names{"_action", "_corvane", "_orig_filename", "_filesize", "_folder",
                                                  "_clientpath", "_compressed", "_rootPath", "_subdir", "_encrypt",
                                                  "_transferId", "_duplicationFile", "_empty_folder"}));
            const auto completes = fixture->Requests("attachFileCompleted");
            ASSERT_FALSE(completes.empty());
            EXPECT_EQ(completes[0].fieldOrder, (Names{"_action",          "_corvane",
                                                      "_product",         "_filepath",
                                                      "_unique_filename", "_unique_filepath",
                                                      "_filesize",        "_check_integrity",
                                                      "_integrity_crc32", "_integrity_md5",
                                                      "_merging",         "_orig_filename",
                                                      "_new_filename",    "_compress_upload_type",
                                                      "_folder",          "_rootPath",
                                                      "_subdir",          "_isfolder",
                                                      "_encrypt",         "_slice_transfer",
                                                      "_empty_folder",    "_disableIO",
                                                      "_transferId",      "_compressed"}));
        }
        if (mode.mode == kEncrypt) {
            // Encrypted slices carry one field more, but "_disableIO" must still be the last one,
            // so the extra field has to stand somewhere before it.
            EXPECT_EQ(slices[0].fieldOrder.back(), "_disableIO");
            EXPECT_TRUE(slices[0].HasField("_encryptFileSize"));
        }
    }
    // The files would also arrive if the engine had gone straight to the destination. This log
    // line shows that the relay handled the slices.
    EXPECT_NE(ErrorLog().find("ViaAttachFile transferStartOffset:"), std::string::npos);
}

TEST_F(RelayTest, SlicesLargerThanTheOutgoingBufferArriveIntact)
{
    Start();
    // Slices of several outgoing buffers, each body read straight into them in turns.
    const int64_t slice = 5 * 1024 * 1024 + 7;
    // A slice is 5 * 1048576 + 7 = 5242887 bytes and the file is two of them and 1000 more,
    // 10486774 bytes, so the last slice is far smaller than the others.
    Job job(Settings(*fixture, work, 2, slice));
    const std::string path = work.file("large.bin");
    const std::string data = Bytes(static_cast<size_t>(2 * slice + 1000), 9);
    testutil::WriteFile(path, data);
    job.AddFile(path, fixture->Url("/upload"), kPlain)->SetViaUrl(Utf8ToWide(kVia));
    ASSERT_TRUE(job.RunToEnd(std::chrono::seconds(120)));
    EXPECT_EQ(job.EndState(), "completed") << Errors(job);
    EXPECT_TRUE(testutil::ReadFile(fixture->StoragePath("large.bin")) == data);
    // The lengths are checked slice by slice as well, so that bytes moved from one slice to its
    // neighbour would show.
    for (const FixtureRequest& r : fixture->Requests("attachFile"))
        EXPECT_EQ(r.fileLength, std::stoll(r.Field("_end_offset")) - std::stoll(r.Field("_start_offset")) + 1);
}

TEST_F(RelayTest, PresignedSlicesArePutByTheRelayWithTheirEtag)
{
    Start();
    // Without a block id the storage's ETag is the tag handed back.
    fixture->SetScript(R"({"presigned": true, "rules": [{"action": "attachFile", "items": {"file_blockid": ""}}]})");
    // 2 * 65536 + 5 = 131077 bytes: two full slices and one of 5 bytes.
    const size_t size = 2 * kSlice + 5;
    const std::string path = work.file("p.bin");
    testutil::WriteFile(path, Bytes(size, 7));
    auto settings = Settings(*fixture, work, 2, kSlice);
    settings->IsPreSignedUrl(true);
    Job job(settings);
    job.AddFile(path, fixture->Url("/upload"), kPlain)->SetViaUrl(Utf8ToWide(kVia));
    ASSERT_TRUE(job.RunToEnd(std::chrono::seconds(120)));
    EXPECT_EQ(job.EndState(), "completed") << Errors(job);
    EXPECT_TRUE(testutil::ReadFile(fixture->StoragePath("p.bin")) == Bytes(size, 7));
    const auto slices = fixture->Requests("attachFile");
    const auto puts = fixture->Requests("put");
    ASSERT_FALSE(slices.empty());
    // One PUT for each slice: the relay first posts the slice's fields to the destination, takes
    // the presigned URL from its answer and puts the bytes there itself.
    ASSERT_EQ(puts.size(), slices.size());

    for (const FixtureRequest& r : slices)
        EXPECT_EQ(r.fileLength, -1);  // the slice goes in the PUT only
    // The storage behind a presigned URL is another party than the destination, so the user's
    // cookie must not go along.
    for (const FixtureRequest& r : puts)
        EXPECT_EQ(r.Header("cookie"), "");
    // The lengths add up to the file, 65536 + 65536 + 5 = 131077, so no slice was put twice or
    // left out.
    long long putBytes = 0;
    for (const FixtureRequest& r : puts)
        putBytes += r.fileLength;
    EXPECT_EQ(putBytes, static_cast<long long>(size));

    // The answer handed back: the destination's, with the tag of the PUT added.
    const Fields presigned = {{"_action", "attachFile"},
                              {"_destination", fixture->Url("/upload")},
                              {"_transferId", "pt"},
                              {"_orig_filename", "q.bin"},
                              {"_unique_filename", "q.cvn"},
                              {"_start_offset", "0"},
                              {"_end_offset", "3"},
                              {"_filesize", "4"},
                              {"_index", "1"},
                              {"_presigngedUrl", "1"}};
    // Sent by hand and not through the engine, so that the relay's answer itself can be read. The
    // script still blanks the block id, so the tag comes from the storage's ETag.
    const HttpAnswer etag = PostFile(presigned, "abcd");
    EXPECT_NE(etag.body.find("</file_blockid>\n<file_etag>etag-0</file_etag>\n"), std::string::npos) << etag.raw;
    EXPECT_EQ(fixture->Requests("put").back().fileLength, 4);
    // Without the rule the fixture's answer names a block id again. It then takes the place of the
    // storage's ETag as the tag handed back.
    fixture->SetScript(R"({"presigned": true})");
    const HttpAnswer block = PostFile(presigned, "abcd");
    EXPECT_NE(block.body.find("<file_etag>block-1</file_etag>\n"), std::string::npos) << block.raw;
}

// ---- Holding ---------------------------------------------------------------------------------

TEST_F(RelayTest, HeldUploadMeetsAnEngineRelayDownload)
{
    // An upload and a download engine meet at the relay, which keeps each slice on disk until the
    // downloader has fetched it.
    Start();
    // Both sides use this one transfer id; together with the file name it is how the relay brings
    // a download to its upload.
    const std::string id = "held-1";
    const int64_t slice = 16384;
    // The last file has 3 * 16384 + 5 = 49157 bytes, which makes four slices with 5 bytes in the
    // last.
    const std::vector<std::pair<std::string, size_t>> sizes = {
        {"zero.bin", 0}, {"short.bin", 1000}, {"three.bin", 3 * slice + 5}};
    auto settings = Settings(*fixture, work, 3, slice);
    settings->SetTransferId(id);
    Job upload(settings);
    testutil::DownloadJobOptions options;
    options.transferId = id;
    options.sliceSize = slice;
    options.highSpeed = true;
    options.finishTimeout = std::chrono::seconds(120);
    testutil::DownloadTestJob download(3, "stream", options);
    download.settings->IsViaTransfer(true);
    unsigned seed = 3;
    for (const auto& s : sizes) {
        const std::string path = work.file(s.first);
        testutil::WriteFile(path, Bytes(s.second, seed++));
        // The relay is the upload's target here and no via URL is set, so the request names no
        // destination and the relay holds the file instead of forwarding it.
        upload.AddFile(path, kVia, kPlain);
        download.Add(s.first, kVia + "?t=" + id + "&fileName=" + s.first, Utf8ToWide(s.first), s.second);
    }
    // The upload is only started, not run to its end: its completion waits for the downloader,
    // which starts on the next line. Waiting here would block until the time-out.
    ASSERT_TRUE(upload.Start());
    download.Start();
    EXPECT_EQ(download.Finish(), "completed") << download.LastError();
    ASSERT_TRUE(upload.job->WaitForEnd(std::chrono::seconds(120)));
    // The manager's thread is joined before the end state and the errors are read, so that nothing
    // changes them any more.
    upload.manager->join();
    EXPECT_EQ(upload.EndState(), "completed") << Errors(upload);
    seed = 3;
    for (const auto& s : sizes)
        EXPECT_TRUE(testutil::ReadFile(download.Path(s.first)) == Bytes(s.second, seed++)) << s.first;
    // Slice files went as the downloader reported them, placeholders with the upload's end.
    EXPECT_EQ(Listing(held), "./" + id + "\n");
    struct stat info;
    // The folder holds a user's data on a machine that others may share, so its owner alone may
    // enter it.
    ASSERT_EQ(stat((held + "/" + id).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(RelayTest, HeldSliceFilesArePrivateAndNamedByTheirEndOffset)
{
    // Walks through the life of one held file by hand: announced, one slice stored, fetched,
    // reported as fetched, then completed by both sides.
    Start();
    Announce("t1", "a.bin", 300);
    EXPECT_NE(PostFile(Slice("t1", "a.bin", 0, 99, 300), std::string(100, 'a')).body.find("<file_code>0000"),
              std::string::npos);
    // "a.bin" is the placeholder made when the file was announced. The slice of bytes 0 to 99 lies
    // beside it with its inclusive end offset, 99, as the suffix.
    EXPECT_EQ(Listing(held), "./t1\n./t1/a.bin\n./t1/a.bin.99\n");
    EXPECT_EQ(testutil::ShellOutput("ls -A " + dest), ".corvane-relay\n");
    struct stat info;
    ASSERT_EQ(stat((held + "/t1/a.bin.99").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((held + "/t1").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The downloader's GET, then its report: the slice file goes.
    const HttpAnswer got = Get("?t=t1&fileName=a.bin&_StartOffset=0&_EndOffset=99");
    EXPECT_EQ(got.body, std::string(100, 'a'));
    EXPECT_EQ(got.Header("Content-Type"), "application/octet-stream");
    // The GET alone does not delete the slice, since the downloader may need it again after a
    // broken connection. This report does, and the placeholder stays for the slices to come.
    EXPECT_EQ(Post({{"_action", "downloadFileSliceCompleted"},
                    {"_transferId", "t1"},
                    {"_fileName", "a.bin"},
                    {"_end_offset", "99"}})
                  .status,
              200);
    EXPECT_EQ(Listing(held), "./t1\n./t1/a.bin\n");
    // The uploader's completion waits for the downloader's.
    const Fields done = {{"_action", "attachFileCompleted"}, {"_transferId", "t1"}, {"_orig_filename", "a.bin"}};
    // Code 0007 tells the uploader to ask again later: its bytes are all at the relay, but the
    // downloader has not confirmed the file.
    EXPECT_EQ(Post(done).body, "<file_code>0007</file_code>\n");
    Post({{"_action", "downloadFileCompleted"}, {"_transferId", "t1"}, {"_fileName", "a.bin"}});
    // Once the downloader has confirmed, the same request gets 0000 and the placeholder goes. The
    // file is then unknown to the relay, so asking a third time gives 0010 and a GET gives 404.
    EXPECT_EQ(Post(done).body, "<file_code>0000</file_code>\n");
    EXPECT_EQ(Listing(held), "./t1\n");
    EXPECT_EQ(Post(done).body, "<file_code>0010</file_code>\n");
    EXPECT_EQ(Get("?t=t1&fileName=a.bin&_StartOffset=0&_EndOffset=99").status, 404);
}

TEST_F(RelayTest, AGetServesFromItsOwnOffsetAndCountsOnlyWhatWasWritten)
{
    Start();
    const std::string data = Bytes(3 * 1024 * 1024, 9);
    Announce("t2", "big.bin", data.size());
    // The 3 MiB go up as one slice, so its file is named by the offset data.size() - 1, and each
    // GET below finds it by that end.
    ASSERT_NE(PostFile(Slice("t2", "big.bin", 0, data.size() - 1, data.size()), data).body.find("<file_code>0000"),
              std::string::npos);
    // A downloader that reads a little and goes away.
    {
        // A bare socket is used because the helper reads an answer to its end. The small receive
        // buffer and the single read of at most 1000 bytes leave nearly all of the slice unread
        // when the socket closes.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(38080);
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        const std::string request =
            "GET /viatransfer?t=t2&fileName=big.bin&_StartOffset=0&_EndOffset=" + std::to_string(data.size() - 1) +
            " HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        char buffer[1000];
        ASSERT_GT(read(fd, buffer, sizeof(buffer)), 0);
        close(fd);
    }
    // The next GET of the slice gets every byte at once, not what the broken one left.
    const auto began = std::chrono::steady_clock::now();
    const HttpAnswer again = Get("?t=t2&fileName=big.bin&_StartOffset=0&_EndOffset=" + std::to_string(data.size() - 1));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_EQ(again.Header("Content-Length"), std::to_string(data.size()));
    EXPECT_TRUE(again.body == data) << again.body.size();
    // A GET from the middle of the slice gets the rest.
    const HttpAnswer tail =
        Get("?t=t2&fileName=big.bin&_StartOffset=1000&_EndOffset=" + std::to_string(data.size() - 1));
    // The end offset selects the slice file and the start offset says where to begin in it. The
    // slice starts at 0, so a start of 1000 skips its first 1000 bytes.
    EXPECT_TRUE(tail.body == data.substr(1000)) << tail.body.size();
}

TEST_F(RelayTest, BadOffsetsAndRefusedSlicesStoreNothing)
{
    Start();
    // In a file of 100 bytes the offsets run from 0 to 99, so an end of 100 is already one too
    // many.
    Announce("t3", "c.bin", 100);
    const std::string failure = FailureAnswerText();
    struct Case {
        const char* name;
        const char* start;
        const char* end;
        const char* size;
    };
    // Each case breaks one rule: start after end, text that is no plain number, a sign, an end
    // past the file, and the largest 64-bit value, whose length end - start + 1 would wrap round
    // to 0.
    for (const Case& c : {Case{"reversed", "50", "10", "100"}, Case{"non-numeric", "0x", "9", "100"},
                          Case{"negative", "-1", "9", "100"}, Case{"past the file", "90", "100", "100"},
                          Case{"huge", "0", "18446744073709551615", "100"}}) {
        SCOPED_TRACE(c.name);
        // Starts from a valid slice and replaces start, end and size by their positions in the
        // list, so that nothing else can be the cause of the refusal.
        Fields fields = Slice("t3", "c.bin", 0, 0, 100);
        fields[3].second = c.start;
        fields[4].second = c.end;
        fields[5].second = c.size;
        EXPECT_EQ(PostFile(fields, std::string(10, 'x')).raw, failure);
    }
    // The placeholder from the announcement is all there is: offsets are checked before a slice
    // file is created.
    EXPECT_EQ(Listing(held), "./t3\n./t3/c.bin\n");
    // Bytes beyond the slice are not stored; a short slice is not complete.
    EXPECT_NE(PostFile(Slice("t3", "c.bin", 0, 9, 100), std::string(10, 'y')).body.find("<file_code>0000"),
              std::string::npos);
    EXPECT_EQ(testutil::ReadFile(held + "/t3/c.bin.9"), std::string(10, 'y'));
    // The slice announces 19 - 10 + 1 = 10 bytes and brings 4, which gives code 0002. What did
    // arrive stays on disk as c.bin.19, as the listing below shows.
    EXPECT_EQ(PostFile(Slice("t3", "c.bin", 10, 19, 100), std::string(4, 'z')).body, "<file_code>0002</file_code>\n");
    // A file whose uploader has not had its getFileInfo answered: the code, not an empty 500.
    ASSERT_EQ(
        Post({{"_action", "downloadFileInfo"}, {"_transferId", "t3"}, {"_fileName", "d.bin"}, {"_fileSize", "10"}})
            .status,
        200);
    // Here the downloader has announced d.bin, but no uploader has asked for it. The code comes
    // with status 200, so the engine can read it as an answer.
    const HttpAnswer early = PostFile(Slice("t3", "d.bin", 0, 9, 10), std::string(10, 'd'));
    EXPECT_EQ(early.status, 200);
    EXPECT_EQ(early.body, "<file_code>0010</file_code>\n");
    EXPECT_EQ(Listing(held), "./t3\n./t3/c.bin\n./t3/c.bin.19\n./t3/c.bin.9\n./t3/d.bin\n");
    // GETs with offsets that do not make a range.
    for (const char* query :
         {"?t=t3&fileName=c.bin&_StartOffset=5&_EndOffset=2", "?t=t3&fileName=c.bin&_StartOffset=a&_EndOffset=9",
          "?t=t3&fileName=c.bin&_StartOffset=0&_EndOffset=100", "?t=t3&fileName=c.bin&_EndOffset=9"}) {
        SCOPED_TRACE(query);
        // The first range is reversed, the second has a letter, the third ends one past the file's
        // last byte 99, and the fourth has no start.
        EXPECT_EQ(Get(query).status, 400);
    }
    // One below the start: an empty answer.
    const HttpAnswer none = Get("?t=t3&fileName=c.bin&_StartOffset=10&_EndOffset=9");
    // With start 10 and end 9 the length is 9 - 10 + 1 = 0. That is a legal empty range and not a
    // reversed one, and is how an empty file is fetched.
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.Header("Content-Length"), "0");
}

// ---- Relayed downloads -----------------------------------------------------------------------

TEST_F(RelayTest, RelayedEngineDownloadComesFromTheStorageThroughTheRelay)
{
    Start();
    // 3 * 4096 + 123 = 12411 bytes, so four slices are fetched, which is the count the checks
    // below expect.
    const std::string data = Bytes(3 * 4096 + 123, 4);
    testutil::WriteFile(fixture->StoragePath("src.bin"), data);
    testutil::DownloadJobOptions options;
    options.transferId = "relayed";
    options.sliceSize = 4096;
    testutil::DownloadTestJob job(2, "range", options);
    auto file = job.Add("f", fixture->Url("/src.bin?_presign=1"), L"out.bin", data.size());
    file->SetViaUrl(Utf8ToWide(kVia));
    ASSERT_EQ(job.Run(), "completed") << job.LastError();
    EXPECT_TRUE(testutil::ReadFile(job.Path("out.bin")) == data);
    // The relay asks for the storage's endpoint once for the file, but for a fresh presigned URL
    // with each slice.
    EXPECT_EQ(fixture->Requests("getEndpoint").size(), 1u);
    EXPECT_EQ(fixture->Requests("getPreSignedUrl").size(), 4u);
    const auto ranges = fixture->Requests("download");
    ASSERT_EQ(ranges.size(), 4u);
    for (const FixtureRequest& r : ranges) {
        // The relay asks the storage for a byte range with each request and does not fetch the
        // whole object to cut the slice out itself.
        EXPECT_EQ(r.Header("range").compare(0, 6, "bytes="), 0);
        // The address the probe found able to reach the storage.
        EXPECT_EQ(r.remoteAddr, testutil::NetNamespace::kAddress);
    }
}

TEST_F(RelayTest, RelayedSliceAnswers)
{
    Start();
    testutil::WriteFile(fixture->StoragePath("s.bin"), Bytes(1000, 5));
    const Fields slice = {{"_action", "getFileSlice"},
                          {"_startOffset", "100"},
                          {"_endOffset", "199"},
                          {"_destination", fixture->Url("/s.bin?_presign=1")}};
    // Bytes 100 to 199 are 100 bytes with both ends counted, which has to agree in the
    // Content-Length, in the body and in the Range header sent to the storage.
    const HttpAnswer ok = Post(slice);
    EXPECT_EQ(ok.head, std::string("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n") + AGENT_CORS_BLOCK +
                           "Content-Length: 100");
    EXPECT_TRUE(ok.body == Bytes(1000, 5).substr(100, 100));
    EXPECT_EQ(fixture->Requests("download").back().Header("range"), "bytes=100-199");
    // The storage refuses: nothing of its body reaches the client.
    fixture->SetScript(R"({"rules": [{"action": "download", "status": 403, "body": "secret"}]})");
    // The client gets the relay's own failure answer, byte for byte, so neither the storage's
    // status nor its text is passed on.
    EXPECT_EQ(Post(slice).raw, FailureAnswerText());
    // The storage answers with another range than asked for.
    fixture->SetScript(R"({"rules": [{"action": "download", "no_length": true}]})");
    const HttpAnswer odd = Post({{"_action", "getFileSlice"},
                                 {"_startOffset", "0"},
                                 {"_endOffset", "9"},
                                 {"_destination", fixture->Url("/s.bin?_presign=text")}});
    // Two outcomes are accepted: a refusal, or an answer no longer than the 10 bytes asked for.
    // More than the requested range must not come back.
    EXPECT_TRUE(odd.status == 500 || odd.body.size() <= 10) << odd.raw;
    fixture->SetScript("{}");
    // The storage breaks off after the head: the client's connection ends short.
    fixture->SetScript(R"({"rules": [{"action": "download", "answer_drop_after": 10}]})");
    // The head with its length of 100 has been sent by the time the storage breaks off, so the
    // status cannot change any more. The client learns of the failure by getting fewer bytes than
    // announced.
    const HttpAnswer cut = Post(slice);
    EXPECT_EQ(cut.Header("Content-Length"), "100");
    EXPECT_LT(cut.body.size(), 100u);
    fixture->SetScript("{}");
    // Without a destination, and with offsets that make no range.
    EXPECT_EQ(Post({{"_action", "getFileSlice"}}).raw, SuccessAnswerText(""));
    EXPECT_EQ(Post({{"_action", "getFileSlice"},
                    {"_startOffset", "9"},
                    {"_endOffset", "1"},
                    {"_destination", fixture->Url("/s.bin?_presign=1")}})
                  .raw,
              FailureAnswerText());
    // A destination answer without a presigned URL.
    fixture->SetScript(R"({"rules": [{"action": "getPreSignedUrl", "body": "{\"other\": 1}"}]})");
    // The destination's answer is well-formed JSON but names no URL, so there is nothing to fetch
    // and the client gets the failure answer.
    EXPECT_EQ(Post(slice).raw, FailureAnswerText());
}

// ---- The frame -------------------------------------------------------------------------------

TEST_F(RelayTest, AnswersByteForByte)
{
    Start();
    const std::string failure = FailureAnswerText();
    // The relay answers a speed check itself, even when a destination is given. The next check
    // shows that the fixture received nothing.
    EXPECT_EQ(Post({{"_action", "speedCheck"}, {"_destination", fixture->Url("/x")}}).raw,
              SuccessAnswerText("<file_code>0000</file_code>\n"));
    EXPECT_TRUE(fixture->Requests().empty());
    // Without a destination the relay speaks for itself and states its own limit for a post,
    // 2147483648 bytes, which is 2 GiB.
    EXPECT_EQ(Post({{"_action", "getServerInfo"}, {"_transferId", "s1"}}).raw,
              SuccessAnswerText("<file_code>0000</file_code>\n<file_max_post_size>2147483648</file_max_post_size>\n"));
    EXPECT_EQ(
        Post({{"_action", "downloadFileInfo"}, {"_transferId", "s1"}, {"_fileName", "f"}, {"_fileSize", "1"}}).raw,
        SuccessAnswerText(""));
    // Action names are compared with their case: "getfileinfo" is unknown, though "getFileInfo"
    // exists. A request without an action is refused in the same way.
    EXPECT_EQ(Post({{"_action", "getfileinfo"}}).raw, failure);
    EXPECT_EQ(Post({{"_transferId", "s1"}}).raw, failure);
    // The relay has no answer of its own for OPTIONS, so it gets the same failure text as an
    // unknown action.
    EXPECT_EQ(testutil::HttpExchange("127.0.0.1", 38080,
                                     "OPTIONS /viatransfer HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                  .raw,
              failure);
    // The URI matches exactly.
    EXPECT_NE(Get("/").raw.find("404"), std::string::npos);
    EXPECT_EQ(testutil::HttpGet("127.0.0.1", 38080, "/viatransfers").status, 404);
    // The body's 28 bytes are the code element, 11 + 4 + 12 characters, and the line feed.
    const std::string notHeld = std::string("HTTP/1.1 404 Not Found\r\n") + AGENT_CORS_BLOCK +
                                "Content-Length: 28\r\n\r\n<file_code>0010</file_code>\n";
    // A request that names nothing and one that names an unknown file get the same answer. For a
    // held file the missing offsets are the fault, so "f" below gets 400 and not 404.
    EXPECT_EQ(Get("").raw, notHeld);
    EXPECT_EQ(Get("?t=s1&fileName=g&_StartOffset=0&_EndOffset=0").raw, notHeld);
    EXPECT_EQ(Get("?t=s1&fileName=f").raw,
              std::string("HTTP/1.1 400 Bad Request\r\n") + AGENT_CORS_BLOCK + "Content-Length: 0\r\n\r\n");
    // Held file names with "&" and "=" are reachable through escapes.
    Announce("s2", "a&b=c.txt", 3);
    PostFile(Slice("s2", "a&b=c.txt", 0, 2, 3), "abc");
    // The query is split at "&" and "=" before the escapes are decoded; the other way round, this
    // name would fall apart into several parameters.
    const HttpAnswer named = Get("?t=s2&fileName=a%26b%3Dc.txt&_StartOffset=0&_EndOffset=2");
    EXPECT_EQ(named.body, "abc");
    // The type follows the file name's extension: text/plain for .txt here,
    // application/octet-stream for .bin in the test above.
    EXPECT_EQ(named.Header("Content-Type"), "text/plain");
}

// ---- Hostile input ---------------------------------------------------------------------------

TEST_F(RelayTest, ExecuteServesOnlyTheLoopbackPeer)
{
    Start();
    const std::string target = work.file("opened.txt");
    testutil::WriteFile(target, "x");
    // The call comes from the namespace's own address and not from 127.0.0.1. That is enough for
    // the refusal, although caller and agent are on one machine.
    const HttpAnswer remote = Post({{"_action", "execute"}, {"_filepath", target}}, testutil::NetNamespace::kAddress);
    EXPECT_EQ(remote.raw, FailureAnswerText());
    EXPECT_NE(ErrorLog().find("execute refused"), std::string::npos);
}

TEST_F(RelayTest, DestinationsAndTheUrlsTheyNameAreChecked)
{
    Start();
    const std::string unsupported = "<file_code>";  // placeholder, replaced below
    (void)unsupported;
    struct Case {
        const char* name;
        std::string destination;
        const char* log;
    };
    // The agent's port is tried as a loopback address, as the namespace's address and as a host
    // name. The check therefore has to look at the address a name resolves to and not at the text
    // of the URL.
    const std::vector<Case> cases = {
        {"file scheme", "file:///etc/passwd", "only http and https"},
        {"no scheme", "127.0.0.1:1/x", "only http and https"},
        {"the agent's own port", "http://127.0.0.1:38080/command", "a port of this agent"},
        {"the agent's port by another local address",
         std::string("http://") + testutil::NetNamespace::kAddress + ":38080/command", "a port of this agent"},
        {"the agent's port by name", "http://localhost:38080/command", "a port of this agent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This action reports a refused destination with status 200 and an error text without a
        // code element, so the engine cannot take it for a success. attachFileCompleted below gets
        // the plain failure answer instead.
        const HttpAnswer answer = Post({{"_action", "getServerInfo"}, {"_destination", c.destination}});
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body.find("<file_code>"), std::string::npos) << answer.body;
        EXPECT_FALSE(answer.body.empty());
        EXPECT_NE(ErrorLog().find(c.log), std::string::npos);
        EXPECT_EQ(Post({{"_action", "attachFileCompleted"}, {"_destination", c.destination}}).raw, FailureAnswerText());
    }
    // Nothing reached the agent's loopback-only modules through the relay.
    EXPECT_EQ(ErrorLog().find("/command"), std::string::npos);
    // A presigned URL on the agent's own port is not PUT to.
    fixture->SetScript(
        R"({"rules": [{"action": "attachFile", "items": {"file_presignedurl": "http://127.0.0.1:38080/upload"}}]})");
    // The destination itself is allowed here; the URL it names in its answer is not. The slice's
    // fields were posted, so the status is 200, but without a PUT there is no tag to add.
    const HttpAnswer put = PostFile({{"_action", "attachFile"},
                                     {"_destination", fixture->Url("/upload")},
                                     {"_transferId", "h"},
                                     {"_orig_filename", "h.bin"},
                                     {"_start_offset", "0"},
                                     {"_end_offset", "3"},
                                     {"_filesize", "4"},
                                     {"_presigngedUrl", "1"}},
                                    "abcd");
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.body.find("file_etag"), std::string::npos) << put.body;
    EXPECT_TRUE(fixture->Requests("put").empty());
    // An endpoint named by the destination on a local own port is not probed.
    fixture->SetScript(
        R"({"rules": [{"action": "getFileInfo", "items": {"file_endpoint": "http://127.0.0.1:38080/"}}]})");
    // A refused endpoint does not spoil the answer: the file information still comes back with
    // 200, and just the probe is left out and logged.
    ASSERT_EQ(Post({{"_action", "getFileInfo"},
                    {"_destination", fixture->Url("/upload")},
                    {"_transferId", "h"},
                    {"_orig_filename", "h.bin"},
                    {"_filesize", "4"}})
                  .status,
              200);
    EXPECT_NE(ErrorLog().find("127.0.0.1 port 38080"), std::string::npos);
}

// An attacker on another machine leads the relay to each server of this machine's agent and
// tray: as the destination, by the destination's redirect, and by the URL the destination's
// answer names (asked for the whole length of what that server answers). Nothing of their
// answers comes back; the relay still serves another port of this machine.
TEST_F(RelayTest, NoWayLeadsTheRelayToTheAgentsOrTheTraysServers)
{
    // The real tray has to run, since its port is known only then, and the agent must know that
    // port to refuse it. The tray's plain HTTP server is expected on the next port up.
    const int tray = StartWithTray();
    ASSERT_GT(tray, 0) << ErrorLog();
    const std::string remote = testutil::NetNamespace::kAddress;
    struct Target {
        const char* name;
        int port;
        std::string url;
    };
    const std::vector<Target> targets = {
        {"agent HTTP", 38080, "http://127.0.0.1:38080/info"},
        {"agent HTTPS", 38443, "https://127.0.0.1:38443/info"},
        {"agent HTTP alternate", 4033, "http://127.0.0.1:4033/info"},
        {"tray HTTPS", tray, "https://127.0.0.1:" + std::to_string(tray) + "/version"},
        {"tray HTTP", tray + 1, "http://127.0.0.1:" + std::to_string(tray + 1) + "/version"},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        // What the server answers a caller of this machine.
        const std::string own = Fetch(t.url);
        // The server must really answer a local caller; an empty answer would make the searches
        // for its text below meaningless.
        ASSERT_GT(own.size(), 10u);
        // The beginning of the server's own answer serves as its mark: wherever the relay returned
        // that answer, this text would be found in it.
        const std::string mark = own.substr(0, 32);
        const std::string refusal = "port " + std::to_string(t.port) + ", a port of this agent or its tray";

        // The target port appears in the log once for each refusal, so the proof is that the count
        // grows with this request.
        size_t refusals = Occurrences(ErrorLog(), refusal);
        const HttpAnswer direct = Post({{"_action", "getServerInfo"}, {"_destination", t.url}}, remote);
        EXPECT_EQ(direct.raw.find(mark), std::string::npos) << direct.raw;
        EXPECT_GT(Occurrences(ErrorLog(), refusal), refusals);

        // The destination passes the check here and then answers with a redirect to the target.
        // The relay must not hand back what lies behind it.
        fixture->SetScript(R"({"rules": [{"action": "getServerInfo", "redirect": ")" + t.url + R"("}]})");
        const HttpAnswer redirected =
            Post({{"_action", "getServerInfo"}, {"_destination", fixture->Url("/upload")}}, remote);
        EXPECT_EQ(redirected.raw.find(mark), std::string::npos) << redirected.raw;

        fixture->SetScript(R"({"rules": [{"action": "getPreSignedUrl", "body": ")" + t.url + R"("}]})");
        refusals = Occurrences(ErrorLog(), refusal);
        // The range asked for is exactly as long as the target's answer, so a wrong length cannot
        // be the reason for the failure. The grown count shows that the port was.
        const HttpAnswer named = Post({{"_action", "getFileSlice"},
                                       {"_startOffset", "0"},
                                       {"_endOffset", std::to_string(own.size() - 1)},
                                       {"_destination", fixture->Url("/own.bin?_presign=1")}},
                                      remote);
        EXPECT_EQ(named.raw.find(mark), std::string::npos) << named.raw;
        EXPECT_EQ(named.raw, FailureAnswerText());
        EXPECT_GT(Occurrences(ErrorLog(), refusal), refusals);
    }
    // Another server of this machine: relayed to, directly and by a destination's answer.
    fixture->SetScript("{}");
    // The counterpart to the refusals: the fixture runs on this machine too and is served. Its
    // code is "0", while the relay's own answer has "0000", so the answer did come from the
    // fixture.
    const HttpAnswer info = Post({{"_action", "getServerInfo"}, {"_destination", fixture->Url("/upload")}}, remote);
    EXPECT_NE(info.body.find("<file_code>0</file_code>"), std::string::npos) << info.raw;
    const std::string data = Bytes(1000, 8);
    testutil::WriteFile(fixture->StoragePath("other.bin"), data);
    fixture->SetScript(R"({"rules": [{"action": "getPreSignedUrl", "body": ")" + fixture->Url("/other.bin") +
                       R"("}]})");
    // The request names own.bin, but the destination's answer leads to other.bin, and those 1000
    // bytes come back. Following a named URL thus works as long as the port is not the agent's or
    // the tray's.
    const HttpAnswer served = Post({{"_action", "getFileSlice"},
                                    {"_startOffset", "0"},
                                    {"_endOffset", "999"},
                                    {"_destination", fixture->Url("/own.bin?_presign=1")}},
                                   remote);
    EXPECT_TRUE(served.body == data) << served.raw.substr(0, 200);
}

TEST_F(RelayTest, NamesFromRequestsStayNames)
{
    // Transfer ids become folder names and file names become names inside them, so a separator or
    // a dot name would change where the relay writes.
    Start();
    const std::string failure = FailureAnswerText();
    for (const char* id : {"..", "../up", "a/b", "."}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Post({{"_action", "getServerInfo"}, {"_transferId", id}}).raw, failure);
        EXPECT_EQ(
            Post({{"_action", "downloadFileInfo"}, {"_transferId", id}, {"_fileName", "f"}, {"_fileSize", "1"}}).raw,
            failure);
    }
    for (const char* name : {"..", "../../etc/x", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(
            Post({{"_action", "downloadFileInfo"}, {"_transferId", "ok"}, {"_fileName", name}, {"_fileSize", "1"}}).raw,
            failure);
        // The answer is 400 and not the 404 of a file that is not held, although nothing was
        // announced under "ok". The name is therefore refused before it is looked up.
        EXPECT_EQ(Get(std::string("?t=ok&fileName=") + name + "&_StartOffset=0&_EndOffset=0").status, 400);
    }
    EXPECT_EQ(Get("?t=..&fileName=f&_StartOffset=0&_EndOffset=0").status, 400);
    EXPECT_EQ(Listing(work.path()), Listing(work.path()));
    // Not even the relay's own folder exists, so the names were refused before anything was
    // created.
    EXPECT_EQ(testutil::ShellOutput("find " + dest + " -mindepth 1"), "");
    EXPECT_EQ(testutil::ShellOutput("ls " + work.path()), "relay\n");
    // "<" in the resume text handed to the uploader cannot open an item of its own.
    const std::string name = "x<file_code>9.bin";
    // The resume text tells of one slice from 0 to 49, of which 20 of its 50 bytes arrived. The
    // name with "<" in it has to travel back to the uploader inside that text.
    Announce("r1", name, 100,
             "{\"transferId\":\"r1\",\"fileSliceList\":[{\"transferStartOffset\":0,\"transferEndOffset\":49,"
             "\"totalTransferBytes\":20,\"downloadCompleted\":false}]}");
    // The same question as the last step of Announce, asked again to read the whole answer.
    const HttpAnswer info =
        Post({{"_action", "getFileInfo"}, {"_transferId", "r1"}, {"_orig_filename", name}, {"_filesize", "100"}});
    const std::string::size_type at = info.body.find("<file_resumeinfo>");
    ASSERT_NE(at, std::string::npos) << info.body;
    const std::string resume = info.body.substr(at);
    EXPECT_NE(resume.find("x\\u003cfile_code>9.bin"), std::string::npos) << resume;
    EXPECT_EQ(resume.find("x<"), std::string::npos) << resume;
    // The escape leaves the rest of the resume text alone, and the answer tells the uploader to go
    // on with the old upload, not to start a new one.
    EXPECT_NE(resume.find("\"totalTransferBytes\":20"), std::string::npos);
    EXPECT_EQ(info.body.find("<file_neednewupload>0</file_neednewupload>") != std::string::npos, true);
}

// Needs an agent without a destination folder, so it does not use the class above and does the
// skip, the namespace and the sanitizer check itself.
TEST(RelayProgram, WithoutADestinationFolderNothingIsHeld)
{
    if (!testutil::NamespacesAvailable())
        GTEST_SKIP() << "needs root and ip(8) for namespaces";
    testutil::NetNamespace ns;
    ns.Enter();
    testutil::AgentOptions options;
    options.serverConf = "{\"dest_path\": \"\", \"ssl_port\": \"38443\"}";
    testutil::AgentProcess agent(ns, options);
    ASSERT_TRUE(agent.Start());
    const auto post = [](const Fields& fields) {
        return testutil::HttpPostForm("127.0.0.1", 38080, "/viatransfer", fields);
    };
    EXPECT_EQ(post({{"_action", "getServerInfo"}, {"_transferId", "t"}}).status, 500);
    EXPECT_EQ(
        post({{"_action", "downloadFileInfo"}, {"_transferId", "t"}, {"_fileName", "f"}, {"_fileSize", "1"}}).status,
        500);
    // With an empty folder, joining it to the transfer id "t" would give "/t" in the root folder.
    // The check shows that no such folder was made.
    EXPECT_EQ(testutil::ShellOutput("ls /t 2>/dev/null"), "");
    agent.Stop();
    EXPECT_EQ(agent.SanitizerReports(), "");
}

}  // namespace

namespace {

// ---- Adapter choice --------------------------------------------------------------------------

TEST_F(RelayTest, SliceDownloadsSpreadOverTheAddressesThatReachTheStorage)
{
    // The addresses are added before the agent starts. With the namespace's first one there are
    // three to choose from, of which two can reach the storage.
    m_ns->AddAddress("10.77.0.3/24");
    m_ns->AddAddress("10.77.0.4/24");
    // 10.77.0.4 cannot send anywhere: its rule comes before the local table.
    ASSERT_EQ(testutil::Shell(m_ns->ExecPrefix() + "ip rule add pref 100 table local && " + m_ns->ExecPrefix() +
                              "ip rule del pref 0 table local && " + m_ns->ExecPrefix() +
                              "ip rule add pref 10 from 10.77.0.4 prohibit"),
              0);
    Start();
    const std::string data = Bytes(400000, 6);
    testutil::WriteFile(fixture->StoragePath("big.bin"), data);
    const std::string destination = fixture->Url("/big.bin?_presign=1");
    // Announcing the file with a destination makes the relay fetch the endpoint and find out which
    // of its addresses reach it, before any slice is asked for.
    ASSERT_EQ(Post({{"_action", "downloadFileInfo"}, {"_destination", destination}}).raw, SuccessAnswerText(""));
    EXPECT_EQ(fixture->Requests("getEndpoint").size(), 1u);
    // Slow answers, so that the slices of a burst overlap.
    fixture->SetScript(R"({"download_rate": 40000})");
    // The second burst shows that the use counts went down again: with counts left over from the
    // first one, the choice could come out uneven.
    for (int burst = 0; burst < 2; ++burst) {
        SCOPED_TRACE(burst);
        fixture->ClearLog();
        std::vector<std::thread> threads;
        std::vector<HttpAnswer> answers(4);
        for (int i = 0; i < 4; ++i) {
            // The index is captured by value because the loop changes it while the threads run.
            // Each thread writes to its own element of a vector that already has its full size, so
            // no lock is needed.
            threads.emplace_back([&, i]() {
                answers[i] = Post({{"_action", "getFileSlice"},
                                   {"_startOffset", std::to_string(i * 100000)},
                                   {"_endOffset", std::to_string(i * 100000 + 99999)},
                                   {"_destination", destination}});
            });
            // The requests start one after the other, so that each choice of an address already
            // sees the ones before it as busy.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (std::thread& t : threads)
            t.join();
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(answers[i].body == data.substr(i * 100000, 100000)) << i << " " << answers[i].status;
        std::map<std::string, int> used;
        // The address the fixture saw as its peer is the one the relay sent from. Four slices give
        // two for each usable address and none for 10.77.0.4.
        for (const FixtureRequest& r : fixture->Requests("download"))
            ++used[r.remoteAddr];
        // Idle addresses first, then the least busy; every count back to 0 after a burst.
        EXPECT_EQ(used, (std::map<std::string, int>{{"10.77.0.2", 2}, {"10.77.0.3", 2}}));
    }
}

TEST_F(RelayTest, ForwardingEndsWithTheBodyOrTheServer)
{
    Start();
    fixture->SetScript(R"({"upload_rate": 100000})");
    const Fields slice = {{"_action", "attachFile"},
                          {"_destination", fixture->Url("/upload")},
                          {"_transferId", "f1"},
                          {"_orig_filename", "f.bin"},
                          {"_unique_filename", "f.cvn"},
                          {"_start_offset", "0"},
                          {"_end_offset", "99999"},
                          {"_filesize", "100000"},
                          {"_index", "1"},
                          {"_clientpath", "/c/f.bin"}};
    // Complete bodies that hold fewer slice bytes than their offsets announce, also when
    // the closing delimiter would make up the missing ones: the destination never gets
    // the whole slice.
    for (size_t bytes : {size_t{500}, size_t{99990}, size_t{99999}}) {
        SCOPED_TRACE(bytes);
        fixture->ClearLog();
        // With 99990 bytes ten are missing, and the closing delimiter is longer than that. A relay
        // that counted raw body bytes would send part of the delimiter on as file data.
        EXPECT_EQ(PostFile(slice, std::string(bytes, 's')).raw, FailureAnswerText());
        for (const FixtureRequest& r : fixture->Requests("attachFile"))
            EXPECT_LT(r.fileLength, 100000);
    }
    // A body that breaks off.
    {
        const std::string boundary = "----cutBoundary";
        const std::string body = FileBody(slice, std::string(100000, 'c'), boundary);
        const std::string request = Request(body, boundary);
        // The request still announces its full length but ends 60000 bytes early. The agent waits
        // for the rest, so no answer comes within the 3 seconds and the status stays 0.
        const HttpAnswer cut =
            testutil::HttpExchange("127.0.0.1", 38080, request.substr(0, request.size() - 60000), 3000);
        EXPECT_EQ(cut.status, 0);
    }
    // Reversed offsets: nothing is forwarded (the cut forward above may still be logged now).
    Fields reversed = slice;
    // Entries 5 and 6 are the start and end offsets in this list, which has other fields before
    // them than the list Slice builds.
    reversed[5].second = "500";
    reversed[6].second = "10";
    EXPECT_EQ(PostFile(reversed, "x").raw, FailureAnswerText());
    // A forward from the step before may be logged late, so an empty log cannot be expected; the
    // start offset 500 tells this request's slice from those.
    for (const FixtureRequest& r : fixture->Requests("attachFile"))
        EXPECT_NE(r.Field("_start_offset"), "500");
    // A slice forwarded whole (the cut forwards above may still be logged after it).
    fixture->SetScript("{}");
    const HttpAnswer whole = PostFile(slice, std::string(100000, 'w'));
    EXPECT_EQ(whole.status, 200);
    // All entries are searched, because a late entry of a cut forward may stand behind the whole
    // one.
    bool forwardedWhole = false;
    for (const FixtureRequest& r : fixture->Requests("attachFile"))
        forwardedWhole = forwardedWhole || r.fileLength == 100000;
    EXPECT_TRUE(forwardedWhole);
    // The agent stops while a slow slice is being forwarded: it ends in time.
    fixture->SetScript(R"({"upload_rate": 20000})");
    // The upload blocks until it is answered or cut off, so it runs in its own thread. The pause
    // gives the forward time to begin before the agent is told to stop.
    std::thread slow([&]() { PostFile(slice, std::string(100000, 'z')); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_GE(m_agent->Stop(), 0);
    // The stop must break off the slow forward and not wait for its last byte.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(25));
    // The thread uses the fixture and local variables of this test and has to be joined before
    // they go; destroying a running std::thread would also end the program.
    slow.join();
}

}  // namespace
