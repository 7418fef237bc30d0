// The agent's /upload receiver as a program: real engine uploads into it (plain,
// compressed, encrypted; sizes, trees, sessions, TLS, resume), the answers byte for byte,
// getFileInfo's name rules, completion checks and hostile input.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "agent/core/AgentAnswers.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CEncryption.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/CutRelay.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/PeerLoads.h"
#include "tests/support/PeerMachine.h"
#include "tests/support/StandInTray.h"
#include "tests/upload/UploadTestSupport.h"

using namespace uploadtest;

namespace {

// Serves as both key and IV: Upload::Add takes it by default, and the CEncryption calls whose
// output the agent is expected to decrypt pass it twice.
const unsigned char kZero[32] = {};
const std::string kUrl = "http://127.0.0.1:38080/upload";
// Stops right before the length digits, so an exact comparison appends the body size, the blank
// line and the body, while a test that wants only the headers checks that the text is found at
// position 0.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ";
// Ends after the CORS line and leaves out the length, so it is compared as a prefix only; the body
// is checked separately.
const std::string kFail = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
                          "Access-Control-Allow-Origin: *\r\n";

using Fields = std::vector<std::pair<std::string, std::string>>;

class ReceiveTest : public testutil::AgentProgramTest {
protected:
    void SetUp() override
    {
        testutil::AgentProgramTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be looked at here
        // before going on.
        if (IsSkipped())
            return;
        dest = work.file("recv");
        mkdir(dest.c_str(), 0755);
    }
    void TearDown() override
    {
        // The helpers go before the agent, and the base class comes last because m_peer and
        // m_agent were both built on its m_ns.
        m_peer.reset();
        if (m_standIn)
            m_standIn->KillAll();
        // Null when the test was skipped or ended before Start built the agent.
        if (m_agent) {
            m_agent->Stop();
            // The reports are copied out after Stop, so whatever the agent writes while ending is
            // included, and before reset, which destroys the object they are read from.
            const std::string reports = m_agent->SanitizerReports();
            m_agent.reset();
            EXPECT_EQ(reports, "");
        }
        testutil::AgentProgramTest::TearDown();
    }
    // The agent with a running stand-in tray signed in as "bob" that confirms folders.
    void Start(const std::string& destPath, const std::string& trayRules = "")
    {
        testutil::AgentOptions options;
        // destPath goes into the JSON text unescaped, so it must hold no quote or backslash. The
        // TLS port set here is the one UploadOverTheTlsPort connects to.
        options.serverConf = "{\"dest_path\": \"" + destPath + "\", \"ssl_port\": \"38443\"}";
        m_agent.reset(new testutil::AgentProcess(*m_ns, options));
        testutil::StandInTray::Install(m_agent->Folder());
        m_standIn.reset(new testutil::StandInTray(m_agent->Folder()));
        m_standIn->SetOptions("{\"announce\": false, \"cert\": \"" + m_agent->Path("ssl/server.crt") +
                              "\", \"key\": \"" + m_agent->Path("ssl/server.key") + "\"}");
        // trayRules stands ahead of the two default rules in the same JSON array, so a text that
        // is not empty must end with a comma. AReadOnlyFolderIsAskedOfTheTrayOutsideTheNameLock
        // passes a delayed /fileHandle rule this way.
        m_standIn->SetScript(
            "{\"rules\": [" + trayRules +
            R"({"action": "getLoginId", "body": "bob"}, {"path": "/fileHandle", "json": {"value": true}}]})");
        m_standIn->Launch(m_agent->Folder(), "38080", "");
        ASSERT_TRUE(m_standIn->WaitForPortFile());
        ASSERT_TRUE(m_agent->Start());
        // Shows only that the question reached the tray, not that the agent has the answer
        // already; a test that depends on the sign-in id must poll for it, as GetFileInfoNameRules
        // does.
        ASSERT_TRUE(m_standIn->WaitForRequests("getLoginId", 1));
        // Lets the engine in this process accept the agent's own certificate for https uploads.
        CCorvCURL::SetTrustedCertificates(m_agent->Path("ssl/server.crt"));
    }
    void Start() { Start(dest); }

    // Sends plain form fields as one multipart POST. Content-Length is counted from the finished
    // body, and "from" is handed to Raw as the local address to connect from.
    testutil::HttpAnswer Post(const Fields& fields, const std::string& from = std::string())
    {
        const std::string boundary = "----corvTestBoundary";
        const std::string body = testutil::MultipartBody(fields, boundary);
        return Raw("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
                   "multipart/form-data; boundary=" +
                       boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                   from);
    }
    // The one way out for handmade requests: Post and PostFile end here too, so setting m_peer
    // redirects them all. "from" has an effect only while m_peer is unset. The request goes out
    // exactly as given, which lets tests send broken framing.
    testutil::HttpAnswer Raw(const std::string& request, const std::string& from = std::string())
    {
        if (m_peer)
            return m_peer->Exchange(38080, request, 60000);
        return testutil::HttpExchange("127.0.0.1", 38080, request, 60000, from);
    }
    // From here on every request comes from another machine (the far end of a veth pair).
    void FromAnotherMachine()
    {
        // Once this is set, Raw sends through the peer, while ExpectAliveAndAnswering still
        // connects over 127.0.0.1.
        m_peer.reset(new testutil::PeerMachine(*m_ns));
        if (!m_peer->Ready())
            GTEST_SKIP() << "no veth pair between namespaces here";
    }
    // The agent lives, and loopback /info answers (how fast is the machine's load).
    void ExpectAliveAndAnswering()
    {
        EXPECT_TRUE(m_agent->IsRunning());
        EXPECT_EQ(testutil::HttpGet("127.0.0.1", 38080, "/info", {}, 60000).status, 200);
    }
    // A multipart body whose last part is "_file" with these bytes.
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
    // Like Post, but with data as a "_file" part after the fields; it takes no source address.
    testutil::HttpAnswer PostFile(const Fields& fields, const std::string& data)
    {
        const std::string boundary = "----corvFileBoundary";
        const std::string body = FileBody(fields, data, boundary);
        return Raw("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
                   "multipart/form-data; boundary=" +
                   boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Fields of one attachFile request. The end offset is inclusive: the first 100000 bytes are
    // start 0, end 99999. Tests change entries by position (2 is _start_offset, 4 is _filesize),
    // so new fields belong at the end.
    static Fields Slice(const std::string& path, uint64_t start, uint64_t end, uint64_t size)
    {
        return {{"_action", "attachFile"},
                {"_serverpath", path},
                {"_start_offset", std::to_string(start)},
                {"_end_offset", std::to_string(end)},
                {"_filesize", std::to_string(size)},
                {"_index", "1"},
                {"_orig_filename", "o.bin"},
                {"_new_filename", "n.bin"},
                {"_clientpath", "/c"},
                {"_componentname", "comp"}};
    }
    // Fields of one getFileInfo request. size is text so that a test can pass any value, _index
    // "3" is what the expected answers echo, and extra is appended behind the fixed fields.
    static Fields Info(const std::string& name, const std::string& size, Fields extra = {})
    {
        Fields fields = {{"_action", "getFileInfo"},      {"_index", "3"},     {"_orig_filename", name},
                         {"_clientpath", "/src/" + name}, {"_filesize", size}, {"_componentname", "c"}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        return fields;
    }

    // An engine job whose files go to url; key is the job key of encrypted files.
    struct Upload {
        std::unique_ptr<Job> job;
        // The job is only prepared here: the caller may still change its settings or confirm mode,
        // adds files, and then runs it.
        Upload(const std::string& url, int sessions, int64_t slice, const testutil::TempDir& dir)
        {
            auto settings = testutil::MakeTestSettings(url, sessions);
            settings->IsHighSpeed(true);
            // The slice size decides how many requests a file takes: 200003 bytes in slices of
            // 65536 make three full slices and a last one of 3395 bytes.
            settings->SetUploadSliceSize(slice);
            // Uploads built with the same dir share this resume path.
            settings->SetResumeInfoPath(Utf8ToWide(dir.file("resume")));
            settings->SetRetryTransferCount(3);
            settings->SetRetryTransferDelay(0);
            settings->SetSocketTimeoutSecond(30);  // sanitizer builds under parallel load
            job.reset(new Job(settings));
        }
        // Queues one file under the last component of its path. The URL is given per file and has
        // to match the one the job was built with if all traffic is to go to one place.
        void Add(const std::string& path, const std::string& url, eTransferMode mode, const unsigned char* key = kZero)
        {
            CUploadFileInfoPtr file = CFileInfoList::CreateUploadFileInfo(mode, key, key);
            file->SetUniqueId(CreateUUIDString());
            file->SetURL(Utf8ToWide(url));
            // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is
            // taken as the name.
            file->SetFileName(Utf8ToWide(path.substr(path.rfind('/') + 1)));
            file->SetFilePath(Utf8ToWide(path));
            const uint64_t size = testutil::ReadFile(path).size();
            file->SetFileSize(size);
            // Block padding adds 1 to 16 bytes, a full block when the size is already a multiple
            // of 16: 1 becomes 16, 65536 becomes 65552 and 200003 becomes 200016. An empty file is
            // left out and keeps the size the file info was created with.
            if (mode == kEncrypt && size > 0)
                boost::dynamic_pointer_cast<CEncryptFileInfo>(file)->SetEncryptFileSize(size + 16 - size % 16);
            job->files->InsertFileInfo(file);
        }
    };

    // Holds sources, resume data and the destination. It is declared before the helpers below and
    // therefore destroyed after them.
    testutil::TempDir work;
    // The agent's destination folder, work/recv, unless a test passes another path to Start.
    std::string dest;
    std::unique_ptr<testutil::StandInTray> m_standIn;
    // Null as long as requests come from this machine.
    std::unique_ptr<testutil::PeerMachine> m_peer;
};

// The errors an engine job reported, for failure messages.
std::string Errors(const Job& job)
{
    // One line per error: function, file name, message, status code in brackets, then the server's
    // response. The text is empty when the job reported none.
    std::string out;
    for (const CTransferError& e : job.job->Confirmations())
        out += WideToUtf8(e.GetErrorFunction() + L" " + e.GetFileName() + L": " + e.GetErrorMessage() + L" [" +
                          e.GetStatusCodeString() + L"] " + e.GetResponse()) +
               "\n";
    return out;
}

// ---- Engine uploads ------------------------------------------------------------------------

TEST_F(ReceiveTest, EngineUploadsArriveIntactInEveryModeAndSessionCount)
{
    Start();
    // Each round sends all six files with one mode and one session count. All six rounds write
    // into the same destination folder, and the closing check looks at what they left together.
    const int64_t slice = 65536;
    // Sizes around the edges: nothing, one byte, exactly one slice, three slices and a short
    // fourth, and a length that is no multiple of the 16-byte cipher block. The last name tests
    // spaces and non-ASCII letters.
    const std::vector<std::pair<std::string, size_t>> sizes = {
        {"empty.bin", 0},       {"one.bin", 1},
        {"slice.bin", 65536},   {"short-last.bin", 3 * 65536 + 1000},
        {"odd-16.bin", 200003}, {"naïve ファイル.bin", 70001}};
    struct Mode {
        eTransferMode mode;
        const char* folder;
    };
    for (int sessions : {1, 15}) {
        for (Mode mode : {Mode{kPlain, "plain"}, Mode{kCompress, "zip"}, Mode{kEncrypt, "enc"}}) {
            SCOPED_TRACE(std::string(mode.folder) + " sessions " + std::to_string(sessions));
            const std::string src = work.file(std::string(mode.folder) + std::to_string(sessions));
            mkdir(src.c_str(), 0755);
            const std::string target = dest;
            Upload upload(kUrl, sessions, slice, work);
            // The agent closes a kept-alive connection after half a second idle; on a busy
            // machine the next request can go out on it just as it closes: retry then.
            upload.job->job->SetConfirm(testutil::TestTransferJob::CONFIRM_RETRY);
            // File contents depend on size and seed. The checking loop starts from 1 again and
            // walks the sizes in the same order, which rebuilds the same bytes without keeping
            // them.
            unsigned seed = 1;
            for (const auto& s : sizes) {
                // Session count and mode are part of the name, so no round meets a file of an
                // earlier one, which would make the agent choose another name.
                const std::string name = std::to_string(sessions) + mode.folder + "-" + s.first;
                testutil::WriteFile(src + "/" + name, Bytes(s.second, seed++));
                upload.Add(src + "/" + name, kUrl, mode.mode);
            }
            ASSERT_TRUE(upload.job->RunToEnd(std::chrono::seconds(120)));
            EXPECT_EQ(upload.job->EndState(), "completed") << Errors(*upload.job);
            seed = 1;
            for (const auto& s : sizes) {
                const std::string name = std::to_string(sessions) + mode.folder + "-" + s.first;
                const std::string source = Bytes(s.second, seed++);
                if (mode.mode == kCompress) {
                    // A compressed file is stored with its last extension replaced:
                    // "1zip-odd-16.bin" arrives as "1zip-odd-16.zip".
                    const std::string zip = target + "/" + name.substr(0, name.rfind('.')) + ".zip";
                    EXPECT_TRUE(InflateZipEntry(testutil::ReadFile(zip)) == source) << zip;
                } else {
                    EXPECT_TRUE(testutil::ReadFile(target + "/" + name) == source) << name;
                    // FileMode gives -1 for a file that is not there: no .cvnen companion may
                    // remain beside the finished file.
                    EXPECT_EQ(testutil::FileMode(target + "/" + name + ".cvnen"), -1);
                    // No execute bit may be set for owner, group or others on a received file.
                    EXPECT_EQ(testutil::FileMode(target + "/" + name) & 0111, 0);
                }
            }
        }
    }
    // Counts leftover names containing "cvn" over all rounds; none of the uploaded names contains
    // it.
    EXPECT_EQ(testutil::ShellOutput("ls " + dest + " | grep -c cvn"), "0\n");
}

TEST_F(ReceiveTest, TreeWithAnEmptyFolder)
{
    Start();
    const std::string tree = work.file("tree");
    // The empty folder has no file whose path could create it, so it arrives only if the engine
    // announces it as an entry of its own.
    testutil::Shell("mkdir -p " + tree + "/a/b " + tree + "/empty");
    testutil::WriteFile(tree + "/a/b/deep.bin", Bytes(100000, 3));
    testutil::WriteFile(tree + "/top.txt", "top");
    Upload upload(kUrl, 4, 65536, work);
    // The top folder itself is part of the sent paths, hence "/tree" below the destination in the
    // checks.
    upload.job->AddPath(tree, kUrl);
    ASSERT_TRUE(upload.job->RunToEnd(std::chrono::seconds(60)));
    EXPECT_EQ(upload.job->EndState(), "completed") << Errors(*upload.job);
    EXPECT_TRUE(testutil::ReadFile(dest + "/tree/a/b/deep.bin") == Bytes(100000, 3));
    EXPECT_EQ(testutil::ReadFile(dest + "/tree/top.txt"), "top");
    struct stat info;
    // An assertion, because info holds nothing usable when stat fails.
    ASSERT_EQ(stat((dest + "/tree/empty").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(ReceiveTest, UploadOverTheTlsPort)
{
    Start();
    // The same address is used for the job and for the file, so the server query and the slices
    // both go over TLS.
    const std::string tls = "https://127.0.0.1:38443/upload";
    testutil::WriteFile(work.file("tls.bin"), Bytes(200000, 6));
    Upload upload(tls, 1, 65536, work);
    // TLS hand-shakes of the sanitizer build can stall under parallel load: retry then. The
    // hand-shake counts in the connect time, and getServerInfo is not retried: it gets as long
    // as a read.
    upload.job->settings->SetConnectTimeoutSecond(30);
    upload.job->job->SetConfirm(testutil::TestTransferJob::CONFIRM_RETRY);
    upload.Add(work.file("tls.bin"), tls, kPlain);
    ASSERT_TRUE(upload.job->RunToEnd(std::chrono::seconds(60)));
    EXPECT_EQ(upload.job->EndState(), "completed") << Errors(*upload.job);
    EXPECT_TRUE(testutil::ReadFile(dest + "/tls.bin") == Bytes(200000, 6));
}

// A peer agent's upload over 15 kept-alive sessions from another machine, while two other
// machines hold 64 workers with bodies at twice the minimum rate (more than all the
// workers a server once kept for other machines): it completes, the load held meanwhile.
TEST_F(ReceiveTest, APeersUploadOverFifteenSessionsCompletesWhileOtherMachinesHoldWorkers)
{
    Start();
    // The first two machines carry the load; the third is handed over as the last member of the
    // requests.
    const std::vector<std::string> machines = {"10.78.0.20", "10.78.0.21", "10.78.0.22"};
    m_peer.reset(new testutil::PeerMachine(*m_ns, machines));
    if (!m_peer->Ready())
        GTEST_SKIP() << "no veth pair between namespaces here";
    // Each load body lasts five minutes at its pace.
    const std::string boundary = "corvLoadBoundary";
    // At 1000 bytes a second, 300000 bytes take 300 seconds, well beyond the 120 the upload may
    // need, so no load connection ends by finishing its body.
    const std::string body = FileBody({{"_action", "speedCheck"}}, std::string(300000, 's'), boundary);
    // Filled by position, so the order has to follow the members of PeerShapeRequests. The
    // Content-Length covers the full body, though the load sends it slowly.
    const testutil::PeerShapeRequests requests = {
        "",
        "POST /upload HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\nContent-Type: multipart/form-data; "
        "boundary=" +
            boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n",
        body, "GET /deviceId HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\n\r\n", machines[2]};
    const testutil::PeerShape shape = {
        "64 bodies at 1000 B/s from two machines", testutil::PeerLoad::Bodies, 64, {machines[0], machines[1]}};
    const std::string url = std::string("http://") + testutil::PeerMachine::kHostAddress + ":38080/upload";
    const std::string src = work.file("peer");
    mkdir(src.c_str(), 0755);
    for (int i = 0; i < 4; ++i)
        testutil::WriteFile(src + "/f" + std::to_string(i) + ".bin", Bytes(300000, 20 + i));
    // The job lives and dies inside the callback, so its results are copied out to be checked once
    // the load is over.
    bool ended = false;
    std::string endState;
    std::string errors;
    const testutil::PeerShapeOutcome outcome = testutil::RunPeerShape(*m_peer, 38080, shape, requests, [&] {
        // The engine's sessions are made on the peer's side of the pair.
        m_peer->Run([&] {
            // With slices of 16384 bytes each file of 300000 takes 19 requests, 76 for the four,
            // which gives all 15 sessions work to share.
            Upload upload(url, 15, 16384, work);
            upload.job->job->SetConfirm(testutil::TestTransferJob::CONFIRM_RETRY);
            for (int i = 0; i < 4; ++i)
                upload.Add(src + "/f" + std::to_string(i) + ".bin", url, kPlain);
            ended = upload.job->RunToEnd(std::chrono::seconds(120));
            endState = upload.job->EndState();
            errors = Errors(*upload.job);
        });
    });
    EXPECT_EQ(outcome.connected, shape.connections);
    EXPECT_TRUE(ended);
    EXPECT_EQ(endState, "completed") << errors;
    // Every load connection must still be open after the upload: it may not have succeeded because
    // the agent dropped the load.
    EXPECT_EQ(outcome.heldAfterMeanwhile, outcome.connected);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(testutil::ReadFile(dest + "/f" + std::to_string(i) + ".bin") == Bytes(300000, 20 + i)) << i;
    ExpectAliveAndAnswering();
}

TEST_F(ReceiveTest, ACutSliceIsResentAndTheFileIsWhole)
{
    Start();
    testutil::CutRelay relay(38080, 100000);
    // The engine knows only the relay's port, so every slice passes through it on the way to
    // 38080.
    const std::string url = "http://127.0.0.1:" + std::to_string(relay.Port()) + "/upload";
    testutil::WriteFile(work.file("cut.bin"), Bytes(600000, 9));
    // 600000 bytes in slices of 262144 make two full slices and one of 75712, spread over two
    // sessions.
    Upload upload(url, 2, 262144, work);
    upload.job->job->SetConfirm(testutil::TestTransferJob::CONFIRM_RETRY);
    upload.Add(work.file("cut.bin"), url, kPlain);
    ASSERT_TRUE(upload.job->RunToEnd(std::chrono::seconds(60)));
    EXPECT_EQ(upload.job->EndState(), "completed") << Errors(*upload.job);
    // Without this the test would also pass if the relay had never interrupted anything.
    EXPECT_TRUE(relay.HasCut());
    EXPECT_TRUE(testutil::ReadFile(dest + "/cut.bin") == Bytes(600000, 9));
}

TEST_F(ReceiveTest, AResumedUploadKeepsItsBytesAndSendsOnlyMissingSlices)
{
    Start();
    const std::string name = "resume.bin";
    // 40 slices at about four a second take some ten seconds, so stopping after five leaves most
    // of the file missing.
    const size_t size = 40 * 65536;
    testutil::WriteFile(work.file(name), Bytes(size, 5));
    {
        // The first run ends early: a relay that stalls after a while, then Terminate(true).
        Upload upload(kUrl, 1, 65536, work);
        upload.job->settings->SetLimitRate(256);  // KiB/s: about 4 slices a second
        upload.Add(work.file(name), kUrl, kPlain);
        ASSERT_TRUE(upload.job->Start());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The mode is asked first because the file does not exist until the agent has created it.
        while (testutil::FileMode(dest + "/" + name) < 0 || testutil::ReadFile(dest + "/" + name).size() < 5 * 65536) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The manager is told to stop, joined and only then released, so no engine thread is still
        // sending when the size is measured below.
        upload.job->manager->Terminate(true);
        upload.job->manager->join();
        upload.job->manager.reset();
    }
    // The agent may still take in what was on the way when the sender stopped: the size
    // counts once it holds still.
    size_t kept = testutil::ReadFile(dest + "/" + name).size();
    // Compares sizes 300 ms apart and leaves the loop when two agree, or after ten seconds at the
    // latest. The deadline is looked at after each comparison, so at least one is made.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t now = testutil::ReadFile(dest + "/" + name).size();
        if (now == kept || std::chrono::steady_clock::now() > until)
            break;
        kept = now;
    }
    // Both bounds are needed: too few bytes would mean the first run did not get far, and a
    // complete file would leave nothing to resume.
    ASSERT_GE(kept, 5u * 65536);
    ASSERT_LT(kept, size);
    // The sender names the file by the name the receiver gave it: its bytes stay.
    const auto again = Post(Info(name, std::to_string(size), {{"_newname", name}, {"_duplicationFile", "0"}}));
    EXPECT_NE(again.body.find("<file_savefilename>" + name + "</file_savefilename>\n"), std::string::npos) << again.raw;
    EXPECT_NE(again.body.find("<file_neednewupload>0</file_neednewupload>\n"), std::string::npos);
    EXPECT_EQ(testutil::ReadFile(dest + "/" + name).size(), kept);
}

// ---- Answers ---------------------------------------------------------------------------------

TEST_F(ReceiveTest, AnswersByteForByte)
{
    Start();
    // The expected Content-Length is computed from this text, so header and body are checked
    // together.
    const std::string info = "<file_code>0000</file_code>\n<file_max_post_size>2147483648</file_max_post_size>\n";
    EXPECT_EQ(Post({{"_action", "getServerInfo"}}).raw, kOk + std::to_string(info.size()) + "\r\n\r\n" + info);
    // An unknown action (a GET has none) gets the success answer with an empty body.
    EXPECT_EQ(Post({{"_action", "GetServerInfo"}}).raw, kOk + "0\r\n\r\n");
    EXPECT_EQ(Raw("GET /upload?x=1 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n").raw, kOk + "0\r\n\r\n");
    const auto speed = PostFile({{"_action", "speedCheck"}}, std::string(3 << 20, 's'));
    // 28 is the length of the result line: 11 for the opening tag, 4 digits, 12 for the closing
    // tag and the newline. Other tests cut answers with substr(0, 28) for the same reason.
    EXPECT_EQ(speed.raw, kOk + "28\r\n\r\n<file_code>0000</file_code>\n");
    // Not multipart: the failure block with the CORS lines and an empty body.
    const auto plain = Raw("POST /upload HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 7\r\n\r\na=b&c=d");
    EXPECT_EQ(plain.status, 500);
    EXPECT_EQ(plain.raw.find(kFail), 0u) << plain.raw;
    EXPECT_EQ(plain.Header("Content-Length"), "0");
    // A body above the largest post size fails before it is read.
    const auto huge = Raw("POST /upload HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Type: multipart/form-data; "
                          "boundary=b\r\nContent-Length: 2147483649\r\n\r\n--b\r\n");
    EXPECT_EQ(huge.status, 500);
    // Expect: 100-continue is answered before the body is sent.
    const std::string body = testutil::MultipartBody({{"_action", "getServerInfo"}}, "xx");
    // Head and body go out together, so the interim answer shows up as the first bytes of the raw
    // reply, ahead of the final one.
    const auto asked = Raw("POST /upload HTTP/1.1\r\nHost: a\r\nConnection: close\r\nExpect: 100-continue\r\n"
                           "Content-Type: multipart/form-data; boundary=xx\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(asked.raw.find("HTTP/1.1 100 Continue\r\n\r\n"), 0u) << asked.raw;
}

TEST_F(ReceiveTest, GetFileInfoNameRules)
{
    Start();
    const std::string d = dest + "/";
    // Each file prepares one of the cases below; their contents show afterwards whether the agent
    // kept, emptied or left them alone.
    testutil::WriteFile(d + "a.txt", "old");
    testutil::WriteFile(d + "a(1).txt", "x");
    testutil::WriteFile(d + "b.zip", "zip");
    testutil::WriteFile(d + "keep.bin", "kept bytes");
    testutil::WriteFile(d + "skip.bin", "skipped");
    testutil::WriteFile(d + "over.bin", "overwritten");
    // By default a taken name gets the first free number: a.txt and a(1).txt exist, so a(2).txt is
    // answered. For _compressed the check is made on the .zip name, so b.jpg becomes b(1).zip.
    // _duplicationFile 1 empties the existing file, 2 keeps its bytes and asks for no new upload,
    // 3 tells the sender to skip it. ".profile" is a whole name, not an extension.
    struct Case {
        std::string name;
        Fields extra;
        std::string saveName, needNew, skip, content;  // content: of the save path afterwards
    } cases[] = {
        {"a.txt", {}, "a(2).txt", "1", "0", ""},
        {"b.jpg", {{"_compressed", "1"}}, "b(1).zip", "1", "0", ""},
        {"keep.bin", {{"_duplicationFile", "2"}}, "keep.bin", "0", "0", "kept bytes"},
        {"fresh.bin", {{"_duplicationFile", "2"}}, "fresh.bin", "1", "0", ""},
        {"skip.bin", {{"_duplicationFile", "3"}}, "skip.bin", "1", "1", "skipped"},
        {"over.bin", {{"_duplicationFile", "1"}}, "over.bin", "1", "0", ""},
        {"a.txt", {{"_newname", "a(1).txt"}}, "a(1).txt", "0", "0", "x"},
        {".profile", {}, ".profile", "1", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " -> " + c.saveName);
        const auto answer = Post(Info(c.name, "5", c.extra));
        EXPECT_EQ(answer.raw.find(kOk), 0u);
        // The entire body is compared, so the order of the lines matters as much as their values.
        EXPECT_EQ(answer.body, "<file_code>0000</file_code>\n<file_index>3</file_index>\n<file_origfilename>" + c.name +
                                   "</file_origfilename>\n<file_savefilename>" + c.saveName +
                                   "</file_savefilename>\n<file_filesize>5</file_filesize>\n<file_clientpath>/src/" +
                                   c.name + "</file_clientpath>\n<file_savepath>" + d + c.saveName +
                                   "</file_savepath>\n<file_componentname>c</file_componentname>\n"
                                   "<file_neednewupload>" +
                                   c.needNew + "</file_neednewupload>\n<file_skip>" + c.skip +
                                   "</file_skip>\n<server_latitude>0</server_latitude>\n"
                                   "<server_longitude>0</server_longitude>\n");
        EXPECT_EQ(testutil::ReadFile(d + c.saveName), c.content);
    }
    // Sub-folders ("\" as "/") are created; an empty folder entry becomes a folder.
    auto answer = Post(Info("e", "0", {{"_subdir", "s1\\s2"}, {"_folder", "f"}, {"_empty_folder", "1"}}));
    EXPECT_NE(answer.body.find("<file_savepath>" + d + "s1/s2/f/e</file_savepath>"), std::string::npos) << answer.body;
    struct stat info;
    ASSERT_EQ(stat((d + "s1/s2/f/e").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // _disableIO: the answer names the path, nothing is created.
    answer = Post(Info("nothing.bin", "5", {{"_disableIO", "1"}, {"_subdir", "nodir"}}));
    EXPECT_NE(answer.body.find("<file_savepath>" + d + "nodir/nothing.bin</file_savepath>"), std::string::npos);
    EXPECT_EQ(testutil::FileMode(d + "nodir"), -1);
    // Sign-in id: the tray's passes (once the agent holds the tray's answer to its start-up
    // question, which can come after the tray saw the question), another is refused.
    std::string signedIn;
    // At most 100 tries, 100 ms apart. Any answer without code 1002 ends the wait, and the check
    // after the loop decides whether it was the success answer.
    for (int i = 0; i < 100; ++i) {
        signedIn = Post(Info("id.bin", "1", {{"_receiverId", "bob"}})).body;
        if (signedIn.find("<file_code>1002") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(signedIn.find("<file_code>0000"), std::string::npos) << signedIn;
    // Asked only after "bob" was accepted, so this refusal is about the id and not about an agent
    // that has no tray answer yet.
    EXPECT_EQ(Post(Info("id2.bin", "1", {{"_receiverId", "eve"}})).body,
              "<file_code>1002</file_code>\n<file_custommsg>Invalid sign-in ID</file_custommsg>\n"
              "<file_customdetail></file_customdetail>\n<file_confirm>false</file_confirm>\n"
              "<file_cancel>true</file_cancel>\n");
    EXPECT_EQ(testutil::FileMode(d + "id2.bin"), -1);
}

TEST_F(ReceiveTest, WholeFilesInGetFileInfo)
{
    Start();
    const std::string d = dest + "/";
    // Ten bytes whole: exactly those, the multipart ending not written.
    auto answer = PostFile(Info("ten.bin", "10"), "0123456789");
    EXPECT_NE(answer.body.find("<file_code>0000</file_code>\n<file_index>3"), std::string::npos) << answer.raw;
    EXPECT_EQ(testutil::ReadFile(d + "ten.bin"), "0123456789");
    // The digest does not match, so the answer is 0003, yet the received bytes stay in place.
    answer = PostFile(Info("crc.bin", "10", {{"_crc32", "1"}}), "0123456789");
    EXPECT_EQ(answer.body, "<file_code>0003</file_code>\n");
    EXPECT_EQ(testutil::ReadFile(d + "crc.bin"), "0123456789");
    // Encrypted whole file: cut at its encrypted size (not _filesize), decrypted in place.
    const std::string plain = "sixteen+ bytes of text";
    testutil::WriteFile(work.file("p"), plain);
    const unsigned char* key = kZero;
    CEncryption(key, key).AESFileEncrypt(work.file("p"), work.file("c"));
    const std::string cipher = testutil::ReadFile(work.file("c"));
    answer = PostFile(Info("enc.bin", std::to_string(plain.size()),
                           {{"_encrypt", "1"}, {"_encryptFileSize", std::to_string(cipher.size())}}),
                      cipher);
    EXPECT_NE(answer.body.find("<file_code>0000</file_code>"), std::string::npos) << answer.body;
    EXPECT_EQ(testutil::ReadFile(d + "enc.bin"), plain);
    EXPECT_EQ(testutil::FileMode(d + "enc.bin.cvnen"), -1);
}

// ---- Slices and completion ------------------------------------------------------------------

TEST_F(ReceiveTest, SliceWritesAreBoundedAndSaturating)
{
    Start();
    const std::string target = dest + "/s.bin";
    // More bytes than the slice: exactly end - start + 1 stored at start.
    auto answer = PostFile(Slice(target, 4, 9, 20), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(answer.body.substr(0, 28), "<file_code>0000</file_code>\n") << answer.raw;
    EXPECT_EQ(testutil::ReadFile(target), std::string(4, '\0') + "ABCDEF");
    // Never past the announced size, even with a huge end offset.
    answer = PostFile(Slice(target, 16, 18446744073709551615ull, 20), "0123456789");
    EXPECT_EQ(testutil::ReadFile(target).size(), 20u);
    EXPECT_EQ(testutil::ReadFile(target).substr(16), "0123");
    // An encrypted file is capped at its encrypted size.
    Fields enc = Slice(dest + "/e.bin", 0, 99, 10);
    enc.push_back({"_encrypt", "1"});
    enc.push_back({"_encryptFileSize", "16"});
    PostFile(enc, std::string(100, 'e'));
    EXPECT_EQ(testutil::ReadFile(dest + "/e.bin"), std::string(16, 'e'));
    // _filesize 0 stores nothing.
    PostFile(Slice(dest + "/zero.bin", 0, 0, 0), "abc");
    // The file itself is still created, with the usual mode and no content.
    EXPECT_EQ(testutil::FileMode(dest + "/zero.bin"), 0644);
    EXPECT_EQ(testutil::ReadFile(dest + "/zero.bin"), "");
    // Parallel slices in reverse order give the file.
    const std::string data = Bytes(300000, 4);
    std::vector<std::thread> senders;
    // The last slice is started first, so the file may have to be written beyond its end before
    // its beginning arrives. The threads overlap, so the real order varies from run to run.
    for (int i = 2; i >= 0; --i) {
        // i is captured by value because the loop changes it while threads run; data and dest are
        // only read and outlive the threads through the joins below.
        senders.emplace_back([&, i] {
            const uint64_t start = i * 100000;
            PostFile(Slice(dest + "/par.bin", start, start + 99999, 300000), data.substr(start, 100000));
        });
    }
    for (auto& t : senders)
        t.join();
    EXPECT_TRUE(testutil::ReadFile(dest + "/par.bin") == data);
    // A digest of the range is checked.
    Fields digest = Slice(dest + "/par.bin", 0, 99999, 300000);
    // Put right behind _action, so the digest reaches the agent before the offsets that define its
    // range.
    digest.insert(digest.begin() + 1, {"_crc32", "12"});
    EXPECT_EQ(PostFile(digest, data.substr(0, 100000)).body, "<file_code>0003</file_code>\n");
}

TEST_F(ReceiveTest, CompletionChecksAndDecryptionNeverLoseTheEncryptedCopy)
{
    Start();
    const std::string d = dest + "/";
    // Compressed: the stored size is the archive's, no source digest is compared.
    testutil::WriteFile(d + "c.zip", std::string(77, 'z'));
    // _filesize is the source's 1000 and _compressedFileSize the archive's 77. The file on disk
    // has 77 bytes, so success shows which of the two counts, and the made-up CRC shows that it is
    // not compared.
    Fields zip = {{"_action", "attachFileCompleted"},
                  {"_filepath", d + "c.zip"},
                  {"_filesize", "1000"},
                  {"_compressed", "1"},
                  {"_compressedFileSize", "77"},
                  {"_isfolder", "0"},
                  {"_integrity_crc32", "5"},
                  {"_new_filename", "c.zip"}};
    EXPECT_EQ(Post(zip).body, "<file_code>0000</file_code>\n");
    // Entry 4 is _compressedFileSize. One byte of difference is enough for 0002, and the answer
    // names the found and the expected size.
    zip[4].second = "78";
    EXPECT_EQ(Post(zip).body, "<file_code>0002</file_code>\n<file_Path>c.zip</file_Path>\n<file_size>77</file_size>\n"
                              "<check_file_size>78</check_file_size>\n");
    // An encrypted size that is absent or not a number is checked as 0, and said so.
    testutil::WriteFile(d + "n.bin", "12345");
    // The empty text stands for a field that is not sent at all. "16x" shows that leading digits
    // do not make a number, "-3" that a sign is not accepted.
    for (const char* text : {"", "abc", "16x", "-3"}) {
        Fields odd = {{"_action", "attachFileCompleted"},
                      {"_filepath", d + "n.bin"},
                      {"_filesize", "5"},
                      {"_encrypt", "1"},
                      {"_isfolder", "0"},
                      {"_new_filename", "n.bin"}};
        if (*text)
            odd.push_back({"_encryptFileSize", text});
        EXPECT_EQ(Post(odd).body,
                  "<file_code>0002</file_code>\n<file_Path>n.bin</file_Path>\n<file_size>5</file_size>\n"
                  "<check_file_size>0</check_file_size>\n")
            << text;
    }
    EXPECT_EQ(testutil::ReadFile(d + "n.bin"), "12345");
    // Encrypted with another sender key: "0004", the encrypted file stays whole under its name.
    const std::string plain = Bytes(5000, 8);
    testutil::WriteFile(work.file("p"), plain);
    CEncryption(Key(), IV()).AESFileEncrypt(work.file("p"), d + "x.bin");
    const std::string cipher = testutil::ReadFile(d + "x.bin");
    Fields done = {{"_action", "attachFileCompleted"},
                   {"_filepath", d + "x.bin"},
                   {"_filesize", "5000"},
                   {"_encrypt", "1"},
                   {"_encryptFileSize", std::to_string(cipher.size())},
                   {"_isfolder", "0"},
                   {"_new_filename", "x.bin"}};
    // The second attempt must meet the same state as the first: a failed decryption that had moved
    // or shortened the file would change the answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Post(done).body,
                  "<file_code>0004</file_code>\n<file_Path>x.bin</file_Path>\n<decrypt>error</decrypt>\n");
        EXPECT_TRUE(testutil::ReadFile(d + "x.bin") == cipher);
        // The pattern also matches any name that contains x.bin, so a count of 1 rules out a
        // leftover working copy beside it.
        EXPECT_EQ(testutil::ShellOutput("ls " + dest + " | grep -c x.bin"), "1\n");
    }
    // With the job key (all zero) it decrypts in place; a repeat finds the wrong size.
    CEncryption(kZero, kZero).AESFileEncrypt(work.file("p"), d + "y.bin");
    // Entry 1 is _filepath. The encrypted size in the fields still fits: both files come from the
    // same 5000 bytes, which always encrypt to 5008.
    done[1].second = d + "y.bin";
    // The digest is that of the unencrypted source, so success means it was compared with the
    // decrypted content. substr drops the newline of the shell output.
    done.push_back(
        {"_integrity_md5", testutil::ShellOutput("md5sum " + work.file("p") + " | cut -c1-32").substr(0, 32)});
    EXPECT_EQ(Post(done).body, "<file_code>0000</file_code>\n");
    EXPECT_TRUE(testutil::ReadFile(d + "y.bin") == plain);
    EXPECT_EQ(testutil::FileMode(d + "y.bin.cvnen"), -1);
    // The file now has its plain 5000 bytes while the request still announces 5008, so a repeated
    // completion stops at the size check and does not decrypt a second time.
    EXPECT_EQ(Post(done).body.substr(0, 28), "<file_code>0002</file_code>\n");
    EXPECT_TRUE(testutil::ReadFile(d + "y.bin") == plain);
}

// ---- Hostile input --------------------------------------------------------------------------

TEST_F(ReceiveTest, PathsThatLeaveTheDestinationTouchNothing)
{
    Start();
    const std::string outside = work.file("outside");
    mkdir(outside.c_str(), 0755);
    testutil::WriteFile(outside + "/victim", "victim");
    // A link inside the destination that points out of it: the path text looks harmless, and only
    // resolving it shows where it leads.
    symlink(outside.c_str(), (dest + "/link").c_str());
    // The relay's own folder, named or reached through a link, is out of reach too.
    const std::string relay = dest + "/.corvane-relay";
    mkdir(relay.c_str(), 0700);
    mkdir((relay + "/t").c_str(), 0700);
    // The content is checked again at the end, as proof that no request reached the file.
    testutil::WriteFile(relay + "/t/f.9", "held");
    symlink(relay.c_str(), (dest + "/.rl").c_str());
    const std::string refused = "<file_code>1003</file_code>\n<file_custommsg>Invalid save path</file_custommsg>\n";
    // Each entry must be refused by getFileInfo with code 1003. They attack through every field
    // that shapes the path: name, new name, sub-folder, folder and root path, with dots, slashes,
    // links and the relay's folder.
    struct InfoCase {
        const char* label;
        Fields fields;
    } infos[] = {
        {"subdir ..", Info("x", "1", {{"_subdir", "../outside"}})},
        {"folder ..", Info("x", "1", {{"_folder", "a/../../outside"}})},
        {"absolute subdir", Info("x", "1", {{"_subdir", "/etc"}})},
        {"root path elsewhere", Info("x", "1", {{"_rootPath", outside}})},
        {"name ..", Info("..", "1")},
        {"name with slash", Info("../outside/x", "1")},
        {"name with backslash", Info("..\\outside\\x", "1")},
        {"new name with slash", Info("x", "1", {{"_newname", "../outside/victim"}})},
        {"symlink out", Info("victim", "1", {{"_subdir", "link"}, {"_duplicationFile", "1"}})},
        {"empty name", Info("", "1")},
        {"name with NUL", Info(std::string("a\0b", 3), "1")},
        {"the relay's folder", Info("f.9", "1", {{"_subdir", ".corvane-relay/t"}, {"_duplicationFile", "1"}})},
        {"the relay's folder as a name", Info(".corvane-relay", "0", {{"_empty_folder", "1"}})},
        {"root path in the relay's folder", Info("x", "1", {{"_rootPath", relay}})},
        {"link to the relay's folder", Info("f.9", "1", {{"_subdir", ".rl/t"}, {"_duplicationFile", "1"}})},
    };
    for (const InfoCase& c : infos) {
        SCOPED_TRACE(c.label);
        const auto answer = Post(c.fields);
        // getFileInfo reports a bad path in the body, so the HTTP status stays 200; the write
        // steps further down answer 500 instead.
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body.substr(0, refused.size()), refused) << answer.body;
    }
    EXPECT_EQ(testutil::ReadFile(outside + "/victim"), "victim");
    EXPECT_EQ(testutil::ShellOutput("ls " + outside), "victim\n");
    // ls leaves out names that start with a dot, so the relay's folder and .rl do not appear; a
    // folder or file made by a refused request would.
    EXPECT_EQ(testutil::ShellOutput("ls " + dest), "link\n");

    // Write steps: 500 with an empty body, nothing written.
    struct WriteCase {
        const char* label;
        Fields fields;
    } writes[] = {
        {"absolute elsewhere", Slice(outside + "/victim", 0, 3, 4)},
        {"dot dot", Slice(dest + "/../outside/victim", 0, 3, 4)},
        {"through link", Slice(dest + "/link/victim", 0, 3, 4)},
        {"reversed", Slice(dest + "/r.bin", 3, 0, 4)},
        {"hex offset",
         [&] {
             Fields f = Slice(dest + "/h.bin", 0, 3, 4);
             // Entry 2 is _start_offset. Hexadecimal is not read as a number, although the value
             // would be a valid zero.
             f[2].second = "0x0";
             return f;
         }()},
        {"no size",
         [&] {
             Fields f = Slice(dest + "/n.bin", 0, 3, 4);
             // Removes entry 4, _filesize, without which the agent has no upper limit for the
             // write.
             f.erase(f.begin() + 4);
             return f;
         }()},
        {"other receiver",
         [&] {
             Fields f = Slice(dest + "/id.bin", 0, 3, 4);
             f.push_back({"_receiverId", "eve"});
             return f;
         }()},
        {"the relay's folder", Slice(relay + "/t/f.9", 0, 3, 4)},
        {"through a link to the relay's folder", Slice(dest + "/.rl/t/f.9", 0, 3, 4)},
    };
    for (const WriteCase& c : writes) {
        SCOPED_TRACE(c.label);
        const auto answer = PostFile(c.fields, "EVIL");
        EXPECT_EQ(answer.status, 500) << answer.raw;
        EXPECT_EQ(answer.raw.find(kFail), 0u);
        // The one case that passes the path checks and fails on the sign-in id: it has the failure
        // status too, but explains itself with code 1002.
        if (std::string(c.label) != "other receiver")
            EXPECT_EQ(answer.body, "");
        else
            EXPECT_NE(answer.body.find("<file_code>1002</file_code>"), std::string::npos);
    }
    EXPECT_EQ(testutil::ReadFile(outside + "/victim"), "victim");
    EXPECT_EQ(testutil::ShellOutput("ls " + dest), "link\n");
    // find lists hidden names too, so any extra file in the relay's folder would show.
    EXPECT_EQ(testutil::ShellOutput("cd " + relay + " && find . | sort"), ".\n./t\n./t/f.9\n");
    EXPECT_EQ(testutil::ReadFile(relay + "/t/f.9"), "held");
    // A file in the relay's folder gets the same answer as one that does not exist.
    EXPECT_EQ(Post({{"_action", "execute"}, {"_filepath", relay + "/t/f.9"}}).body, "<file_code>0001</file_code>\n");
    // Completion and execute outside: missing, nothing decrypted, moved or started.
    EXPECT_EQ(Post({{"_action", "attachFileCompleted"},
                    {"_filepath", outside + "/victim"},
                    {"_filesize", "6"},
                    {"_encrypt", "1"},
                    {"_encryptFileSize", "6"},
                    {"_isfolder", "0"},
                    {"_new_filename", "v"}})
                  .body,
              "<file_code>0002</file_code>\n<file_Path>v</file_Path>\n<exist_file>false</exist_file>\n");
    EXPECT_EQ(Post({{"_action", "execute"}, {"_filepath", outside + "/victim"}}).body, "<file_code>0001</file_code>\n");
    // For completion, too, a file outside is reported as missing. _filesize and _encryptFileSize
    // both gave the victim's real 6 bytes, so it was the path that was refused and not a size; a
    // working copy or renamed file would show in this listing.
    EXPECT_EQ(testutil::ShellOutput("ls " + outside), "victim\n");
    // The sender sees only "Invalid save path"; the reason is found in the agent's own log.
    EXPECT_NE(m_agent->ErrorLog().find("leaves the destination folder"), std::string::npos);
}

TEST_F(ReceiveTest, SparseFilesAreRefusedOrNeverDigested)
{
    Start();
    FromAnotherMachine();
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dest.c_str(), &fs), 0);
    // Space available to ordinary users, in bytes. The cast comes before the multiplication so
    // that it is done in 64 bits.
    const uint64_t room = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    // More than the folder's file system holds: refused before anything is made.
    const uint64_t tooBig = room + (1ull << 40);
    EXPECT_EQ(Post(Info("big.bin", std::to_string(tooBig))).body, "<file_code>0001</file_code>\n");
    // The slice is only four bytes long; it is the announced total that has to be refused.
    const auto refused = PostFile(Slice(dest + "/big.bin", tooBig - 4, tooBig - 1, tooBig), "EVIL");
    EXPECT_EQ(refused.status, 500) << refused.raw;
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(testutil::ShellOutput("ls " + dest), "");
    ExpectAliveAndAnswering();

    // A size that fits, with only its last 4 bytes sent: the holes are never digested.
    const uint64_t size = 1ull << 30;
    // Twice the size is asked for, so a shortage of space cannot be the cause of a refusal further
    // down.
    ASSERT_GT(room, 2 * size);
    const std::string sizeText = std::to_string(size);
    const std::string path = dest + "/sparse.bin";
    EXPECT_EQ(Post(Info("sparse.bin", sizeText)).body.substr(0, 28), "<file_code>0000</file_code>\n");
    EXPECT_EQ(PostFile(Slice(path, size - 4, size - 1, size), "EVIL").body.substr(0, 28),
              "<file_code>0000</file_code>\n");
    Fields wide = Slice(path, size - 4, size - 1, size);
    // Widens the digest range from the four sent bytes to the whole file. The answer is the
    // ordinary mismatch code, without a gigabyte of zeros having to be read.
    wide.push_back({"_integrity_start_offset", "0"});
    wide.push_back({"_crc32", "1"});
    EXPECT_EQ(PostFile(wide, "EVIL").body, "<file_code>0003</file_code>\n");
    const auto completed = Post({{"_action", "attachFileCompleted"},
                                 {"_filepath", path},
                                 {"_filesize", sizeText},
                                 {"_isfolder", "0"},
                                 {"_integrity_crc32", "1"},
                                 {"_new_filename", "sparse.bin"}});
    // Ends at the opening size tag, because the reported size is not pinned down here; the
    // expected size is checked on its own below.
    const std::string incomplete = "<file_code>0002</file_code>\n<file_Path>sparse.bin</file_Path>\n<file_size>";
    EXPECT_EQ(completed.body.substr(0, incomplete.size()), incomplete) << completed.body;
    EXPECT_NE(completed.body.find("<check_file_size>" + sizeText + "</check_file_size>\n"), std::string::npos);
    // So is an encrypted one: nothing is decrypted, the stored copy stays.
    const auto encrypted = Post({{"_action", "attachFileCompleted"},
                                 {"_filepath", path},
                                 {"_filesize", sizeText},
                                 {"_encrypt", "1"},
                                 {"_encryptFileSize", sizeText},
                                 {"_isfolder", "0"},
                                 {"_new_filename", "sparse.bin"}});
    EXPECT_EQ(encrypted.body.substr(0, incomplete.size()), incomplete) << encrypted.body;
    // No working copy of a decryption may be left beside the file.
    EXPECT_EQ(testutil::ShellOutput("ls " + dest), "sparse.bin\n");
    ExpectAliveAndAnswering();
}

TEST_F(ReceiveTest, ControlCharactersInNamesAreBadPaths)
{
    Start();
    FromAnotherMachine();
    const std::string refused = "<file_code>1003</file_code>\n<file_custommsg>Invalid save path</file_custommsg>\n";
    // Names with a NUL are built with an explicit length, since a plain literal would end at it:
    // "hxesc", NUL and "nul" are 9 bytes. The literals after \x7f and \x85 are split because the
    // following b would be read as another hex digit. The bytes c2 85 are the UTF-8 form of
    // U+0085.
    struct Case {
        const char* label;
        Fields fields;
    } cases[] = {
        {"NUL inside", Info(std::string("hxesc\0nul", 9), "1")},
        {"NUL at the end", Info(std::string("tail\0", 5), "1")},
        {"CR LF", Info("a\r\nb.txt", "1")},
        {"LF", Info("a\nb.txt", "1")},
        {"tab", Info("a\tb.txt", "1")},
        {"DEL", Info("a\x7f"
                     "b.txt",
                     "1")},
        {"C1 control", Info("a\xc2\x85"
                            "b.txt",
                            "1")},
        {"sub-folder with LF", Info("x.txt", "1", {{"_subdir", "a\nb"}})},
        {"new name with CR", Info("x.txt", "1", {{"_newname", "y\r.txt"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto answer = Post(c.fields);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body.substr(0, refused.size()), refused) << answer.body;
    }
    // A slice or a completion that names such a file: the write fails on the bad-path
    // path (500, empty body), the completion finds no file.
    const auto slice = PostFile(Slice(dest + "/a\nb.txt", 0, 3, 4), "EVIL");
    EXPECT_EQ(slice.status, 500);
    EXPECT_EQ(slice.body, "");
    EXPECT_EQ(Post({{"_action", "attachFileCompleted"},
                    {"_filepath", dest + "/a\r\nb.txt"},
                    {"_filesize", "4"},
                    {"_new_filename", "n"}})
                  .body,
              "<file_code>0002</file_code>\n<file_Path>n</file_Path>\n<exist_file>false</exist_file>\n");
    // Nothing was made under a cut or a raw name, and the log shows the names tamed.
    EXPECT_EQ(testutil::ShellOutput("ls -A " + dest), "");
    const std::string log = m_agent->ErrorLog();
    // The NUL appears as a question mark and the text behind it is still there: the name was
    // neither cut nor written raw.
    EXPECT_NE(log.find("hxesc?nul"), std::string::npos) << log;
    // A raw line feed from a name would let a sender forge lines of the log.
    EXPECT_EQ(log.find("a\nb"), std::string::npos);
    ExpectAliveAndAnswering();
}

TEST_F(ReceiveTest, BodiesFramedOtherwiseGetTheFailureAnswer)
{
    Start();
    FromAnotherMachine();
    const std::string boundary = "xx";
    // A valid request that succeeds when framed properly, as the last case shows; the failures are
    // therefore caused by the framing alone.
    const std::string body = testutil::MultipartBody({{"_action", "getServerInfo"}}, boundary);
    const std::string head = "POST /upload HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\nContent-Type: "
                             "multipart/form-data; boundary=" +
                             boundary + "\r\n";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    char chunkSize[16];
    // Chunk sizes are written in hexadecimal.
    std::snprintf(chunkSize, sizeof chunkSize, "%zx", body.size());
    // One chunk with the whole body, then the zero chunk that ends it.
    const std::string chunked = std::string(chunkSize) + "\r\n" + body + "\r\n0\r\n\r\n";
    // In the first case five more bytes follow the body, so the request is complete under either
    // length and the agent is not just waiting for data. The other two are correct chunked
    // messages, one with a length header added.
    struct Case {
        const char* label;
        std::string request;
    } failures[] = {
        {"two Content-Length headers that differ",
         head + length + "Content-Length: " + std::to_string(body.size() + 5) + "\r\n\r\n" + body + "12345"},
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked},
        {"chunked with a Content-Length", head + "Transfer-Encoding: chunked\r\n" + length + "\r\n" + chunked},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.label);
        const auto answer = Raw(c.request);
        EXPECT_EQ(answer.status, 500) << answer.raw;
        EXPECT_EQ(answer.raw.find(kFail), 0u) << answer.raw;
    }
    // The same length twice is one length.
    const auto twice = Raw(head + length + length + "\r\n" + body);
    EXPECT_EQ(twice.status, 200) << twice.raw;
    EXPECT_EQ(twice.body.substr(0, 28), "<file_code>0000</file_code>\n");
    ExpectAliveAndAnswering();
}

TEST_F(ReceiveTest, NoDestinationFolderRefusesEveryWrite)
{
    Start("");  // dest_path empty: the settings file stands in, never a folder
    EXPECT_EQ(Post(Info("x.bin", "1")).body.substr(0, 28), "<file_code>1003</file_code>\n");
    // A single byte at offset 0 of a one-byte file: the request is valid apart from having no
    // destination folder to lie in.
    const auto answer = PostFile(Slice("/x.bin", 0, 0, 1), "x");
    EXPECT_EQ(answer.status, 500);
    // With an empty destination taken as a prefix, the path would have been a file in the root
    // folder.
    EXPECT_EQ(testutil::FileMode("/x.bin"), -1);
}

TEST_F(ReceiveTest, ExecuteServesTheLoopbackPeerOnly)
{
    Start();
    testutil::WriteFile(dest + "/open.txt", "x");
    // Another address of this machine is not loopback: the failure block, nothing started.
    const auto remote =
        Post({{"_action", "execute"}, {"_filepath", dest + "/open.txt"}}, testutil::NetNamespace::kAddress);
    // The connection was made from the namespace's own address, which Raw can choose because no
    // peer machine is set here.
    EXPECT_EQ(remote.status, 500);
    EXPECT_EQ(remote.body, "");
    // Over loopback the request gets as far as looking for the file, so the refusal above came
    // from the sender's address. A missing file is used so that no application starts.
    EXPECT_EQ(Post({{"_action", "execute"}, {"_filepath", dest + "/missing.txt"}}).body,
              "<file_code>0001</file_code>\n");
}

}  // namespace

namespace {

// A folder the agent may not write (a read-only bind mount) is confirmed by the tray, and
// the tray is asked before the name lock: a slow tray holds up no other getFileInfo.
TEST_F(ReceiveTest, AReadOnlyFolderIsAskedOfTheTrayOutsideTheNameLock)
{
    const std::string ro = dest + "/ro";
    mkdir(ro.c_str(), 0755);
    // Two steps, because a bind mount ignores the read-only flag when it is created; only the
    // remount applies it.
    ASSERT_EQ(mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // The tray answers after 15 s (the agent's call to it allows 30 s).
    Start(dest, R"({"path": "/fileHandle", "delay_ms": 15000, "json": {"value": true}},)");
    testutil::HttpAnswer slow;
    // Set after slow is filled. The main thread reads only this flag while the asker runs and
    // looks at slow after the join.
    std::atomic<bool> slowAnswered{false};
    std::thread asker([&] {
        slow = Post(Info("r.bin", "5", {{"_subdir", "ro"}}));
        slowAnswered = true;
    });
    ASSERT_TRUE(m_standIn->WaitForRequests("", 0));
    // A head start for the slow request, so that it is already waiting for the tray when the
    // second one is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto fast = Post(Info("f.bin", "5"));
    // Taken before the join: still unset means that the second request was answered while the
    // first was waiting out the tray's 15 seconds.
    const bool fastFirst = !slowAnswered;
    asker.join();
    EXPECT_NE(fast.body.find("<file_code>0000</file_code>"), std::string::npos);
    EXPECT_TRUE(fastFirst) << "the other getFileInfo waited for the tray's answer";
    EXPECT_NE(slow.body.find("<file_code>0000</file_code>"), std::string::npos) << slow.raw;
    EXPECT_NE(slow.body.find("<file_savepath>" + ro + "/r.bin</file_savepath>"), std::string::npos);
    // getFileInfo succeeds on the tray's word, but the agent cannot create the file itself in a
    // read-only folder.
    EXPECT_EQ(testutil::FileMode(ro + "/r.bin"), -1);
    bool asked = false;
    // Looks for the folder's path in the request, so a /fileHandle call about something else does
    // not count.
    for (const auto& r : m_standIn->Requests())
        asked = asked || (r.path == "/fileHandle" && r.Field("_param").find(ro) != std::string::npos);
    EXPECT_TRUE(asked);
    // Detaching works even while something still uses the mount, and the temporary folder can be
    // removed afterwards.
    umount2(ro.c_str(), MNT_DETACH);
}

// execute opens the file with its default application (a recording stand-in), the path
// one argument, and answers once the application started, not when it ends.
TEST_F(ReceiveTest, ExecuteOpensWithTheDefaultApplicationDetached)
{
    const std::string desk = work.file("desktop");
    testutil::Shell("mkdir -p " + desk + "/bin " + desk + "/data/applications " + desk + "/config");
    const std::string record = desk + "/record";
    // Writes every argument on a line of its own, so a path split at its space would give two
    // lines. It then waits for the release file, for 1200 rounds of 0.1 s at most, so that it ends
    // by itself when the test fails early.
    testutil::WriteFile(desk + "/bin/corv-opener",
                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> " + record + "; done\n" +
                            "n=0; while [ ! -e " + desk +
                            "/release ] && [ $n -lt 1200 ]; do sleep 0.1; n=$((n+1)); done\n");
    chmod((desk + "/bin/corv-opener").c_str(), 0755);
    // Registers the script for text/plain; %f stands for one file path. mimeapps.list below makes
    // it the default.
    testutil::WriteFile(
        desk + "/data/applications/corvrecv.desktop",
        "[Desktop Entry]\nType=Application\nName=R\nExec=" + desk + "/bin/corv-opener %f\nMimeType=text/plain;\n");
    testutil::WriteFile(desk + "/config/mimeapps.list", "[Default Applications]\ntext/plain=corvrecv.desktop\n");
    // Set before Start so that the agent inherits them and finds the prepared default application
    // instead of the machine's own.
    setenv("XDG_DATA_HOME", (desk + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (desk + "/data:/usr/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (desk + "/config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (desk + "/config").c_str(), 1);
    Start();
    // The space in the name is what tests that the path arrives as one argument.
    const std::string file = dest + "/two words.txt";
    testutil::WriteFile(file, "text");
    // The application runs until the test releases it: an answer proves the agent did not wait.
    EXPECT_EQ(Post({{"_action", "execute"}, {"_filepath", file}}).body, "<file_code>0000</file_code>\n");
    // Written only after the answer has been checked, since the script would otherwise be free to
    // end before it.
    testutil::WriteFile(desk + "/release", "");
    // The answer can come before the script has written its record, so the test waits up to a
    // minute for it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (testutil::ReadFile(record).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Exactly one line: the application was started once, with the full path as its only argument.
    EXPECT_EQ(testutil::ReadFile(record), file + "\n");
}

}  // namespace
