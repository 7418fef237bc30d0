// Folder watchers on real inotify and real files: what each kind of change hands over to
// the job manager (a recorder here), readiness, skipped special files, prompt stops, and
// event buffers built by hand for the rest (moves split across reads, overflow).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "agent/schedule/CDirectorMonitoringTransferQueue.h"
#include "agent/schedule/CDirectoryMonitoringThread.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CDirectoryMonitoringTransferInfo.h"
#include "shared/schedule/CScheduleRealTimeInfo.h"
#include "tests/support/ScheduleJobRecorder.h"
#include "tests/support/TestUtil.h"

using testutil::RecordedJob;
using testutil::ScheduleJobRecorder;

namespace {

// Runs a real watcher over a fresh folder and compares what it hands over with the file changes
// made there. SetUp installs a recorder as the process-wide job queue and fills in a schedule for
// the folder. Start launches the watcher and waits until the recorder holds the whole-folder
// request. Tests then change files, wait on the recorder and read the later hand-overs through
// Changes. TearDown destroys the watcher while the recorder is still installed.
class FolderMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_recorder = std::make_shared<ScheduleJobRecorder>();
        // Must come before a watcher runs, since the watcher's first request goes out as soon as
        // it starts.
        SetScheduleJobQueue(m_recorder);
        m_dir.reset(new testutil::TempDir());
        // The watched folder sits one level below the temporary one, so a test can move a file out
        // of the watched tree without leaving the file system, where rename would fail.
        m_root = m_dir->file("watched");
        ASSERT_EQ(::mkdir(m_root.c_str(), 0700), 0);
        m_schedule = std::make_shared<CScheduleRealTimeInfo>();
        m_schedule->SetScheduleId(L"rt");
        m_schedule->SetFilePath(Utf8ToWide(m_root));
        m_schedule->SetTransferServer(L"http://127.0.0.2:1/upload");
    }
    void TearDown() override
    {
        // First, because ending the watcher sends a stop request, which has to find the recorder
        // still installed.
        m_watcher.reset();
        SetScheduleJobQueue(nullptr);
        // The quiet time is static and outlives the fixture; a test's 60000 or 100 would otherwise
        // carry over into the next test.
        CDirectoryMonitoringBaseThread::SetQuietMs(CDirectoryMonitoringBaseThread::QUIET_MS);
    }
    void Start()
    {
        m_watcher = std::make_shared<CDirectoryMonitoringThread>(m_schedule);
        ASSERT_TRUE(m_watcher->Run());
        ASSERT_TRUE(m_recorder->WaitFor("monitor", 1));  // the whole-folder request
        // the monitoring thread walks the folder on its own: wait for the root's watch
        if (WideToUtf8(m_schedule->GetFilePath()) == m_root) {
            // Without a watch in place, changes made right after Start could precede the watching
            // and be missed. A schedule pointed at another path skips this wait, because a missing
            // folder gets no watch and the wait would run out.
            ASSERT_TRUE(testutil::Eventually([] { return InotifyWatches() >= 1; }));
        }
    }
    // The inotify watches this process holds, as the kernel lists them.
    static size_t InotifyWatches()
    {
        // The count covers the whole process, not one watcher, so it tells that the root is
        // watched only while nothing else here holds inotify watches.
        size_t watches = 0;
        DIR* fds = ::opendir("/proc/self/fdinfo");
        if (!fds)
            return 0;
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string info = testutil::ReadFile(std::string("/proc/self/fdinfo/") + entry->d_name);
            // The kernel prints one such entry per watch in the fdinfo of an inotify descriptor;
            // other descriptors have none and add nothing. Searching on from at + 1 moves past the
            // entry just counted.
            for (size_t at = info.find("inotify wd:"); at != std::string::npos; at = info.find("inotify wd:", at + 1))
                ++watches;
        }
        ::closedir(fds);
        return watches;
    }
    // Hand-overs after the whole-folder request.
    std::vector<RecordedJob> Changes()
    {
        std::vector<RecordedJob> jobs = m_recorder->Jobs("monitor");
        // The whole-folder request is the first record. The check matters because erasing begin()
        // of an empty vector is undefined.
        if (!jobs.empty())
            jobs.erase(jobs.begin());
        return jobs;
    }
    void Write(const std::string& path, const std::string& data)
    {
        // Appending lets repeated calls build up one file, and each call ends with a close after
        // writing, which is the signal the watcher can act on.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::close(fd);
    }
    // Waits for that many hand-overs after the whole-folder one, then past every readiness
    // delay, so that nothing is still pending.
    void Settle(size_t changes)
    {
        // One more than asked for, because the whole-folder request is counted too: Settle(2)
        // waits for three records.
        ASSERT_TRUE(m_recorder->WaitFor("monitor", changes + 1));
        // The extra sleep is for hand-overs that should not come: a surplus one arrives before the
        // caller checks the exact number. It is measured from the default quiet time, so it fits
        // tests that leave that value alone.
        std::this_thread::sleep_for(std::chrono::milliseconds(CDirectoryMonitoringBaseThread::QUIET_MS + 400));
    }

    std::shared_ptr<ScheduleJobRecorder> m_recorder;
    std::unique_ptr<testutil::TempDir> m_dir;
    std::string m_root;
    std::shared_ptr<CScheduleRealTimeInfo> m_schedule;
    std::shared_ptr<CDirectoryMonitoringThread> m_watcher;
};

TEST_F(FolderMonitorTest, WholeFolderFirstThenOneUploadPerWrittenFile)
{
    // A file not closed would wait a minute.
    CDirectoryMonitoringBaseThread::SetQuietMs(60000);
    Start();
    RecordedJob whole = m_recorder->Jobs("monitor")[0];
    EXPECT_EQ(whole.change.GetChangedFileType(), CHANGED_FILE_CREATE);
    EXPECT_EQ(whole.change.GetFilePath(), Utf8ToWide(m_root));
    EXPECT_EQ(whole.scheduleId, L"rt");
    EXPECT_EQ(whole.request->GetMonitoringPath(), Utf8ToWide(m_root));

    const auto begin = std::chrono::steady_clock::now();
    const std::string file = m_root + "/a.txt";
    Write(file, "one");
    Write(file, "two");
    Write(file, "three");
    // Two records: the whole-folder request and a single upload for the three writes.
    ASSERT_TRUE(m_recorder->WaitFor("monitor", 2));
    // closed after writing: handed over without waiting for the quiet minute
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    // Gives a second upload of the same file time to show up; the three closes must count as one
    // change.
    std::this_thread::sleep_for(std::chrono::milliseconds(CDirectoryMonitoringBaseThread::CLOSED_QUIET_MS + 400));
    std::vector<RecordedJob> changes = Changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].change.GetFilePath(), Utf8ToWide(file));
    EXPECT_EQ(testutil::ReadFile(file), "onetwothree");
}

TEST_F(FolderMonitorTest, RenameMoveOutDeleteAndNewSubFolder)
{
    // Written before the start, so these files belong to the whole-folder request and do not
    // appear as creations of their own.
    Write(m_root + "/old.txt", "x");
    Write(m_root + "/out.txt", "x");
    Write(m_root + "/del.txt", "x");
    Start();
    ASSERT_EQ(::rename((m_root + "/old.txt").c_str(), (m_root + "/new.txt").c_str()), 0);
    ASSERT_EQ(::rename((m_root + "/out.txt").c_str(), m_dir->file("out.txt").c_str()), 0);
    ASSERT_EQ(::unlink((m_root + "/del.txt").c_str()), 0);
    ASSERT_EQ(::mkdir((m_root + "/sub").c_str(), 0700), 0);
    // Written straight after mkdir, possibly before the new folder has its own watch; the file
    // must be handed over in either case.
    Write(m_root + "/sub/inner.txt", "inner");
    // Four changes at the top level but two hand-overs: the rename inside the tree and the file in
    // the new folder. The move out and the deletion yield none.
    Settle(2);
    std::vector<RecordedJob> changes = Changes();
    // The order of arrival is not under test; sorting by path puts new.txt before sub/inner.txt.
    std::sort(changes.begin(), changes.end(), [](const RecordedJob& a, const RecordedJob& b) {
        return a.change.GetFilePath() < b.change.GetFilePath();
    });
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].change.GetFilePath(), Utf8ToWide(m_root + "/new.txt"));
    EXPECT_EQ(changes[0].change.GetChangedFileType(), CHANGED_FILE_CHANGENAME);
    EXPECT_EQ(changes[0].change.GetOldFilePath(), Utf8ToWide(m_root + "/old.txt"));
    EXPECT_EQ(changes[1].change.GetFilePath(), Utf8ToWide(m_root + "/sub/inner.txt"));
}

TEST_F(FolderMonitorTest, SpecialFilesAreSkippedAndStopIsPrompt)
{
    Start();
    ASSERT_EQ(::mkfifo((m_root + "/fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = m_root + "/sock";
    // The address starts zeroed and the last byte is left out of the copy, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // An ordinary file made after the special ones: its arrival shows that the watcher got past
    // them.
    Write(m_root + "/after.txt", "x");
    Settle(1);
    ::close(sock);
    std::vector<RecordedJob> changes = Changes();
    ASSERT_EQ(changes.size(), 1u);  // the FIFO was never opened (that would block)
    EXPECT_EQ(changes[0].change.GetFilePath(), Utf8ToWide(m_root + "/after.txt"));

    // a stop with no event pending ends both threads at once and sends the stop request
    const auto begin = std::chrono::steady_clock::now();
    m_watcher->Terminate();
    m_watcher.reset();
    // Nothing else would end the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    std::vector<RecordedJob> stops = m_recorder->Jobs("monitorStop");
    // Terminate and the destruction that follows must together send one stop, not two.
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].change.GetChangedFileType(), CHANGED_FILE_STOP);
    EXPECT_EQ(stops[0].scheduleId, L"rt");
}

TEST_F(FolderMonitorTest, MissingFolderSendsWholeFolderRequestAndStopOnly)
{
    m_schedule->SetFilePath(Utf8ToWide(m_dir->file("missing")));
    // The schedule's path no longer equals m_root, so Start waits for the whole-folder request but
    // not for a watch.
    Start();
    m_watcher.reset();
    EXPECT_EQ(m_recorder->Jobs("monitor").size(), 1u);
    EXPECT_EQ(m_recorder->Jobs("monitorStop").size(), 1u);
}

TEST_F(FolderMonitorTest, RootFolderRemovalIsLoggedWithoutSpinning)
{
    Start();
    ASSERT_EQ(::rmdir(m_root.c_str()), 0);
    // Lets the watcher take in the removal first, so that the measurement covers only the time
    // after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // clock() adds up the processor time of all threads in the process. Sleeping costs almost
    // nothing, while a thread looping on the dead watch would use up to 0.3 s in the 300 ms below,
    // far over the 0.05 allowed.
    const clock_t before = std::clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC, 0.05);
    EXPECT_TRUE(Changes().empty());
}

// Sets or clears one capability in the calling thread's effective set (threads it starts
// inherit it); the bit stays permitted, so it can be set again.
bool SetEffectiveCapability(int capability, bool on)
{
    // A pid of 0 means the calling thread; other threads already running keep their sets.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Version 3 spreads the capabilities over two 32-bit words. CAP_LEASE is 28, so it is bit 28
    // of word 0; a capability numbered 33 would be bit 1 of word 1.
    const uint32_t bit = 1u << (capability % 32);
    if (on)
        data[capability / 32].effective |= bit;
    else
        data[capability / 32].effective &= ~bit;
    // Only the effective word was altered, the rest goes back as read. The result is false if the
    // kernel refuses, as it does for a bit that is not permitted.
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(FolderMonitorTest, AFileOpenForWritingWaitsForItsCloseUnlessTheKernelCannotTell)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    CDirectoryMonitoringBaseThread::SetQuietMs(100);
    // Without CAP_LEASE the watcher gets leases of its own files only.
    ASSERT_TRUE(SetEffectiveCapability(CAP_LEASE, false));
    // The watcher's threads start inside this call and inherit the reduced set. Restoring the
    // capability afterwards affects the test's thread alone, so the order of these three steps
    // matters.
    Start();
    ASSERT_TRUE(SetEffectiveCapability(CAP_LEASE, true));
    const std::string mine = m_root + "/a-mine.bin";
    const std::string other = m_root + "/b-other.bin";
    const int mineFd = ::open(mine.c_str(), O_WRONLY | O_CREAT, 0644);
    const int otherFd = ::open(other.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(mineFd, 0);
    ASSERT_GE(otherFd, 0);
    // With another owner, the watcher without CAP_LEASE is refused a lease whether or not the file
    // is open, so a refusal says nothing about a writer. On its own file the lease fails because
    // of the open descriptor.
    ASSERT_EQ(::fchown(otherFd, 65534, 65534), 0);
    ASSERT_EQ(::write(mineFd, "part", 4), 4);
    ASSERT_EQ(::write(otherFd, "part", 4), 4);
    // The other user's file goes after the quiet time, as it always did; its own file, no
    // less quiet, was judged in the same pass or before.
    ASSERT_TRUE(m_recorder->WaitFor("monitor", 2));
    std::vector<RecordedJob> changes = Changes();
    // Only the other user's file has gone, although both are equally quiet and still open for
    // writing.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].change.GetFilePath(), Utf8ToWide(other));
    // looked at again once per quiet time, not in a loop
    const clock_t before = std::clock();
    // Three quiet times of 100 ms: enough for several new looks at the file still open, and for a
    // busy loop to show in the processor time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC, 0.05);
    EXPECT_EQ(Changes().size(), 1u);

    ASSERT_EQ(::write(mineFd, "rest", 4), 4);
    ::close(mineFd);
    ::close(otherFd);
    // Searches by path instead of counting, since closing the other file may also lead to a
    // hand-over.
    ASSERT_TRUE(testutil::Eventually([&] {
        for (const RecordedJob& job : Changes())
            if (job.change.GetFilePath() == Utf8ToWide(mine))
                return true;
        return false;
    }));
}

// ---- Synthetic event buffers --------------------------------------------------------

struct EventBuffer {
    std::string bytes;
    // Appends one event in the layout a read from an inotify descriptor gives: the fixed header,
    // then the name filled up with zero bytes. Successive calls make one buffer holding several
    // events.
    void Add(int wd, uint32_t mask, uint32_t cookie, const std::string& name)
    {
        // Rounds up to a multiple of 16 with room for at least one zero byte: 5 characters take 16
        // bytes, 16 take 32. An event without a name has length 0.
        const size_t padded = name.empty() ? 0 : (name.size() / 16 + 1) * 16;
        inotify_event header{};
        header.wd = wd;
        header.mask = mask;
        header.cookie = cookie;
        // The padded length, not the name's own: a reader finds the next event at the header size
        // plus this value.
        header.len = static_cast<uint32_t>(padded);
        bytes.append(reinterpret_cast<const char*>(&header), sizeof(header));
        std::string name16 = name;
        name16.resize(padded, '\0');
        bytes += name16;
    }
};

class SyntheticEventTest : public FolderMonitorTest {
protected:
    // A watcher whose watches exist but whose threads do not run: the test feeds events.
    void Prepare()
    {
        m_watcher = std::make_shared<CDirectoryMonitoringThread>(m_schedule);
        // Sets up the watches directly instead of through Run, so events reach the watcher only
        // when the test calls HandleEvents, and nothing is handed over behind its back.
        ASSERT_TRUE(m_watcher->WatchMonitoringPath());
    }
    int RootWatch() { return inotify_add_watch(m_probe, m_root.c_str(), IN_MODIFY); }
    void SetUp() override
    {
        FolderMonitorTest::SetUp();
        m_probe = inotify_init1(IN_CLOEXEC);
    }
    void TearDown() override
    {
        ::close(m_probe);
        FolderMonitorTest::TearDown();
    }
    int m_probe = -1;
};

TEST_F(SyntheticEventTest, MovesPairByCookieAcrossReadsAndUnpairedHalvesCount)
{
    Write(m_root + "/b.txt", "b");
    Prepare();
    // watch descriptors of one inotify instance start at 1: the root is 1
    EventBuffer first;
    first.Add(1, IN_MOVED_FROM, 7, "a.txt");
    // The buffer ends with half a move. The watcher has to keep it until the next call, since the
    // other half may come with a later read.
    m_watcher->HandleEvents(first.bytes.data(), first.bytes.size());
    EventBuffer second;
    // Cookie 7 matches the half kept from the first buffer, so the two become one rename from
    // a.txt to b.txt. Cookies 8 and 9 do not match: gone.txt counts as removed and came.txt as
    // created.
    second.Add(1, IN_MOVED_TO, 7, "b.txt");
    second.Add(1, IN_MOVED_FROM, 8, "gone.txt");
    second.Add(1, IN_MOVED_TO, 9, "came.txt");  // another cookie: both halves unpaired
    m_watcher->HandleEvents(second.bytes.data(), second.bytes.size());

    std::map<std::wstring, CChangedFileInfo> pending;
    for (;;) {
        CChangedFileInfo change = m_watcher->PopChangedFileInfo();
        // A change of kind NONE means that nothing is left to pop.
        if (change.GetChangedFileType() == CHANGED_FILE_NONE)
            break;
        pending[change.GetFileName()] = change;
    }
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[L"b.txt"].GetChangedFileType(), CHANGED_FILE_CHANGENAME);
    EXPECT_EQ(pending[L"b.txt"].GetOldFileName(), L"a.txt");
    EXPECT_EQ(pending[L"gone.txt"].GetChangedFileType(), CHANGED_FILE_REMOVE);
    EXPECT_EQ(pending[L"came.txt"].GetChangedFileType(), CHANGED_FILE_CREATE);
}

TEST_F(SyntheticEventTest, MovedFolderSparesASiblingWithTheSamePrefix)
{
    ASSERT_EQ(::mkdir((m_root + "/x").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((m_root + "/x/deep").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((m_root + "/xy").c_str(), 0700), 0);
    Prepare();
    // The root, x, x/deep and xy.
    EXPECT_EQ(m_watcher->GetWatchCount(), 4u);
    EventBuffer events;
    events.Add(1, IN_MOVED_FROM | IN_ISDIR, 3, "x");
    m_watcher->HandleEvents(events.bytes.data(), events.bytes.size());
    // The moved-out half is still waiting for a partner; flushing settles it as a move out of the
    // tree, and the watches below x go.
    m_watcher->FlushPendingMove();
    // Comparing bare path prefixes would also drop xy, because its path begins with that of x; the
    // match has to end at a folder boundary.
    EXPECT_EQ(m_watcher->GetWatchCount(), 2u);  // root and xy
    EXPECT_TRUE(m_watcher->HasWatch(Utf8ToWide(m_root + "/xy")));
    EXPECT_FALSE(m_watcher->HasWatch(Utf8ToWide(m_root + "/x/deep")));
}

TEST_F(SyntheticEventTest, OverflowRescansOnceWithoutDuplicates)
{
    Write(m_root + "/before.txt", "old");  // known when the watches were set up
    Prepare();
    // Nobody reads the real events of these two files, as no thread runs, so only a rescan of the
    // folder can find them.
    Write(m_root + "/lost1.txt", "1");
    Write(m_root + "/lost2.txt", "2");
    EventBuffer events;
    // An overflow event belongs to no watch, hence descriptor -1 and no name.
    events.Add(-1, IN_Q_OVERFLOW, 0, "");
    events.Add(-1, IN_Q_OVERFLOW, 0, "");
    m_watcher->HandleEvents(events.bytes.data(), events.bytes.size());
    EXPECT_EQ(m_watcher->GetOverflowCount(), 2u);
    std::vector<std::wstring> names;
    for (;;) {
        CChangedFileInfo change = m_watcher->PopChangedFileInfo();
        if (change.GetChangedFileType() == CHANGED_FILE_NONE)
            break;
        names.push_back(change.GetFileName());
    }
    // Each lost file comes once despite two overflows, and before.txt is absent because it was
    // already known.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"lost1.txt", L"lost2.txt"}));
}

// The job's queue: a burst keeps one request record per waiting upload, the rest are
// changes of it; what must stay a record of its own does.
TEST(FolderMonitoringQueue, ChangesJoinTheWaitingUploadRequestOnlyWhereTheyMay)
{
    // Builds a request for one changed path; the schedule, the monitoring path and, by default,
    // the server are the same, so a case differs only in what its arguments say.
    auto request = [](const std::string& id, const std::wstring& path, eChangedFileType kind,
                      const std::wstring& server = L"http://127.0.0.2:1/upload") {
        CChangedFileInfo change;
        change.SetChangedFileType(kind);
        change.SetFilePath(path);
        boost::shared_ptr<CDirectoryMonitoringTransferInfo> info(
            new CDirectoryMonitoringTransferInfo(L"rt", id, change));
        info->SetTransferServer(server);
        info->SetMonitoringPath(L"/w");
        return info;
    };
    CDirectorMonitoringTransferQueue queue;
    queue.Push(request("t1", L"/w/a", CHANGED_FILE_CREATE));
    // The limit of 3 includes the entry's own change: t1 takes in b and c and is then full, so d
    // opens t4.
    queue.PushMerging(request("t2", L"/w/b", CHANGED_FILE_CREATE), 3);
    queue.PushMerging(request("t3", L"/w/c", CHANGED_FILE_MODIFY), 3);
    queue.PushMerging(request("t4", L"/w/d", CHANGED_FILE_CREATE), 3);                           // entry full
    queue.PushMerging(request("t5", L"/w/e", CHANGED_FILE_REMOVE), 3);                           // not an upload
    queue.PushMerging(request("t6", L"/w/f", CHANGED_FILE_CREATE, L"http://127.0.0.2:2/u"), 3);  // other server
    queue.Push(request("t7", L"", CHANGED_FILE_STOP));
    queue.PushMerging(request("t8", L"/w/g", CHANGED_FILE_CREATE), 3);  // after the stop
    // Stays apart from t8 although kind and server agree and t8 has room: with the stop still
    // waiting in the queue, nothing is joined.
    queue.PushMerging(request("t9", L"/w/h", CHANGED_FILE_CREATE), 3);
    // Nine requests less the two that joined t1.
    ASSERT_EQ(queue.Count(), 7);

    struct Expected {
        std::string id;
        std::vector<std::wstring> merged;
    };
    // The merged lists hold the joined changes in order of arrival, without the entry's own path;
    // t1's /w/a is therefore not listed.
    const std::vector<Expected> expected = {
        {"t1", {L"/w/b", L"/w/c"}}, {"t4", {}}, {"t5", {}}, {"t6", {}}, {"t7", {}}, {"t8", {}}, {"t9", {}}};
    for (const Expected& entry : expected) {
        std::vector<CChangedFileInfo> merged;
        boost::shared_ptr<CDirectoryMonitoringTransferInfo> item = queue.TryPop(&merged);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->GetTransferId(), entry.id);
        std::vector<std::wstring> paths;
        for (const CChangedFileInfo& change : merged)
            paths.push_back(change.GetFilePath());
        EXPECT_EQ(paths, entry.merged) << entry.id;
    }
    // On an empty queue TryPop returns a null pointer at once.
    EXPECT_FALSE(queue.TryPop());

    // an entry put back keeps its changes
    queue.PushFront(request("u1", L"/w/x", CHANGED_FILE_CREATE), {CChangedFileInfo()});
    std::vector<CChangedFileInfo> merged;
    // The queue holds this one entry, so Pop has something to return; the change put back with it
    // must come out through the argument.
    EXPECT_EQ(queue.Pop(&merged)->GetTransferId(), "u1");
    EXPECT_EQ(merged.size(), 1u);
}

}  // namespace
