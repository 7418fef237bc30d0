// The tray's download jobs in the tray's job manager, against nginx, the fixture server
// and recorders: names, result reports, plain and restore runs, encrypted runs with
// download actions, web-page state, pause and resume, the page time-out, scheduled
// downloads and cancel-all during start-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HeldStatusIds.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayTestClock.h"
#include "tray/app/TrayJobKinds.h"
#include "tray/download/CDownloadThread.h"
#include "tray/download/CSendDownloadThread.h"
#include "tray/jobs/TrayJobClock.h"
#include "tray/server/CTransferManager.h"
#include "tray/shell/CTraySettings.h"
#include "tray/webpage/CWebpageDownloadThread.h"

namespace {

using testutil::NginxOptions;
using testutil::NginxServer;
using testutil::RawHttpServer;
using testutil::TempDir;

// Tries the predicate every 20 ms and once more after the last sleep, so a condition that comes
// true during that sleep still counts. Only the sleeps are added up: 60000 ms means 3000 tries,
// and the real wait is longer when the predicate itself takes time. Predicates run many times, so
// one that polls the page must bear being repeated.
template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs = 60000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return predicate();
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Where the
// difference matters, a test needs a second check, such as Mode or FileExists.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is closed on return, so a server or job started
// afterwards reads the whole text.
void WriteAll(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

void MakeDirs(const std::string& path) { boost::filesystem::create_directories(path); }

bool FileExists(const std::string& path) { return boost::filesystem::exists(path); }

// The permission bits alone, or -1 when the file cannot be examined, so a missing file fails a
// comparison with any expected mode.
int Mode(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The text after the blank line that ends the headers; empty when the request has no such line.
std::string Body(const std::string& request)
{
    const std::size_t at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

// Undoes the eight-character escaping of report bodies.
std::string Unescape(std::string text)
{
    // The percent sign has to come last. "%2520" stands for the text "%20" and comes out as that;
    // with "%25" first it would turn into "%20" early and then into a space.
    static const std::pair<const char*, const char*> table[] = {{"%20", " "}, {"%23", "#"}, {"%24", "$"}, {"%26", "&"},
                                                                {"%2B", "+"}, {"%40", "@"}, {"%5E", "^"}, {"%25", "%"}};
    // The search goes on one character after the replacement, so a percent sign just put in is not
    // read again as the start of another escape.
    for (const auto& entry : table)
        for (std::size_t at = text.find(entry.first); at != std::string::npos; at = text.find(entry.first, at + 1))
            text.replace(at, 3, entry.second);
    return text;
}

// Runs jobs in the real manager while a recorder plays the agent and answers 200 to whatever it is
// asked. Settings, database, log and agent folder lie below one temporary root, so rows and log
// lines of one test are not seen by the next. The manager and the store are singletons and have to
// be freed after each test.
struct DownloadJobs : ::testing::Test {
    TempDir root;
    RawHttpServer agent;
    std::shared_ptr<CTransferManager> manager;
    testutil::TrayTestClock clock;

    void SetUp() override
    {
        agent.SetDefaultResponse(RawHttpServer::Response(200));
        MakeDirs(root.file("agent"));
        MakeDirs(root.file("db"));
        MakeDirs(root.file("logs"));
        // Several tests calculate with these values. A slice of 65536 bytes cuts 700000 bytes into
        // 11 requests, and three sessions mean that at most three slices are under way when a run
        // is paused or cancelled. The debug log is on because some tests look for its lines.
        WriteAll(root.file("agent/property.conf"),
                 "{\"debugLog\":true,\"connectTimeoutSecond\":5,\"socketTimeoutSecond\":10,"
                 "\"downloadSliceSize\":65536,\"downloadSessionCount\":3,\"transferStatusDelay\":200}");
        CCorvLog::SetLogPath(root.file("logs"));
        // The folders and the recorder's port go into the settings before the manager is fetched
        // and before a job is started, so that the jobs find this test's paths.
        CTraySettings::Get().Set(Utf8ToWide(root.file("agent")), Utf8ToWide(root.file("db")), agent.Port(), 0);
        CTransferInfoDBManager::Instance()->CreateTable(root.file("db"));
        RegisterTrayDownloadJobs();
        manager = CTransferManager::Instance();
        ASSERT_TRUE(manager);
        manager->CreateSceduleDB(root.file("db"));
        clock.Install();
    }
    void TearDown() override
    {
        // The fixture's own reference goes first, or it would keep the manager alive beyond
        // FreeInstance. The clock and the store are taken away after that, when the manager has
        // been told to go and no longer needs them for its jobs.
        manager.reset();
        CTransferManager::FreeInstance();
        clock.Remove();
        CTransferInfoDBManager::FreeInstance();
    }
    // A retry count above zero also marks the start as a retry; with the default 0 it is a new
    // run.
    bool Start(int kind, const std::string& id, const std::string& param, int retryCount = 0)
    {
        return manager->StartTransfer(kind, id, Utf8ToWide(param), retryCount > 0, retryCount);
    }
    // Waiting for 0 suits the plain, restore and scheduled kinds, which leave the manager by
    // themselves. A web-page job stays until a poll has fetched its end state, so tests of that
    // kind poll inside their wait instead.
    bool WaitForJobCount(std::size_t count, int timeoutMs = 60000)
    {
        return Eventually([&]() { return manager->JobCount() == count; }, timeoutMs);
    }
    // More than a query: it tells the job that its page is still there, which puts off the page
    // time-out, and a poll after the job's end lets the manager drop the job. An unknown id's
    // answer is handed on as it is.
    std::string Poll(const std::string& id)
    {
        std::string answer;
        manager->GetWebpageDownloadTransferState(id, answer);
        return answer;
    }
    // The page-state JSON inside a poll answer, unescaped once.
    static std::string PageState(const std::string& answer)
    {
        // The state is a JSON text inside a JSON string and has to be the answer's last member, as
        // the pattern runs up to the closing quote and brace. Without it the result is empty, so a
        // test that waits for some text to be absent must also wait for another to be present.
        std::smatch m;
        static const std::regex state("\"transferStateString\":\"(.*)\"\\}$");
        if (!std::regex_search(answer, m, state))
            return std::string();
        std::string text = m[1];
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Drops the backslash and keeps what follows, so an escaped quote becomes a quote and
            // a double backslash a single one. An escape for a control character would come out as
            // its letter.
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            out += text[i];
        }
        return out;
    }
    std::string DebugLog() { return ReadAll(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_DEBUG))); }
};

TEST(DownloadNames, PartialAndNumberedNames)
{
    TempDir dir;
    // "a.txt" already has a partial file without a number and one with 1, so the next free partial
    // name is "a.txt.cvn2"; "new.txt" has none and gets the bare ending.
    for (const char* name : {"a.txt.cvn", "a.txt.cvn1", "b.txt.cvn", "README", "x.tar(1).gz"})
        WriteAll(dir.file(name), "x");
    const std::wstring folder = Utf8ToWide(dir.path());
    EXPECT_EQ(CDownloadThread::GetCvnFileName(folder, L"a.txt"), L"a.txt.cvn2");
    EXPECT_EQ(CDownloadThread::GetCvnFileName(folder, L"new.txt"), L"new.txt.cvn");
    // These two are created only now, after the partial names were checked, to occupy ".profile"
    // and "x.tar.gz" for the table below. "x.tar(1).gz" is there from the start, which pushes the
    // last case on to 2.
    WriteAll(dir.file(".profile"), "x");
    WriteAll(dir.file("x.tar.gz"), "x");
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"free.txt", L"free.txt"},     // nothing taken
        {L"b.txt", L"b(1).txt"},        // only its partial file exists
        {L"README", L"README(1)"},      // no dot
        {L".profile", L"(1).profile"},  // its only dot first
        {L"x.tar.gz", L"x.tar(2).gz"},  // split at the last dot; (1) taken
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDownloadThread::GetAutoFileName(folder, c.first), c.second) << WideToUtf8(c.first);
}

TEST(DownloadReports, ResultJsonAndCallbackJoin)
{
    // The schedule id is passed by pointer: null leaves the member out altogether, while S1 puts
    // it between the result and the transfer id. A body that is an array or no JSON at all is
    // treated like an empty object, so the report still goes out.
    const std::wstring schedule = L"S1";
    struct Case {
        const wchar_t* body;
        const std::wstring* schedule;
        const wchar_t* expected;
    } cases[] = {
        {L"{\"page\":\"p\"}", nullptr, L"{\"page\":\"p\",\"transferResult\":\"transferStart\",\"transferId\":\"T\"}"},
        // A member named like an appended one is replaced, not doubled.
        {L"{\"transferId\":\"old\",\"a\":1}", nullptr,
         L"{\"a\":1,\"transferResult\":\"transferStart\",\"transferId\":\"T\"}"},
        // ... and the members around it keep their order.
        {L"{\"a\":1,\"transferId\":\"x\",\"b\":2,\"c\":3,\"scheduleId\":\"y\",\"d\":4}", &schedule,
         L"{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"transferResult\":\"transferStart\",\"scheduleId\":\"S1\",\"transferId\":\"T\"}"},
        {L"[1,2]", nullptr, L"{\"transferResult\":\"transferStart\",\"transferId\":\"T\"}"},
        {L"not json", &schedule, L"{\"transferResult\":\"transferStart\",\"scheduleId\":\"S1\",\"transferId\":\"T\"}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDownloadThread::ComposeResult(c.body, L"transferStart", c.schedule, "T", nullptr, false),
                  c.expected);
    // Files in list order with their state words.
    boost::shared_ptr<CFileInfoList> list(new CFileInfoList());
    const unsigned char key[32] = {}, iv[16] = {};
    list->InsertDownloadFileInfo(eTransferMode(0), L"http://h/a", L"", L"a b.txt", 5, L"/d", L"sub", false, WValue(),
                                 "r1", "c1", false, key, iv, false, L"", L"", L"", L"", L"");
    // The completed mark is what turns the file's state word into "complete" in the expected text
    // below.
    boost::dynamic_pointer_cast<CTransferFileInfo>(list->GetFileInfo(0))->SetTransferCompleted(true);
    const std::wstring json = CDownloadThread::ComposeResult(L"", L"transferCompleted", nullptr, "T", list, true);
    // The file's id is made when the file is inserted, so the expected text has to take it from
    // the list.
    const std::wstring id = Utf8ToWide(list->GetFileInfo(0)->GetUniqueId());
    EXPECT_EQ(json, L"{\"transferResult\":\"transferCompleted\",\"transferId\":\"T\",\"files\":[{\"rowID\":\"r1\","
                    L"\"fileId\":\"" +
                        id +
                        L"\",\"controlId\":\"c1\",\"filePath\":\"/d\",\"fileName\":\"a b.txt\","
                        L"\"saveFileSize\":5,\"origFileSize\":5,\"fileURL\":\"http://h/a\",\"fileState\":\"complete\","
                        L"\"isFolder\":false}]}");

    // The base is used only if it is an http address and the callback is not a full address
    // itself. One slash is added when the base does not end in one, but a slash at the start of
    // the callback is kept, hence the double slash in the third case.
    const std::tuple<const wchar_t*, const wchar_t*, const wchar_t*> joins[] = {
        {L"http://base", L"cb", L"http://base/cb"},
        {L"http://base/", L"cb", L"http://base/cb"},
        {L"http://base/", L"/cb", L"http://base//cb"},
        {L"", L"cb", L"cb"},
        {L"ftp://base", L"cb", L"cb"},
        {L"http://base", L"https://own/cb", L"https://own/cb"},
    };
    for (const auto& j : joins)
        EXPECT_EQ(CDownloadThread::JoinCallbackUrl(std::get<0>(j), std::get<1>(j)), std::get<2>(j));
    // 1572864 bytes are 1.5 times 1048576, shown with two decimals. The count appears twice in the
    // pattern, which shows that each occurrence is filled in.
    EXPECT_EQ(CSendDownloadThread::FillStartText(L"%fileCount files (%fileSize), %fileCount", 3, 1572864),
              L"3 files (1.50MB), 3");
    EXPECT_EQ(CSendDownloadThread::FillStartText(L"plain", 3, 1), L"plain");
}

TEST_F(DownloadJobs, PlainDownloadIsByteIdenticalReportedAndLeavesNoRows)
{
    TempDir site;
    // The sizes cover no bytes, one byte, less than a slice, and 700000 bytes in 11 slices. The
    // last file is served as odd.txt, so its special characters occur only in the local name and
    // the reports, not in the address.
    const std::vector<std::pair<std::string, std::string>> files = {{"empty.bin", ""},
                                                                    {"one.bin", "x"},
                                                                    {"slice.bin", testutil::PatternBytes(40000, 1)},
                                                                    {"many.bin", testutil::PatternBytes(700000, 2)},
                                                                    {"a b&c+%.txt", "odd name"}};
    for (const auto& f : files)
        WriteAll(site.file(f.first == "a b&c+%.txt" ? "odd.txt" : f.first), f.second);
    NginxOptions options;
    options.root = site.path();
    NginxServer nginx(options);
    RawHttpServer callback;
    callback.SetDefaultResponse(RawHttpServer::Response(200));
    TempDir target;
    std::string list;
    for (const auto& f : files) {
        const std::string served = f.first == "a b&c+%.txt" ? "odd.txt" : f.first;
        // many.bin is listed without a fileSize, so for this file the job has to work with the
        // size the server gives it.
        list += std::string(list.empty() ? "" : ",") + "{\"downloadUrl\":\"" + nginx.Url("/" + served) +
                "\",\"printFileName\":\"" + f.first + "\",\"rowID\":\"r-" + served + "\"" +
                (f.first == "many.bin" ? "" : ",\"fileSize\":" + std::to_string(f.second.size())) + "}";
    }
    // The callback body is JSON within a JSON string, hence the doubled escaping. Parsed, it is
    // {"page":1}, and its member leads the start report compared further down.
    const std::string param = "{\"rootpath\":\"" + target.path() + "\",\"callbackURL\":\"" + callback.Url("/cb") +
                              "\",\"callbackRequestBody\":\"{\\\"page\\\":1}\",\"files\":[" + list + "]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_DOWNLOAD, "plain-1", param));
    ASSERT_TRUE(WaitForJobCount(0));
    // The agent is told on a path of its own, so the request may arrive after the job has left the
    // manager. It has to be waited for before it is read.
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("eraseTransferThread").empty(); }));
    const std::string erase = agent.RequestsWith("eraseTransferThread")[0];
    EXPECT_NE(erase.find("name=\"_transferType\"\r\n\r\n6\r\n"), std::string::npos);
    EXPECT_NE(erase.find("name=\"_transferId\"\r\n\r\nplain-1\r\n"), std::string::npos);
    for (const auto& f : files) {
        // A missing file would also read as empty, so for empty.bin it is the mode check on the
        // next line that proves the file was made. 0644 is the mode of a finished file; partial
        // files are kept at 0600.
        EXPECT_EQ(ReadAll(target.file(f.first)), f.second) << f.first;
        EXPECT_EQ(Mode(target.file(f.first)), 0644) << f.first;
        EXPECT_FALSE(FileExists(target.file(f.first + ".cvn"))) << f.first;
    }
    const auto starts = callback.RequestsWith("transferStart");
    const auto ends = callback.RequestsWith("transferCompleted");
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NE(ends[0].find("Content-Type: application/json"), std::string::npos);
    // The whole body is compared: the start report carries no file list, which comes with the end
    // report.
    EXPECT_EQ(Body(starts[0]), "{\"page\":1,\"transferResult\":\"transferStart\",\"transferId\":\"plain-1\"}");
    // The odd name travels escaped: "a%20b%26c%2B%25.txt".
    EXPECT_NE(Body(ends[0]).find("\"fileName\":\"a%20b%26c%2B%25.txt\""), std::string::npos) << Body(ends[0]);
    EXPECT_NE(Unescape(Body(ends[0])).find("\"fileName\":\"a b&c+%.txt\""), std::string::npos);
    // Success removes the job's row; a failed or cancelled run keeps it for a retry.
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo("plain-1"));
    EXPECT_NE(DebugLog().find("CDownloadThread::Entry start"), std::string::npos);
}

TEST_F(DownloadJobs, ReportsAreTriedFiveTimesAndUnsafeNamesFail)
{
    TempDir site;
    WriteAll(site.file("f.bin"), "data");
    NginxOptions options;
    options.root = site.path();
    NginxServer nginx(options);
    RawHttpServer callback;
    // A status of 500 makes each report fail, so the start report and the error report are both
    // sent five times before the job gives up on them. The job still ends, as the wait for a count
    // of 0 shows.
    callback.SetDefaultResponse(RawHttpServer::Response(500));
    TempDir target;
    // Joined to the target folder this name would point to its parent. The run has to end in an
    // error with no file written there.
    const std::string param = "{\"rootpath\":\"" + target.path() + "\",\"callbackURL\":\"" + callback.Url("/cb") +
                              "\",\"files\":[{\"downloadUrl\":\"" + nginx.Url("/f.bin") +
                              "\",\"printFileName\":\"../escape.bin\",\"fileSize\":4}]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_DOWNLOAD, "plain-2", param));
    ASSERT_TRUE(WaitForJobCount(0));
    EXPECT_EQ(callback.RequestsWith("transferStart").size(), 5u);
    // The quotes are part of the search, so the word counts only as a whole JSON value.
    EXPECT_EQ(callback.RequestsWith("\"transferError\"").size(), 5u);
    EXPECT_FALSE(FileExists(root.file("escape.bin")));
    EXPECT_FALSE(FileExists(target.file("../escape.bin")));
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("resultError").empty(); }));
    // A failed run keeps its rows for a retry.
    EXPECT_TRUE(CTransferInfoDBManager::Instance()->GetTransferInfo("plain-2"));
}

TEST_F(DownloadJobs, RetryResumesACancelledPlainDownloadFromStoredSlices)
{
    TempDir site;
    const std::string data = testutil::PatternBytes(900000, 6);
    WriteAll(site.file("r.bin"), data);
    NginxOptions options;
    options.root = site.path();
    // nginx applies the limit to each request, so three sessions get about 300000 bytes a second
    // together and the 900000 bytes last some three seconds. The cancel below comes after roughly
    // the first of them.
    options.limitRate = 100000;
    // The limit also holds within one slice's answer, so the run is still going when cancelled.
    options.sendBuffer = 16384;
    NginxServer nginx(options);
    TempDir target;
    const std::string param = "{\"rootpath\":\"" + target.path() + "\",\"files\":[{\"downloadUrl\":\"" +
                              nginx.Url("/r.bin") + "\",\"printFileName\":\"r.bin\",\"fileSize\":900000}]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_DOWNLOAD, "retry-1", param));
    // More than 300000 bytes are over four slices' worth. With at most three slices under way, at
    // least one has been sent in full by the time of the cancel, so the retry has something to
    // pick up.
    ASSERT_TRUE(Eventually([&]() { return nginx.BytesServed() > 300000; }));
    ASSERT_TRUE(manager->CancelTransfer(TRANSFER_INFO_DOWNLOAD, "retry-1"));
    ASSERT_TRUE(WaitForJobCount(0));
    // The cancelled run keeps its rows; a retry picks its slices up.
    EXPECT_TRUE(CTransferInfoDBManager::Instance()->GetTransferInfo("retry-1"));
    const long long before = nginx.BytesServed();
    // Same id and same parameters, now marked as a retry: that is what makes the job look for its
    // stored rows instead of beginning anew.
    ASSERT_TRUE(Start(TRANSFER_INFO_DOWNLOAD, "retry-1", param, 1));
    ASSERT_TRUE(WaitForJobCount(0));
    EXPECT_TRUE(ReadAll(target.file("r.bin")) == data);
    // A run that began anew would have found r.bin.cvn in its way and numbered its file. That no
    // r(1).bin exists shows that the retry took over the old partial file.
    EXPECT_FALSE(FileExists(target.file("r(1).bin")));
    // Slices stored before the cancel are not fetched again (those still in flight or not
    // yet written are).
    EXPECT_LT(nginx.BytesServed() - before, 900000 - 65536) << before;
    // The bound above is 834464 bytes: the second run must save at least one slice of 65536. Once
    // it has succeeded, the row goes as after any other complete run.
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo("retry-1"));
}

TEST_F(DownloadJobs, SliceWritesBehindAQueuedListWriteLeaveEachSliceAtItsLatestState)
{
    boost::shared_ptr<CTransferDownloadInfo> record(new CTransferDownloadInfo());
    record->SetTransferId("rows-1");
    // This job is not started. The test calls its queueing methods directly, so the order of the
    // writes is the test's alone.
    auto job = std::make_shared<CDownloadThread>(record, Utf8ToWide(root.file("agent")), Utf8ToWide(root.file("db")));
    boost::shared_ptr<CDownloadFileInfo> file(new CDownloadFileInfo());
    file->SetUniqueId("u1");
    file->SetDownloadPath(Utf8ToWide(root.path()));
    file->SetFileName(L"f.bin");
    file->SetFileSize(200);
    file->SetCorvaneFileName(L"f.bin.cvn");
    std::vector<boost::shared_ptr<CFileSlice>> slices;
    // Offsets are inclusive: the 200 bytes split into 0 to 99 and 100 to 199.
    for (uint64_t start : {0, 100}) {
        boost::shared_ptr<CFileSlice> slice(new CDownloadFileSlice());
        slice->SetTransferStartOffset(start);
        slice->SetTransferEndOffset(start + 99);
        file->InsertFileSlices(slice);
        slices.push_back(slice);
    }
    // A slice write before the list write, one after it, with progress in between.
    slices[0]->SetTotalTransferBytes(10);
    job->QueueFileSliceDB(file, slices[0]);
    // The list write is queued while slice 0 stands at 10 bytes and slice 1 at none. If it
    // overwrote the single writes queued after it, the load below would find those old numbers
    // instead of 100 and 40.
    job->QueueFileSlicesDB(file);
    slices[0]->SetTotalTransferBytes(100);
    slices[0]->SetTransferCompleted(true);
    slices[1]->SetTotalTransferBytes(40);
    job->QueueFileSliceDB(file, slices[1]);
    // Slice 0 is written again after slice 1, now complete. Its first write, with 10 bytes, was
    // queued before the list write and must not win.
    job->QueueFileSliceDB(file, slices[0]);
    boost::shared_ptr<CTransferInfoDBManager> store = job->Store();

    // A new object that shares just the id, folder and partial name with the first one, so the
    // slices and numbers checked below can only come from the stored rows.
    boost::shared_ptr<CDownloadFileInfo> loaded(new CDownloadFileInfo());
    loaded->SetUniqueId("u1");
    loaded->SetDownloadPath(Utf8ToWide(root.path()));
    loaded->SetCorvaneFileName(L"f.bin.cvn");
    // Both pointers share one object: the slices loaded through base are read through loaded.
    boost::shared_ptr<CFileInfo> base = loaded;
    ASSERT_TRUE(store->LoadDownloadFileSlice("u1", base));
    ASSERT_EQ(loaded->GetFileSliceCount(), 2);
    EXPECT_EQ(loaded->GetFileSliceFromIndex(0)->GetTotalTransferBytes(), 100);
    EXPECT_TRUE(loaded->GetFileSliceFromIndex(0)->IsTransferCompleted());
    EXPECT_EQ(loaded->GetFileSliceFromIndex(1)->GetTotalTransferBytes(), 40);
    EXPECT_FALSE(loaded->GetFileSliceFromIndex(1)->IsTransferCompleted());
    store->RemoveDownloadFileSlice("rows-1");
}

TEST_F(DownloadJobs, RestoreRunsWithoutCallbackReportsAndFailedListIsReported)
{
    TempDir site;
    const std::string data = testutil::PatternBytes(300000, 7);
    WriteAll(site.file("r.bin"), data);
    NginxOptions options;
    options.root = site.path();
    NginxServer nginx(options);
    RawHttpServer callback;
    callback.SetDefaultResponse(RawHttpServer::Response(200));
    TempDir target;
    // A callback address is given on purpose: the recorder's empty request list below shows that a
    // restore run makes no use of it, neither at its start nor at its end.
    const std::string param = "{\"rootpath\":\"" + target.path() + "\",\"callbackURL\":\"" + callback.Url("/cb") +
                              "\",\"userId\":\"u\",\"files\":[{\"downloadUrl\":\"" + nginx.Url("/r.bin") +
                              "\",\"printFileName\":\"r.bin\",\"fileSize\":300000}]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_RESTORE, "restore-1", param));
    ASSERT_TRUE(WaitForJobCount(0));
    EXPECT_EQ(ReadAll(target.file("r.bin")), data);
    EXPECT_TRUE(callback.Requests().empty());
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("eraseTransferThread").empty(); }));
    // The form names the restore kind's own type number, which differs from that of a plain
    // download.
    EXPECT_NE(agent.RequestsWith("eraseTransferThread")[0].find("\r\n\r\n12\r\n"), std::string::npos);
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo("restore-1"));

    // Files that are no array: the agent hears of it.
    ASSERT_TRUE(Start(TRANSFER_INFO_RESTORE, "restore-2", "{\"rootpath\":\"" + target.path() + "\",\"files\":3}"));
    ASSERT_TRUE(WaitForJobCount(0));
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("resultError").empty(); }));
    EXPECT_NE(agent.RequestsWith("resultError")[0].find("restore-2"), std::string::npos);
    EXPECT_NE(DebugLog().find("CRestoreThread MakeFileList Failed"), std::string::npos);
}

TEST_F(DownloadJobs, WebpagePauseResumeFetchesOnlyMissingBytes)
{
    TempDir site;
    const std::string data = testutil::PatternBytes(600000, 3);
    WriteAll(site.file("w.bin"), data);
    NginxOptions options;
    options.root = site.path();
    // Each slice's answer takes 2.6 s and the whole run about eight, so the run is still going
    // when paused even on a busy machine (the limit also holds within one slice's answer).
    options.limitRate = 25000;
    options.sendBuffer = 16384;
    NginxServer nginx(options);
    TempDir target;
    const std::string param = "{\"downloadPath\":\"" + target.path() +
                              "\",\"domain\":\"page.test\",\"resume\":true,"
                              "\"showTransferFileStatus\":true,\"files\":[{\"downloadUrl\":\"" +
                              nginx.Url("/w.bin") +
                              "\",\"printFileName\":\"w.bin\",\"fileSize\":600000,\"rowID\":\"r1\"}]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "page-1", param));
    // Both conditions are needed. An empty page state has no "transferBytes":0 either, so the
    // first alone would be met before the job has written any state.
    ASSERT_TRUE(Eventually([&]() {
        return PageState(Poll("page-1")).find("\"transferBytes\":0,") == std::string::npos &&
               PageState(Poll("page-1")).find("Transferring") != std::string::npos;
    }));
    const std::string live = PageState(Poll("page-1"));
    EXPECT_NE(live.find("\"fileState\":\"transferring\""), std::string::npos) << live;
    // A run without trouble reads this way; a refusal by the server sets both members, as the
    // encrypted tests show.
    EXPECT_NE(live.find("\"customError\":null,\"stopRetrying\":false}"), std::string::npos) << live;
    ASSERT_TRUE(manager->PauseTransfer(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "page-1"));
    ASSERT_TRUE(Eventually(
        [&]() { return PageState(Poll("page-1")).find("\"transferState\":\"Pause\"") != std::string::npos; }));
    const std::string paused = PageState(Poll("page-1"));
    EXPECT_NE(paused.find("\"fileState\":\"pause\""), std::string::npos) << paused;
    // The paused job stays in the manager, so the second Start below meets this job rather than
    // making another one.
    EXPECT_EQ(manager->JobCount(), 1u);
    std::string domainTransfer;
    std::wstring domainFiles;
    EXPECT_TRUE(CTransferInfoDBManager::Instance()->GetDomainInfo(L"page.test", domainTransfer, domainFiles, false));
    // The row holds the request's files as the page sent them, though the job's own parse
    // dropped them once they were listed.
    WDocument request;
    // The stored text was written by the JSON writer, so the request is parsed and written the
    // same way before comparing. Comparing with the raw text would also test spacing.
    ParseWideJson(request, Utf8ToWide(param));
    EXPECT_EQ(domainFiles, JsonToWideString(request[L"files"]));
    // Read after the page has reported the pause, so that it covers what the first run fetched.
    const long long before = nginx.BytesServed();
    EXPECT_LT(before, 600000);

    // A new start resumes the same job.
    ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "page-1", param));
    ASSERT_TRUE(Eventually(
        [&]() { return PageState(Poll("page-1")).find("\"transferState\":\"Complete\"") != std::string::npos; },
        60000));
    EXPECT_EQ(ReadAll(target.file("w.bin")), data);
    // The job leaves the manager with a poll after its end, hence the poll in the loop.
    ASSERT_TRUE(Eventually([&]() {
        Poll("page-1");
        return manager->JobCount() == 0;
    }));
    // Only the missing bytes were fetched again; a slice cut midway by the pause is fetched
    // again from its start (one per session at most), and what was on its way when the pause
    // cut the request (nginx's send buffer, as much again in the receiving socket) is lost.
    const long long missing = 600000 - (before - 3 * (65536 + 2 * 16384));
    // The allowance is 3 * (65536 + 32768) = 294912 bytes. If 400000 had been served before the
    // pause, 105088 would count as kept, and the second run might fetch up to 494912. A run that
    // started over would fetch 600000.
    EXPECT_LE(nginx.BytesServed() - before, missing) << before;
    // The domain row serves to find an unfinished transfer again, so it has to go together with
    // the transfer's row.
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetDomainInfo(L"page.test", domainTransfer, domainFiles, false));
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo("page-1"));
}

TEST_F(DownloadJobs, WebpageAsksTheAgentOncePerFileWithTheWholeForm)
{
    TempDir site;
    NginxOptions options;
    options.root = site.path();
    NginxServer nginx(options);
    TempDir target;
    std::string list;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "q" + std::to_string(i) + ".bin";
        // Each file has its own size, 1000 to 1002 bytes, so a mix-up between files would show in
        // the contents.
        WriteAll(site.file(name), testutil::PatternBytes(1000 + i, 5));
        list += std::string(list.empty() ? "" : ",") + "{\"downloadUrl\":\"" + nginx.Url("/" + name) +
                "\",\"printFileName\":\"" + name + "\",\"fileSize\":" + std::to_string(1000 + i) + "}";
    }
    // Two jobs one after the other on the same tray: each file's question names its own job.
    for (const std::string id : {"page-q1", "page-q2"}) {
        // A folder for each job, because the second would otherwise find the first one's files
        // there under the same names.
        const std::string folder = target.file(id);
        MakeDirs(folder);
        ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE_DOWNLOAD, id,
                          "{\"downloadPath\":\"" + folder + "\",\"files\":[" + list + "]}"));
        ASSERT_TRUE(Eventually(
            [&]() { return PageState(Poll(id)).find("\"transferState\":\"Complete\"") != std::string::npos; }));
        ASSERT_TRUE(Eventually([&]() {
            Poll(id);
            return manager->JobCount() == 0;
        }));
        std::vector<std::string> asked;
        // The recorder holds the questions of both jobs by the second round. Each is picked by the
        // id standing alone as a form value, between the blank line and the line end.
        for (const std::string& request : agent.RequestsWith("getDownloadTransferIds"))
            if (request.find("\r\n\r\n" + id + "\r\n") != std::string::npos)
                asked.push_back(request);
        ASSERT_EQ(asked.size(), 3u) << id;
        for (const std::string& request : asked) {
            std::smatch m;
            static const std::regex type("Content-Type: multipart/form-data; boundary=(\\S+)\r\n");
            ASSERT_TRUE(std::regex_search(request, m, type));
            // The header gives the boundary bare; in the body each part begins with two more
            // dashes, and the last line also ends with two. Comparing the whole body rules out
            // further fields.
            const std::string boundary = "--" + m[1].str();
            EXPECT_EQ(Body(request), boundary +
                                         "\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\n"
                                         "getDownloadTransferIds\r\n" +
                                         boundary + "\r\nContent-Disposition: form-data; name=\"_transferId\"\r\n\r\n" +
                                         id + "\r\n" + boundary + "--\r\n");
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ReadAll(folder + "/q" + std::to_string(i) + ".bin"), testutil::PatternBytes(1000 + i, 5));
    }
}

TEST_F(DownloadJobs, WebpageTimesOutWithoutPollsAndEndsBeforeEngineAsError)
{
    TempDir site;
    WriteAll(site.file("t.bin"), testutil::PatternBytes(2000000, 4));
    NginxOptions options;
    options.root = site.path();
    options.limitRate = 20000;
    NginxServer nginx(options);
    TempDir target;
    const std::string param = "{\"downloadPath\":\"" + target.path() + "\",\"files\":[{\"downloadUrl\":\"" +
                              nginx.Url("/t.bin") + "\",\"printFileName\":\"t.bin\",\"fileSize\":2000000}]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "page-2", param));
    ASSERT_TRUE(Eventually([&]() { return PageState(Poll("page-2")).find("Transferring") != std::string::npos; }));
    // From here time moves only when the test moves it, and a status check has run before
    // the page's last poll.
    clock.Freeze();
    ASSERT_TRUE(clock.WaitForOtherReads(0, 1));
    // 29 seconds without a poll do not time the job out; 30 do.
    Poll("page-2");
    clock.SetOffsetSeconds(29);
    // That the log line is missing says something only once the job has looked at the time under
    // the new offset, so the test waits for two more reads by others first.
    ASSERT_TRUE(clock.WaitForOtherReads(clock.OtherReads(), 2));
    EXPECT_EQ(DebugLog().find("WebpageDownload CheckTimeout "), std::string::npos);
    // The clock stands still apart from this step, so the distance to the last poll is 30 seconds
    // exactly and not a little more. That puts the limit itself under test.
    clock.SetOffsetSeconds(30);
    ASSERT_TRUE(Eventually([&]() { return DebugLog().find("WebpageDownload CheckTimeout ") != std::string::npos; }));
    // The line holds two times separated by a tab, each with a three-letter month and six digits
    // of fraction, and ends in a carriage return and a line feed.
    EXPECT_TRUE(std::regex_search(DebugLog(), std::regex("WebpageDownload CheckTimeout \\d{4}-[A-Z][a-z]{2}-\\d{2} "
                                                         "\\d{2}:\\d{2}:\\d{2}\\.\\d{6}\\t\\d{4}-[A-Z][a-z]{2}-\\d{2} "
                                                         "\\d{2}:\\d{2}:\\d{2}\\.\\d{6}\\r\\n")));
    // The state stays; the next poll after the job's end drops it; its rows stay.
    ASSERT_TRUE(Eventually([&]() {
        const std::string state = PageState(Poll("page-2"));
        // Checked at each poll until the job is gone, as a time-out must not look like a cancel by
        // the user. The poll that finds no job gives an empty state, which passes as well.
        EXPECT_EQ(state.find("\"transferState\":\"Cancel\""), std::string::npos);
        return manager->JobCount() == 0;
    }));
    // Either kind of row will do: the transfer's own, or the file's, found through the path of its
    // partial file.
    EXPECT_TRUE(CTransferInfoDBManager::Instance()->GetTransferInfo("page-2") ||
                !CTransferInfoDBManager::Instance()
                     ->GetUniqueIdByCorvaneFilePath(Utf8ToWide(target.file("t.bin.cvn")))
                     .empty());

    // No file list: the page reads Error, and the job goes with that poll.
    ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "page-3", "{\"downloadPath\":\"" + target.path() + "\"}"));
    ASSERT_TRUE(Eventually(
        [&]() { return PageState(Poll("page-3")).find("\"transferState\":\"Error\"") != std::string::npos; }));
    ASSERT_TRUE(Eventually([&]() {
        Poll("page-3");
        return manager->JobCount() == 0;
    }));
}

// A web-page download whose paused run, once its engine has ended, waits for Release before
// the run ends.
class HeldEndDownload : public CWebpageDownloadThread {
public:
    using CWebpageDownloadThread::CWebpageDownloadThread;

    // The flag is set under the lock, so a release that comes before the wait is not lost: the
    // wait then ends at once. The flag is not reset, so just the first paused run of a job can be
    // held.
    void Release()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }
    // True just while the run sits in its wait, which tells the test that the engine has ended and
    // the run has not.
    bool Holding()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_holding;
    }

protected:
    // The base class does the whole run first. A run that ends for any reason but a pause returns
    // at once, so the resumed run completes without a second Release.
    void ExecuteTransferThread() override
    {
        CWebpageDownloadThread::ExecuteTransferThread();
        if (!IsPause())
            return;
        std::unique_lock<std::mutex> lock(m_lock);
        m_holding = true;
        // The wait gives the lock back meanwhile, which lets Holding and Release take it from the
        // test's thread. After a minute it ends anyway, so a test that fails before its Release
        // cannot hang the teardown.
        m_changed.wait_for(lock, std::chrono::minutes(1), [this]() { return m_released; });
        m_holding = false;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_holding = false;
};

// A start that meets the paused run while that run is still ending is not lost: the job runs
// again once the run has ended, and completes.
TEST_F(DownloadJobs, WebpageStartWhileThePausedRunEndsResumesTheJob)
{
    // Guards held, which the factory sets and the test reads, perhaps on different threads.
    std::mutex jobLock;
    std::shared_ptr<HeldEndDownload> held;
    // The factory captures the lock and the pointer above by reference, so it must not stay
    // registered once the test body has been left.
    CTransferManager::RegisterJobFactory(
        TRANSFER_INFO_WEBPAGE_DOWNLOAD,
        [&](const boost::shared_ptr<CTransferBaseInfo>& record, const std::wstring& agentFolder,
            const std::wstring& databaseFolder) -> std::shared_ptr<CTrayTransferJob> {
            auto job = std::make_shared<HeldEndDownload>(
                boost::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(record), agentFolder, databaseFolder);
            std::lock_guard<std::mutex> guard(jobLock);
            held = job;
            return job;
        });
    // Puts the usual factories back on each way out, also when an ASSERT returns early. Being
    // declared after jobLock and held, it is destroyed before them, so the factory that refers to
    // them goes first.
    struct RealJobs {
        ~RealJobs() { RegisterTrayDownloadJobs(); }
    } realJobs;
    // Hands out a copy taken under the lock. It may be null as long as the factory has not run, so
    // the wait below tests it before use.
    auto job = [&]() {
        std::lock_guard<std::mutex> guard(jobLock);
        return held;
    };
    TempDir site;
    const std::string data = testutil::PatternBytes(600000, 5);
    WriteAll(site.file("h.bin"), data);
    NginxOptions options;
    options.root = site.path();
    options.limitRate = 100000;
    options.sendBuffer = 16384;
    NginxServer nginx(options);
    TempDir target;
    const std::string param = "{\"downloadPath\":\"" + target.path() +
                              "\",\"domain\":\"page.test\",\"resume\":true,"
                              "\"files\":[{\"downloadUrl\":\"" +
                              nginx.Url("/h.bin") +
                              "\",\"printFileName\":\"h.bin\",\"fileSize\":600000,\"rowID\":\"r1\"}]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "page-end", param));
    // The pause has to meet a run that is really transferring, not one that is still starting up.
    ASSERT_TRUE(Eventually([&]() { return nginx.BytesServed() > 0; }));
    ASSERT_TRUE(manager->PauseTransfer(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "page-end"));
    // The page already sees the pause while the run has not ended yet.
    ASSERT_TRUE(Eventually([&]() { return job() && job()->Holding(); }));
    EXPECT_NE(PageState(Poll("page-end")).find("\"transferState\":\"Pause\""), std::string::npos);
    // The run cannot end before Release, so this start surely falls into the gap between pause and
    // end. With the two calls the other way round the job might already be at rest, and this would
    // be the plain resume of the earlier test.
    ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "page-end", param));
    job()->Release();
    std::string state;
    ASSERT_TRUE(Eventually([&]() {
        state = PageState(Poll("page-end"));
        return state.find("\"transferState\":\"Complete\"") != std::string::npos;
    })) << state;
    EXPECT_EQ(ReadAll(target.file("h.bin")), data);
    ASSERT_TRUE(Eventually([&]() {
        Poll("page-end");
        return manager->JobCount() == 0;
    }));
}

// The error confirmation's "errorSocket" stays when the engine reports a status id after it
// (one reported before the error and held until the run ended in it).
TEST_F(DownloadJobs, WebpageErrorResourceStaysWhenAStatusIdComesAfterIt)
{
    // One session: the first slice arrives, and "transferring" is reported, before the
    // second slice fails.
    std::string conf = ReadAll(root.file("agent/property.conf"));
    const std::string sessions = "\"downloadSessionCount\":3";
    // The file is changed before the job is started, since the job takes its settings from it. The
    // setting has to be there in just this spelling: if it is not found, replace throws and the
    // test stops.
    conf.replace(conf.find(sessions), sessions.size(), "\"downloadSessionCount\":1");
    WriteAll(root.file("agent/property.conf"), conf);
    testutil::FixtureServer site;
    WriteAll(site.StoragePath("f.bin"), testutil::PatternBytes(300000, 15));
    // From the second slice request on, the server answers 500. The 300000 bytes need five slices,
    // so the first arrives and the run then fails with work left.
    site.SetScript(R"({"rules":[{"action":"download","from":2,"status":500}]})");
    using HeldDownload = testutil::HeldStatusJob<CWebpageDownloadThread, CWebpageDownloadThread::FileListPtr>;
    // Keeps hold of the job that the factory makes. It is declared before the factory that refers
    // to it and before realJobs, so the factory is replaced before the watch is destroyed.
    testutil::HeldJobWatch<HeldDownload> job;
    CTransferManager::RegisterJobFactory(
        TRANSFER_INFO_WEBPAGE_DOWNLOAD,
        [&](const boost::shared_ptr<CTransferBaseInfo>& record, const std::wstring& agentFolder,
            const std::wstring& databaseFolder) -> std::shared_ptr<CTrayTransferJob> {
            return job.Keep(std::make_shared<HeldDownload>(
                boost::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(record), agentFolder, databaseFolder));
        });
    struct RealJobs {
        ~RealJobs() { RegisterTrayDownloadJobs(); }
    } realJobs;
    TempDir target;
    // No retries and no delay: the first refused slice ends the run instead of being asked for
    // again.
    ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "page-held",
                      "{\"downloadPath\":\"" + target.path() +
                          "\",\"retryCount\":0,\"retryDelay\":0,"
                          "\"files\":[{\"downloadUrl\":\"" +
                          site.Url("/f.bin") + "\",\"printFileName\":\"f.bin\",\"fileSize\":300000}]}"));
    // A value below zero means that the run has not ended yet. It must then be above zero: with no
    // status id held back and released, the order this test is about would not have occurred and
    // the check below would prove nothing.
    ASSERT_TRUE(Eventually([&]() { return job.Released() >= 0; }));
    EXPECT_GT(job.Released(), 0);
    std::string state;
    ASSERT_TRUE(Eventually([&]() {
        state = PageState(Poll("page-held"));
        return state.find("\"transferState\":\"Error\"") != std::string::npos;
    })) << state;
    EXPECT_NE(state.find("\"resourceID\":\"errorSocket\""), std::string::npos) << state;
}

TEST_F(DownloadJobs, ScheduledDownloadAsksTheServerAndSkipsRecordedFiles)
{
    TempDir site;
    WriteAll(site.file("s.bin"), "scheduled");
    NginxOptions options;
    options.root = site.path();
    NginxServer nginx(options);
    RawHttpServer listServer;
    // The server's answer carries a rowID to show that it is not taken over: the report further
    // down has an empty one.
    const std::string answer = "[{\"downloadUrl\":\"" + nginx.Url("/s.bin") +
                               "\",\"printFileName\":\"s.bin\",\"fileSize\":9,\"rowID\":\"ignored\"}]";
    listServer.SetDefaultResponse(RawHttpServer::Response(200, answer));
    RawHttpServer callback;
    callback.SetDefaultResponse(RawHttpServer::Response(200));
    TempDir target;
    WriteAll(target.file("s.bin"), "existing");  // the first run numbers its file
    // Two server paths are given, but the checks below expect a single request, for the first of
    // them, with its space escaped.
    const std::string param = "{\"scheduleId\":\"SCH\",\"rootpath\":\"" + target.path() + "\",\"transferServer\":\"" +
                              listServer.Url("/list") + "\",\"serverPath\":[\"/p one\",\"/p two\"],\"callbackURL\":\"" +
                              callback.Url("/cb") + "\",\"send-filetype\":\"new\"}";
    ASSERT_TRUE(Start(TRANSFER_INFO_SCHEDULE_DOWNLOAD, "sch-run-1", param));
    ASSERT_TRUE(WaitForJobCount(0));
    EXPECT_EQ(ReadAll(target.file("s(1).bin")), "scheduled");
    ASSERT_EQ(listServer.Requests().size(), 1u);
    EXPECT_EQ(Body(listServer.Requests()[0]), "_path=/p%20one");
    const auto done = callback.RequestsWith("transferCompleted");
    ASSERT_EQ(done.size(), 1u);
    // With no callback body given, the report starts with the result itself. It names the schedule
    // before the transfer.
    EXPECT_NE(Body(done[0]).find("{\"transferResult\":\"transferCompleted\",\"scheduleId\":\"SCH\",\"transferId\":"),
              std::string::npos);
    EXPECT_NE(Body(done[0]).find("\"rowID\":\"\""), std::string::npos);
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("eraseTransferThread").empty(); }));
    // The agent gets the schedule's id here and not that of the run, sch-run-1.
    EXPECT_NE(agent.RequestsWith("eraseTransferThread")[0].find("\r\n\r\nSCH\r\n"), std::string::npos);

    // Rule "new": the row keyed on s.bin's own path skips it now.
    std::wstring digest;
    // The first run saved its file as s(1).bin, while the file is recorded under the path of
    // s.bin, the name the server gave. The answer true means that the file is to be left out.
    EXPECT_TRUE(manager->ExcludeFile(
        manager->CreateTransferBaseInfo(TRANSFER_INFO_SCHEDULE_DOWNLOAD, "x", Utf8ToWide(param), false, 0), L"SCH",
        Utf8ToWide(nginx.Url("/s.bin")), Utf8ToWide(target.file("s.bin")), L"s.bin", 9, digest));
    ASSERT_TRUE(Start(TRANSFER_INFO_SCHEDULE_DOWNLOAD, "sch-run-2", param));
    ASSERT_TRUE(WaitForJobCount(0));
    // s.bin and s(1).bin both exist, so a second download would have been named s(2).bin. Its
    // absence shows that the file was skipped.
    EXPECT_FALSE(FileExists(target.file("s(2).bin")));
}

TEST_F(DownloadJobs, CancelAllDuringStartUpFreesNothingInUse)
{
    TempDir site;
    WriteAll(site.file("c.bin"), testutil::PatternBytes(200000, 5));
    NginxOptions options;
    options.root = site.path();
    options.limitRate = 200000;
    NginxServer nginx(options);
    TempDir target;
    // The cancel comes 0, 7, 14 and so on up to 77 ms after the starts, so it meets the two jobs
    // at different points of their start-up. Each round uses folders and ids of its own, so
    // partial files left by one do not affect the next.
    for (int round = 0; round < 12; ++round) {
        const std::string param = "{\"rootpath\":\"" + target.path() + "/r" + std::to_string(round) +
                                  "\",\"files\":[{\"downloadUrl\":\"" + nginx.Url("/c.bin") +
                                  "\",\"printFileName\":\"c.bin\",\"fileSize\":200000}]}";
        const std::string page = "{\"downloadPath\":\"" + target.path() + "/p" + std::to_string(round) +
                                 "\",\"files\":[{\"downloadUrl\":\"" + nginx.Url("/c.bin") +
                                 "\",\"printFileName\":\"c.bin\"}]}";
        ASSERT_TRUE(Start(TRANSFER_INFO_DOWNLOAD, "ca-" + std::to_string(round), param));
        ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "cp-" + std::to_string(round), page));
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 7));
        manager->CancelAllTransfer();
        // Checked without waiting: CancelAllTransfer has to return with both jobs already gone
        // from the manager.
        EXPECT_EQ(manager->JobCount(), 0u);
    }
}

}  // namespace

namespace {

TEST_F(DownloadJobs, ConfirmAnswerAppliedToAllDecidesLaterConflictsAndCancelIsNotStored)
{
    TempDir target;
    WriteAll(target.file("a.txt"), "old");
    WriteAll(target.file("b.txt"), "old");
    const std::string param = "{\"downloadPath\":\"" + target.path() + "\",\"target-action\":\"confirm\",\"files\":[]}";
    // Builds a job from a record of the manager but does not start it, so the answers are handled
    // on the test's own thread with nothing running beside it. EXPECT is used because ASSERT
    // cannot leave a function that returns a value.
    auto makeJob = [&](const std::string& id) {
        auto record = boost::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(
            manager->CreateTransferBaseInfo(TRANSFER_INFO_WEBPAGE_DOWNLOAD, id, Utf8ToWide(param), false, 0));
        EXPECT_TRUE(record);
        return std::make_shared<CWebpageDownloadThread>(record, Utf8ToWide(root.file("agent")),
                                                        Utf8ToWide(root.file("db")));
    };
    boost::shared_ptr<CFileInfoList> list(new CFileInfoList());
    const unsigned char key[32] = {}, iv[16] = {};
    // Both names already exist in the target folder, so each file is a conflict. Nothing is
    // fetched from the address.
    for (const wchar_t* name : {L"a.txt", L"b.txt"})
        list->InsertDownloadFileInfo(eTransferMode(0), L"http://127.0.0.1:1/x", L"", name, 3, Utf8ToWide(target.path()),
                                     L"", false, WValue(), "", "", false, key, iv, false, L"", L"", L"", L"", L"");
    auto fileA = boost::dynamic_pointer_cast<CDownloadFileInfo>(list->GetFileInfo(0));
    auto fileB = boost::dynamic_pointer_cast<CDownloadFileInfo>(list->GetFileInfo(1));

    auto job = makeJob("dup-1");
    bool resumed = false, cancelAll = false;
    // Answer 104 keeps both files: the new one takes the numbered name handed in, a(1).txt.
    // Because isCheckAll is set, the answer is also stored under the job's id for the conflicts
    // that follow.
    EXPECT_TRUE(job->TreatAnswer(L"{\"isCheckAll\":true,\"type\":104}", fileA, L"a.txt.cvn", L"a(1).txt", "", resumed,
                                 cancelAll));
    EXPECT_EQ(fileA->GetNewFileName(), L"a(1).txt");
    // The next conflict takes the remembered answer: no question (without a tray icon a
    // question would come back as a cancel).
    EXPECT_TRUE(job->DuplicateFile(list, fileB, resumed, cancelAll));
    EXPECT_FALSE(cancelAll);
    EXPECT_FALSE(resumed);
    // Here no name was handed in; DuplicateFile worked out b(1).txt by itself because b.txt is
    // taken.
    EXPECT_EQ(fileB->GetNewFileName(), L"b(1).txt");
    // Preset to values that no stored answer would give, so it shows whether the store filled them
    // in.
    bool all = false;
    int type = -1;
    CTransferInfoDBManager::Instance()->GetDuplicationInfo("dup-1", all, type);
    EXPECT_TRUE(all);
    EXPECT_EQ(type, 104);

    // A cancel ends the run but is never stored for later runs.
    auto cancelled = makeJob("dup-2");
    // The return value is true for a cancel too; the end of the run is reported through cancelAll.
    // The caller has to look at that flag and not at the result alone.
    EXPECT_TRUE(cancelled->TreatAnswer(L"{\"isCheckAll\":true,\"type\":5101}", fileA, L"a.txt.cvn", L"a(1).txt", "",
                                       resumed, cancelAll));
    EXPECT_TRUE(cancelAll);
    all = false;
    type = -1;
    CTransferInfoDBManager::Instance()->GetDuplicationInfo("dup-2", all, type);
    // Still the preset value: isCheckAll was set in the answer, but no row was written.
    EXPECT_EQ(type, -1);
    // An answer that is not JSON keeps the file under a fresh partial name.
    EXPECT_TRUE(cancelled->TreatAnswer(L"nonsense", fileB, L"b.txt.cvn7", L"b(1).txt", "", resumed, cancelAll));
    // The partial name handed in is taken over, and the run goes on with this file instead of
    // failing.
    EXPECT_EQ(fileB->GetCorvaneFileName(), L"b.txt.cvn7");
}

}  // namespace

namespace {

using testutil::FixtureOptions;
using testutil::FixtureRequest;
using testutil::FixtureServer;

// The settings' job key and IV of encrypted kinds: all zero.
const unsigned char kJobKey[32] = {};
const unsigned char kJobIv[16] = {};

// The fixture started with the job key, holding files in their encrypted form.
struct EncryptedSite {
    // The server takes its options when it is constructed, so a lambda called on the spot prepares
    // them. Key and IV are hex text with two digits a byte, 64 for 32 bytes and 32 for 16, and
    // have to match kJobKey and kJobIv, with which Add encrypts.
    FixtureServer fixture{[]() {
        FixtureOptions options;
        options.keyHex = std::string(64, '0');
        options.ivHex = std::string(32, '0');
        return options;
    }()};
    // The file element of one stored file; its size is that of the stored form.
    std::string Add(const std::string& name, const std::string& plain, const unsigned char* key = kJobKey)
    {
        // The listed size is that of the encrypted bytes, since those are what is transferred.
        // Passing another key stores a file that the job can fetch but not decrypt.
        const std::string cipher = testutil::AesEncrypt(plain, key, kJobIv);
        WriteAll(fixture.StoragePath(name), cipher);
        return "{\"downloadUrl\":\"" + fixture.Url("/" + name) + "\",\"printFileName\":\"" + name +
               "\",\"fileSize\":" + std::to_string(cipher.size()) + "}";
    }
    // The actions of the requests for one file, in the order they arrived.
    std::vector<std::string> Actions(const std::string& name) const
    {
        std::vector<std::string> actions;
        for (const FixtureRequest& r : fixture.Requests())
            if (r.path == "/" + name)
                actions.push_back(r.action);
        return actions;
    }
};

// One line of text lets a sequence of actions be matched by a pattern and printed whole when it
// differs.
std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : " ") + item;
    return text;
}

// Only partial files (0600) may hold bytes below the folder, never a final name; the
// number of partial files.
int ExpectNoFinalBytes(const std::string& folder)
{
    // Looks at one level, so it suits jobs that save straight into the folder. An empty file under
    // a final name is accepted, as it gives away no undecrypted or half-finished contents.
    int partials = 0;
    for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it) {
        const std::string path = it->path().string();
        if (path.find(".cvn") != std::string::npos) {
            ++partials;
            EXPECT_EQ(Mode(path), 0600) << path;
        } else {
            EXPECT_EQ(boost::filesystem::file_size(path), 0u) << path;
        }
    }
    return partials;
}

// Adds what the tests with encrypted files share: waiting for the end state of a page job, and its
// parameters.
struct CryptedDownloadJobs : DownloadJobs {
    // Polls the page until the job's state is final; the page state of that poll.
    std::string FinalPageState(const std::string& id)
    {
        // The state of the deciding poll is returned and not asked for again, because that poll
        // may already have let the job go. On a time-out the caller gets the last state seen, and
        // its own check then fails with that text.
        std::string state;
        Eventually(
            [&]() {
                state = PageState(Poll(id));
                for (const char* end : {"Complete", "Cancel", "Error"})
                    if (state.find("\"transferState\":\"" + std::string(end) + "\"") != std::string::npos)
                        return true;
                return false;
            },
            60000);
        return state;
    }
    static std::string WebpageParam(const std::string& folder, const std::string& files)
    {
        // With no retries a failing request is made once, so the tests can predict the list of
        // actions. useDownloadAction brings the start and end requests around the slices.
        return "{\"downloadPath\":\"" + folder +
               "\",\"useCrypt\":true,\"useDownloadAction\":true,\"isStream\":true,"
               "\"retryCount\":0,\"retryDelay\":0,\"files\":[" +
               files + "]}";
    }
};

TEST_F(CryptedDownloadJobs, WebpageRunDecryptsWithTheJobKeyAndSendsActionsInOrder)
{
    EncryptedSite site;
    // 40000 bytes fit into one slice; 700000 need ten full slices of 65536, which is 655360, and
    // an eleventh for the rest.
    const std::string one = testutil::PatternBytes(40000, 11), many = testutil::PatternBytes(700000, 12);
    const std::string files = site.Add("one.bin", one) + "," + site.Add("many.bin", many);
    TempDir target;
    ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "crypt-1", WebpageParam(target.path(), files)));
    const std::string state = FinalPageState("crypt-1");
    ASSERT_NE(state.find("\"transferState\":\"Complete\""), std::string::npos) << state;
    EXPECT_TRUE(ReadAll(target.file("one.bin")) == one);
    EXPECT_TRUE(ReadAll(target.file("many.bin")) == many);
    for (const char* name : {"one.bin", "many.bin"}) {
        EXPECT_EQ(Mode(target.file(name)), 0644) << name;
        EXPECT_FALSE(FileExists(target.file(std::string(name) + ".cvn"))) << name;
    }
    const std::regex complete("\"fileState\":\"complete\"");
    // Counts the files marked complete; both have to be.
    EXPECT_EQ(std::distance(std::sregex_iterator(state.begin(), state.end(), complete), std::sregex_iterator()), 2)
        << state;
    // Per file: the start action, its slices, the completion action.
    const std::pair<const char*, std::size_t> expected[] = {{"one.bin", 1}, {"many.bin", 11}};
    // The order is compared exactly. Although three sessions fetch slices at once, the start
    // request comes before the first slice and the completion after the last.
    for (const auto& e : expected) {
        const std::vector<std::string> actions = site.Actions(e.first);
        std::vector<std::string> wanted(1, "DownloadStart");
        wanted.insert(wanted.end(), e.second, "download");
        wanted.push_back("DownloadComplete");
        EXPECT_EQ(Joined(actions), Joined(wanted)) << e.first;
    }
    // The row and the agent's message are checked after the job has left the manager, since the
    // page may read Complete a little before the run has cleaned up.
    ASSERT_TRUE(Eventually([&]() {
        Poll("crypt-1");
        return manager->JobCount() == 0;
    }));
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("eraseTransferThread").empty(); }));
    EXPECT_NE(agent.RequestsWith("eraseTransferThread")[0].find("\r\n\r\n9\r\n"), std::string::npos);
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo("crypt-1"));
}

TEST_F(CryptedDownloadJobs, WebpageFailuresEndInErrorWithTheirActions)
{
    // Five slices, so the failure from the second one on comes in the middle of the file.
    const std::string data = testutil::PatternBytes(300000, 13);
    struct Case {
        const char* what;
        const char* script;
        const char* actions;                 // pattern of the file's requests, in order
        int partials;                        // a started file keeps its partial for a resume
        std::vector<std::string> pageParts;  // texts of the final page state
    } cases[] = {
        {"a slice fails",
         R"({"rules":[{"action":"download","from":2,"status":500}]})",
         "DownloadStart( download)+ DownloadError",
         1,
         {"\"fileState\":\"error\"", "\"resourceID\":\"errorSocket\""}},
        {"the start is refused",
         R"({"rules":[{"action":"DownloadStart","code":"5",)"
         R"("custom":{"msg":"Refused","detail":"no","confirm":"false"}}]})",
         "DownloadStart",
         0,
         {"\"fileState\":\"error\",\"isFolder\":false,\"firstTransferCompleted\":false,\"errorCode\":\"0005\","
          "\"errorMessage\":\"no\",\"errorTitle\":\"Refused\"}]",
          "\"resourceID\":\"errorSocket\",\"resourceCode\":\"0005\",\"customError\":\"Refused\",\"stopRetrying\":true}"}},
    };
    int round = 0;
    // Each case has a new server, folder and id, so the list of requests and the count of partial
    // files start from nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncryptedSite site;
        site.fixture.SetScript(c.script);
        TempDir target;
        const std::string id = "crypt-err-" + std::to_string(++round);
        ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE_DOWNLOAD, id, WebpageParam(target.path(), site.Add("f.bin", data))));
        const std::string state = FinalPageState(id);
        EXPECT_NE(state.find("\"transferState\":\"Error\""), std::string::npos) << state;
        // In the refused case the server's code "5" reaches the page as "0005", its msg becomes
        // the title and the custom error, and its detail becomes the file's message.
        for (const std::string& part : c.pageParts)
            EXPECT_NE(state.find(part), std::string::npos) << part << "\n" << state;
        const std::string actions = Joined(site.Actions("f.bin"));
        // The pattern has to match the whole list, so a DownloadComplete after a failure would be
        // noticed. The number of slice requests is left open, since other sessions may have sent
        // theirs before the failure was known.
        EXPECT_TRUE(std::regex_match(actions, std::regex(c.actions))) << actions;
        ASSERT_TRUE(Eventually([&]() {
            Poll(id);
            return manager->JobCount() == 0;
        }));
        // The folder is examined after the job is gone. A failed slice leaves one partial file
        // behind; a refused start leaves none, as nothing was begun.
        EXPECT_EQ(ExpectNoFinalBytes(target.path()), c.partials);
    }
}

TEST_F(CryptedDownloadJobs, PlainKindWithAnotherKeyFailsAndIsReported)
{
    // Bytes 1 to 32, a key that the job is not given.
    unsigned char otherKey[32];
    for (int i = 0; i < 32; ++i)
        otherKey[i] = static_cast<unsigned char>(i + 1);
    EncryptedSite site;
    RawHttpServer callback;
    callback.SetDefaultResponse(RawHttpServer::Response(200));
    TempDir target;
    // The plain kind asks for decryption through "advanced", where the web-page kind uses
    // useCrypt.
    const std::string param = "{\"rootpath\":\"" + target.path() +
                              "\",\"advanced\":{\"security\":true},"
                              "\"retryCount\":0,\"retryDelay\":0,\"callbackURL\":\"" +
                              callback.Url("/cb") + "\",\"files\":[" +
                              site.Add("k.bin", testutil::PatternBytes(200000, 14), otherKey) + "]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_DOWNLOAD, "crypt-key", param));
    ASSERT_TRUE(WaitForJobCount(0));
    const auto errors = callback.RequestsWith("\"transferError\"");
    // One report and not five, because this callback answers 200 at the first try.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(Body(errors[0]).find("\"fileName\":\"k.bin\""), std::string::npos) << Body(errors[0]);
    EXPECT_NE(Body(errors[0]).find("\"fileState\":\"error\""), std::string::npos) << Body(errors[0]);
    EXPECT_TRUE(callback.RequestsWith("transferCompleted").empty());
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("resultError").empty(); }));
    EXPECT_NE(agent.RequestsWith("resultError")[0].find("crypt-key"), std::string::npos);
    // The fetched bytes stay in the partial file. Nothing that failed to decrypt may appear under
    // k.bin itself.
    EXPECT_EQ(ExpectNoFinalBytes(target.path()), 1);
}

}  // namespace
