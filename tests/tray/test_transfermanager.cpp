// The tray's transfer manager with a scripted job: keys, start and resume, pause and
// cancel, erase items and their reports, web-page consent and state answers, cancel-all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/make_shared.hpp>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "shared/requests/CTransferBaseInfo.h"
#include "shared/requests/TransferInfoTypes.h"
#include "tests/support/RawHttpServer.h"
#include "tray/jobs/CTrayPageState.h"
#include "tray/jobs/TrayJobSetup.h"
#include "tray/server/CTransferManager.h"
#include "tray/shell/CTraySettings.h"

namespace {

using testutil::RawHttpServer;

// A job whose thread waits until it is told how to end.
class ScriptedJob : public CTrayTransferJob {
public:
    enum End { NONE, COMPLETE, CANCEL, PAUSE };

    ScriptedJob(boost::shared_ptr<CTransferBaseInfo> record, bool runFails) : m_record(record), m_runFails(runFails) {}
    ~ScriptedJob() override
    {
        if (m_thread.joinable())
            m_thread.detach();
    }

    bool Run() override
    {
        if (m_runFails)
            return false;
        if (m_thread.joinable())
            m_thread.join();
        ++runs;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_end = NONE;
            m_running = true;
            m_paused = false;
            m_state = 1;
        }
        m_thread = std::thread([this]() { Body(); });
        return true;
    }
    void Terminate(bool pause) override { Finish(pause ? PAUSE : CANCEL); }
    void join() override
    {
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
    }
    bool IsRunning() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_running;
    }
    bool IsPause() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_paused;
    }
    void IsResume(bool resume) override { resumed = resume; }
    void SendEraseTransferThreadEvent() override { CTransferManager::Instance()->PushEraseTransfer(m_record); }
    int GetTransferState() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_state;
    }
    int GetWebpageTransferState(std::string& text) override
    {
        text = "{\"state\":\"x\\\"y\"}";
        return GetTransferState();
    }
    bool SetEnableEraseTransferThread(bool enable) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (enable && m_consent)
            return true;
        m_consent = enable;
        return false;
    }
    void IsRemoveTransferInfoDB(bool remove) override { removeRows = remove; }

    void Finish(End end)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_end == NONE)
            m_end = end;
        m_wake.notify_all();
    }

    std::atomic<int> runs{0};
    std::atomic<bool> resumed{false};
    std::atomic<bool> removeRows{true};
    // Called on the job's own thread when it is cancelled, before it ends.
    std::function<void()> onCancel;

private:
    void Body()
    {
        End end;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this]() { return m_end != NONE; });
            end = m_end;
        }
        if (end == CANCEL && onCancel)
            onCancel();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_running = false;
            m_paused = end == PAUSE;
            m_state = end == COMPLETE ? 2 : end == CANCEL ? 3 : 4;
        }
        if (end != PAUSE)
            SendEraseTransferThreadEvent();
    }

    boost::shared_ptr<CTransferBaseInfo> m_record;
    bool m_runFails;
    std::mutex m_lock;
    std::condition_variable m_wake;
    End m_end = NONE;
    bool m_running = false;
    bool m_paused = false;
    bool m_consent = false;
    int m_state = 0;
    std::thread m_thread;
};

struct ManagerFixture : ::testing::Test {
    RawHttpServer agent;
    std::mutex jobsLock;
    std::map<std::string, std::shared_ptr<ScriptedJob>> jobs;
    bool runFails = false;
    std::shared_ptr<CTransferManager> manager;

    void SetUp() override
    {
        agent.SetDefaultResponse(RawHttpServer::Response(200));
        CTraySettings::Get().Set(L"/nonexistent-agent", L"/nonexistent-db", agent.Port(), 0);
        for (int kind : {TRANSFER_INFO_UPLOAD, TRANSFER_INFO_SCHEDULE, TRANSFER_INFO_WEBPAGE,
                         TRANSFER_INFO_WEBPAGE_DOWNLOAD, TRANSFER_INFO_SEND, TRANSFER_INFO_RESTORE}) {
            CTransferManager::RegisterJobFactory(kind, [this](const boost::shared_ptr<CTransferBaseInfo>& record,
                                                              const std::wstring& agentDir, const std::wstring& dbDir) {
                EXPECT_EQ(agentDir, L"/nonexistent-agent");
                EXPECT_EQ(dbDir, L"/nonexistent-db");
                auto job = std::make_shared<ScriptedJob>(record, runFails);
                std::lock_guard<std::mutex> guard(jobsLock);
                jobs[record->GetTransferId()] = job;
                return job;
            });
        }
        manager = CTransferManager::Instance();
        ASSERT_TRUE(manager);
    }
    void TearDown() override
    {
        manager.reset();
        CTransferManager::FreeInstance();
    }
    std::shared_ptr<ScriptedJob> Job(const std::string& id)
    {
        std::lock_guard<std::mutex> guard(jobsLock);
        return jobs[id];
    }
    bool WaitForJobCount(std::size_t count)
    {
        for (int i = 0; i < 500; ++i) {
            if (manager->JobCount() == count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<std::string> EraseReports()
    {
        std::vector<std::string> found;
        for (const std::string& request : agent.Requests())
            if (request.find("eraseTransferThread") != std::string::npos)
                found.push_back(request);
        return found;
    }
};

TEST_F(ManagerFixture, StartsOnlyKindsWithAJobAndValidRequests)
{
    EXPECT_FALSE(manager->StartTransfer(TRANSFER_INFO_DIRECTORY_MONITORING, "m", L"{}", false, 0));
    EXPECT_FALSE(manager->StartTransfer(TRANSFER_INFO_REAL_TIME, "r", L"{}", false, 0));
    EXPECT_FALSE(manager->StartTransfer(99, "x", L"{}", false, 0));
    // Kinds whose jobs are not plugged in fail cleanly.
    EXPECT_FALSE(manager->StartTransfer(TRANSFER_INFO_DOWNLOAD, "d", L"{}", false, 0));
    EXPECT_FALSE(manager->StartTransfer(TRANSFER_INFO_UPLOAD, "bad", L"{not json", false, 0));
    EXPECT_TRUE(manager->StartTransfer(TRANSFER_INFO_UPLOAD, "t1", L"{}", true, 3));
    EXPECT_TRUE(manager->StartTransfer(TRANSFER_INFO_UPLOAD, "t1", L"{}", false, 0));
    EXPECT_EQ(manager->JobCount(), 1u);
    EXPECT_EQ(Job("t1")->runs.load(), 1);
    // A job that cannot start leaves nothing behind.
    runFails = true;
    EXPECT_FALSE(manager->StartTransfer(TRANSFER_INFO_UPLOAD, "t2", L"{}", false, 0));
    EXPECT_EQ(manager->JobCount(), 1u);
}

TEST_F(ManagerFixture, RecordFactoryKeepsRetryValues)
{
    auto record = manager->CreateTransferBaseInfo(TRANSFER_INFO_SCHEDULE, "t", L"{}", true, 3);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->IsRetryTransfer());
    EXPECT_EQ(record->GetRetryTransferCount(), 3);
    EXPECT_EQ(record->GetTransferInfoType(), TRANSFER_INFO_SCHEDULE);
    for (int kind = 1; kind <= 12; ++kind) {
        const bool built = static_cast<bool>(manager->CreateTransferBaseInfo(kind, "t", L"{}", false, 0));
        EXPECT_EQ(built, kind != 3 && kind != 4) << kind;
        EXPECT_FALSE(manager->CreateTransferBaseInfo(kind, "t", L"{", false, 0)) << kind;
    }
}

TEST_F(ManagerFixture, EndedJobIsDroppedAndTheAgentTold)
{
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_SCHEDULE, "t1", L"{\"scheduleId\":\"S1\"}", false, 0));
    // Scheduled jobs are held under their schedule id.
    EXPECT_FALSE(manager->PauseTransfer(TRANSFER_INFO_SCHEDULE, "t1"));
    Job("t1")->Finish(ScriptedJob::COMPLETE);
    ASSERT_TRUE(WaitForJobCount(0));
    ASSERT_TRUE(agent.WaitForRequests(1));
    const std::string report = EraseReports().at(0);
    EXPECT_NE(report.find("POST /trayTransferResult"), std::string::npos);
    EXPECT_NE(report.find("name=\"_transferType\"\r\n\r\n2\r\n"), std::string::npos);
    EXPECT_NE(report.find("name=\"_transferId\"\r\n\r\nS1\r\n"), std::string::npos);
    EXPECT_EQ(report.find("_param"), std::string::npos);
}

TEST_F(ManagerFixture, EraseReportIsTriedThreeTimes)
{
    agent.SetDefaultResponse(RawHttpServer::Response(500));
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_UPLOAD, "t1", L"{}", false, 0));
    const auto started = std::chrono::steady_clock::now();
    Job("t1")->Finish(ScriptedJob::CANCEL);
    ASSERT_TRUE(agent.WaitForRequests(3, 60000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(EraseReports().size(), 3u);
    // The map is free while the reports go out.
    EXPECT_EQ(manager->JobCount(), 0u);
}

TEST_F(ManagerFixture, PauseThenCancelEndsAPausedJobOfAnyKind)
{
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_SEND, "s1", L"{}", false, 0));
    EXPECT_TRUE(manager->PauseTransfer(TRANSFER_INFO_SEND, "s1"));
    for (int i = 0; i < 200 && Job("s1")->IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager->JobCount(), 1u);
    EXPECT_TRUE(manager->StartTransfer(TRANSFER_INFO_SEND, "s1", L"{}", false, 0));
    EXPECT_EQ(Job("s1")->runs.load(), 1);  // not resumed: only web-page jobs resume
    EXPECT_TRUE(manager->CancelTransfer(TRANSFER_INFO_SEND, "s1"));
    ASSERT_TRUE(WaitForJobCount(0));
    ASSERT_TRUE(agent.WaitForRequests(1));
    EXPECT_FALSE(manager->CancelTransfer(TRANSFER_INFO_SEND, "s1"));
    EXPECT_FALSE(manager->PauseTransfer(TRANSFER_INFO_DIRECTORY_MONITORING, "s1"));
}

TEST_F(ManagerFixture, WebpageJobResumesAndIsDroppedAfterBothConsents)
{
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "w1", L"{}", false, 0));
    std::string answer;
    EXPECT_TRUE(manager->GetWebpageDownloadTransferState("w1", answer));
    EXPECT_EQ(answer, "{\"webpageTransferState\":1,\"transferStateString\":\"{\\\"state\\\":\\\"x\\\\\\\"y\\\"}\"}");
    // Paused and ended: a new start resumes the same job.
    EXPECT_TRUE(manager->PauseTransfer(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "w1"));
    for (int i = 0; i < 200 && Job("w1")->IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(manager->StartTransfer(TRANSFER_INFO_WEBPAGE_DOWNLOAD, "w1", L"{}", false, 0));
    EXPECT_EQ(Job("w1")->runs.load(), 2);
    EXPECT_TRUE(Job("w1")->resumed.load());
    // The job ends: its erase item alone does not drop it.
    Job("w1")->Finish(ScriptedJob::COMPLETE);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(manager->JobCount(), 1u);
    EXPECT_TRUE(EraseReports().empty());
    answer.clear();
    EXPECT_TRUE(manager->GetWebpageDownloadTransferState("w1", answer));
    EXPECT_EQ(answer.find("{\"webpageTransferState\":2,"), 0u);
    EXPECT_EQ(manager->JobCount(), 0u);
    ASSERT_TRUE(agent.WaitForRequests(1));
    EXPECT_NE(EraseReports().at(0).find("name=\"_transferType\"\r\n\r\n9\r\n"), std::string::npos);
    answer = "untouched";
    EXPECT_TRUE(manager->GetWebpageDownloadTransferState("w1", answer));
    EXPECT_EQ(answer, "untouched");
}

TEST_F(ManagerFixture, CancelOfPausedWebpageJobDropsIt)
{
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_WEBPAGE, "w2", L"{}", false, 0));
    EXPECT_TRUE(manager->PauseTransfer(TRANSFER_INFO_WEBPAGE, "w2"));
    for (int i = 0; i < 200 && Job("w2")->GetTransferState() != 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(manager->CancelTransfer(TRANSFER_INFO_WEBPAGE, "w2"));
    ASSERT_TRUE(WaitForJobCount(0));
}

TEST_F(ManagerFixture, CancelAllDoesNotDeadlockWithAJobCancellingItself)
{
    for (const char* id : {"a", "b", "c"})
        ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_WEBPAGE, id, L"{}", false, 0));
    for (const char* id : {"a", "b", "c"}) {
        std::string key = id;
        Job(id)->onCancel = [this, key]() { manager->CancelTransfer(TRANSFER_INFO_WEBPAGE, key); };
    }
    std::thread cancelAll([this]() { manager->CancelAllWebpageUploadThread(); });
    const auto started = std::chrono::steady_clock::now();
    cancelAll.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
    EXPECT_EQ(manager->JobCount(), 0u);
}

TEST_F(ManagerFixture, ShutDownCancelsJoinsAndKeepsSendRows)
{
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_UPLOAD, "u", L"{}", false, 0));
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_SEND, "s", L"{}", false, 0));
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_RESTORE, "r", L"{}", false, 0));
    auto send = Job("s");
    auto upload = Job("u");
    manager.reset();
    const auto started = std::chrono::steady_clock::now();
    CTransferManager::FreeInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
    EXPECT_FALSE(send->removeRows.load());
    EXPECT_TRUE(upload->removeRows.load());
    EXPECT_FALSE(upload->IsRunning());
}

}  // namespace

namespace {

struct PageAnswer : CTrayPageState {
    using CTrayPageState::AddPollCounters;
    using CTrayPageState::FinishPollAnswer;
    using CTrayPageState::PollCounters;
    using CTrayPageState::StoreList;
};

// One file's item: texts that need escaping or are not ASCII, and numbers at their ends.
bool TrickyItem(WValue& item, const boost::shared_ptr<CFileInfo>& file, WAllocator& a)
{
    const std::wstring id = Utf8ToWide(file->GetUniqueId());
    item.AddMember(L"rowID", WValue(id.c_str(), a), a);
    item.AddMember(L"filePath", WValue((L"/home/a b/\u00e9\u4e2d\U0001F600 \"q\" \\ \t\n\u0001\u007f" + id).c_str(), a),
                   a);
    item.AddMember(L"fileSize", WValue(static_cast<uint64_t>(18446744073709551615ull)), a);
    item.AddMember(L"offset", WValue(static_cast<int64_t>(-9007199254740993ll)), a);
    item.AddMember(L"isFolder", WValue(false), a);
    item.AddMember(L"long", WValue(std::wstring(300, L'n').c_str(), a), a);
    return true;
}

// The answer as the wide documents gave it: the answer without files read back, the files
// parsed back from their kept wide text put in after the counters, all written as wide
// text, and that written into the state answer.
std::string WideAnswer(int state, const std::string& withoutFiles, const WValue& files)
{
    WDocument bare;
    ParseWideJson(bare, Utf8ToWide(withoutFiles));
    WDocument kept;
    {
        WDocument wrapper;
        wrapper.SetObject();
        WValue copy;
        copy.CopyFrom(files, wrapper.GetAllocator());
        wrapper.AddMember(L"files", copy, wrapper.GetAllocator());
        ParseWideJson(kept, JsonToWideString(wrapper));
    }
    WDocument inner;
    inner.SetObject();
    WAllocator& a = inner.GetAllocator();
    for (auto it = bare.MemberBegin(); it != bare.MemberEnd(); ++it) {
        WValue name, value;
        name.CopyFrom(it->name, a);
        value.CopyFrom(it->value, a);
        const bool counted = std::wstring(it->name.GetString()) == L"transferCompletedFileCount";
        inner.AddMember(name, value, a);
        if (counted) {
            WValue copy;
            copy.CopyFrom(kept[L"files"], a);
            inner.AddMember(L"files", copy, a);
        }
    }
    WDocument outer;
    outer.SetObject();
    outer.AddMember(L"webpageTransferState", WValue(state), outer.GetAllocator());
    outer.AddMember(L"transferStateString", WValue(JsonToWideString(inner).c_str(), outer.GetAllocator()),
                    outer.GetAllocator());
    return JsonToUtf8String(outer);
}

}  // namespace

// A kept or running files list is written item by item into UTF-8 text and spliced into
// the answer: the bytes are those the wide documents gave.
TEST(PageAnswerTest, SplicedFilesGiveTheBytesOfTheWideAnswer)
{
    boost::shared_ptr<CFileInfoList> list = boost::make_shared<CFileInfoList>();
    // More files than the first ones that size the text's room.
    for (int i = 0; i < 100; ++i) {
        boost::shared_ptr<CTransferFileInfo> file = boost::make_shared<CTransferFileInfo>();
        file->SetUniqueId(i % 2 ? "b\u00e9" + std::to_string(i) : std::string(i, 'a'));
        list->InsertFileInfo(file);
    }
    WDocument wide;
    wide.SetArray();
    TrayJobSetup::AddFileEntries(wide, wide.GetAllocator(), list,
                                 [&](WValue& item, const boost::shared_ptr<CFileInfo>& file) {
                                     return TrickyItem(item, file, wide.GetAllocator());
                                 });
    auto filesText = [&](const boost::shared_ptr<CFileInfoList>& from) {
        TrayJobSetup::FilesText text;
        text.Add(from, TrickyItem);
        return text.Finish();
    };
    EXPECT_EQ(filesText(list), JsonToUtf8String(wide));
    EXPECT_EQ(filesText(nullptr), "[]");

    PageAnswer::PollCounters counters;
    counters.transferred = 3;
    counters.total = 18446744073709551615ull;
    counters.fileCount = 100;
    // The page's text, and the state answer that carries it.
    auto inner = [&](PageAnswer& page, int state, const std::string* running) {
        WDocument document;
        document.SetObject();
        PageAnswer::AddPollCounters(document, L"control \"id\" \u00e9", "t\\1", counters);
        std::string text;
        page.FinishPollAnswer(document, state, running, text);
        return text;
    };
    auto answer = [&](PageAnswer& page, int state, const std::string* running) {
        std::string whole = inner(page, state, running);
        CTransferManager::WriteStateAnswer(state, whole);
        return whole;
    };
    PageAnswer bare;
    PageAnswer ended;
    ended.StoreList(CTrayPageState::LIST_COMPLETED, filesText(list));
    EXPECT_EQ(answer(ended, WEBPAGE_TRANSFER_COMPLETE, nullptr),
              WideAnswer(WEBPAGE_TRANSFER_COMPLETE, inner(bare, WEBPAGE_TRANSFER_COMPLETE, nullptr), wide));
    const std::string running = filesText(list);
    EXPECT_EQ(answer(bare, WEBPAGE_TRANSFER_TRANSFERRING, &running),
              WideAnswer(WEBPAGE_TRANSFER_TRANSFERRING, inner(bare, WEBPAGE_TRANSFER_TRANSFERRING, nullptr), wide));
    // Another end state has no list kept: its answer has no files.
    EXPECT_EQ(answer(ended, WEBPAGE_TRANSFER_ERROR, nullptr).find("files"), std::string::npos);
}
