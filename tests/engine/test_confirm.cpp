/*
 * Exercises the manager's error confirmation without ever starting its own thread: each test
 * builds a ConfirmFixture, installs an answer through TestTransferJob or a plain callback, and
 * calls CallbackTransferErrorConfirm from the test thread or from helper threads. The returned
 * bool is the answer to act on, while the marks and texts left on the file and on the error are
 * checked beside it. A callback that returns false may leave its answer for later;
 * SetRetryTransfer, Terminate or SetTransferError then releases whoever is waiting. The closing
 * tests cover what a recorded failure does to the queues and how the other callback wrappers
 * behave.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/core/CPropertyDataBase.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "tests/support/TestTransferJob.h"

namespace {

using namespace std::chrono_literals;
using testutil::CTestManager;
using testutil::TestTransferJob;

struct ConfirmFixture {
    ConfirmFixture()
        : settings(testutil::MakeTestSettings("", 1)),
          files(testutil::MakeTestFileList(1, "http://127.0.0.1:1/")),
          manager(new CTestManager(settings, files)),
          file(boost::dynamic_pointer_cast<CTransferFileInfo>(files->GetFileInfo(0)))
    {
    }

    // The values are read back by the tests: status 5 shows up on the file as "0005", and the
    // leading constructor argument 3 comes back from GetRetryCount.
    CTransferError Error(bool skip = false)
    {
        CTransferError error(3, 1);
        error.SetErrorType(L"AttachFile").SetStatusCode(5).SetErrorMessage(L"broken").SetTitle(L"Title");
        error.IsSkip(skip);
        return error;
    }

    // Declaration order matters, because members are initialised in this order: manager needs
    // settings and files, and file is taken out of files.
    std::shared_ptr<CPropertyDataBase> settings;
    boost::shared_ptr<CFileInfoList> files;
    boost::shared_ptr<CTestManager> manager;
    engine::TransferFileInfoPtr file;
};

TEST(Confirm, ImmediateAnswersAndFileMarks)
{
    // The answer and the error mark are separate results: a skip answers true and still leaves the
    // file marked.
    struct Case {
        TestTransferJob::ConfirmMode mode;
        bool jobFailed;  // another thread's error has already failed the job
        bool answer;
        bool errorMarkAfter;
    };
    const Case cases[] = {
        {TestTransferJob::CONFIRM_RETRY, false, true, false},
        {TestTransferJob::CONFIRM_FAIL, false, false, true},
        {TestTransferJob::CONFIRM_SKIP, false, true, true},  // skip keeps the error mark
        // Nothing is sent again once the job has failed: a late retry keeps the file failed.
        {TestTransferJob::CONFIRM_RETRY, true, false, true},
        {TestTransferJob::CONFIRM_SKIP, true, true, true},
    };
    // A new fixture for each row keeps a failure recorded by one row out of the next.
    for (const Case& c : cases) {
        ConfirmFixture f;
        TestTransferJob job(f.manager.get());
        job.SetConfirm(c.mode);
        // The failure has to be recorded before the question is asked; it turns the retry row from
        // answer true, mark cleared into answer false, mark kept.
        if (c.jobFailed)
            f.manager->SetTransferError(true, f.Error());
        CTransferError error = f.Error();
        EXPECT_EQ(c.answer, f.manager->CallbackTransferErrorConfirm(f.file, error)) << c.mode << c.jobFailed;
        EXPECT_EQ(c.errorMarkAfter, f.file->IsTransferError()) << c.mode << c.jobFailed;
        // Code, message and title stay on the file for every answer, even after a retry that
        // clears the error mark.
        EXPECT_EQ(L"0005", f.file->GetErrorCode());
        EXPECT_EQ(L"broken", f.file->GetErrorMessage());
        EXPECT_EQ(L"Title", f.file->GetErrorTitle());
        EXPECT_FALSE(f.file->IsConfirmError());
        // Error() built this object with the skip flag off, so a set flag here was written by the
        // call into the caller's own error.
        EXPECT_EQ(c.mode == TestTransferJob::CONFIRM_SKIP, error.IsSkip());
    }
}

// With nobody to ask, both overloads answer false at once instead of waiting, and the one given a
// file still marks it as failed.
TEST(Confirm, WithoutCallbackAnswersFalse)
{
    ConfirmFixture f;
    CTransferError error = f.Error();
    EXPECT_FALSE(f.manager->CallbackTransferErrorConfirm(error));
    EXPECT_FALSE(f.manager->CallbackTransferErrorConfirm(f.file, error));
    EXPECT_TRUE(f.file->IsTransferError());
}

TEST(Confirm, DeferredAnswerIsAwaited)
{
    ConfirmFixture f;
    TestTransferJob job(f.manager.get());
    // The answer false would also come from a call that did not wait, so only the elapsed time
    // proves the wait; 250 ms against a 300 ms delay leaves 50 ms for timer tolerance.
    job.SetConfirm(TestTransferJob::CONFIRM_FAIL, 300);
    CTransferError error = f.Error();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(f.manager->CallbackTransferErrorConfirm(f.file, error));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

    // An answer given before the wait begins (callback answers, then defers) is not lost.
    f.manager->SetTransferErrorConfirmCallback([&](CTransferError&) {
        // The answer is recorded first and false then says "later". The wait must find the
        // recorded answer; if starting to wait cleared it, this call would block, as nobody
        // answers again.
        f.manager->SetRetryTransfer(true);
        return false;
    });
    EXPECT_TRUE(f.manager->CallbackTransferErrorConfirm(error));
}

TEST(Confirm, TwoThreadsOnOneFileShareOneAnswer)
{
    ConfirmFixture f;
    std::atomic<int> calls{0};
    f.manager->SetTransferErrorConfirmCallback([&](CTransferError&) {
        ++calls;
        return false;  // answer comes later
    });
    std::atomic<int> trueAnswers{0};
    auto ask = [&] {
        CTransferError error = f.Error();
        trueAnswers += f.manager->CallbackTransferErrorConfirm(f.file, error) ? 1 : 0;
    };
    std::thread first(ask);
    // The file's confirm mark shows that the first thread's question is open, so the second thread
    // is started while that question still lacks an answer.
    while (!f.file->IsConfirmError())
        std::this_thread::sleep_for(1ms);
    std::thread second(ask);
    // Gives the second thread time to reach the open question; the single answer below is meant to
    // arrive while both threads wait.
    std::this_thread::sleep_for(100ms);
    f.manager->SetRetryTransfer(true);
    first.join();
    second.join();
    // One callback call has to serve two callers: calls stays at 1 while both threads count a true
    // answer.
    EXPECT_EQ(1, calls.load());
    EXPECT_EQ(2, trueAnswers.load());
}

TEST(Confirm, TerminateEndsAWaitWithFalse)
{
    ConfirmFixture f;
    TestTransferJob job(f.manager.get());
    job.SetConfirm(TestTransferJob::CONFIRM_NEVER);
    // -1 means the call has not returned yet; 0 and 1 are its false and true answers.
    std::atomic<int> answers{-1};
    std::thread waiter([&] {
        CTransferError error = f.Error();
        answers = f.manager->CallbackTransferErrorConfirm(f.file, error) ? 1 : 0;
    });
    // The question has been asked by now, and after 50 ms more the value -1 shows that the waiter
    // is still blocked.
    ASSERT_TRUE(job.WaitForConfirm(1, 5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(-1, answers.load());
    // This must come before the join, since CONFIRM_NEVER leaves the waiter with no other way out.
    f.manager->Terminate(false);
    waiter.join();
    EXPECT_EQ(0, answers.load());
    // Later confirmations that defer do not wait either.
    CTransferError error = f.Error();
    // The stop outlasts the wait it ended: this call runs on the test thread with the same silent
    // job and would hang if it waited.
    EXPECT_FALSE(f.manager->CallbackTransferErrorConfirm(error));
}

// A retry answered with a wait returns once the wait has passed, or as soon as the job
// stops (the job's answer; the stopped queue takes nothing) or fails (nothing is sent).
TEST(Confirm, ARetryWaitsOutItsWaitUntilTheJobStopsOrFails)
{
    struct Case {
        const char* end;
        bool answer;
    };
    const Case cases[] = {{"wait", true}, {"terminate", true}, {"failure", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        ConfirmFixture f;
        const bool waits = std::string(c.end) == "wait";
        std::atomic<int> calls{0};
        f.manager->SetTransferErrorConfirmCallback([&](CTransferError&) {
            // The 60000 ms wait is twice the 30 s limit checked at the end, so a session that
            // returns within the limit must have had its wait cut short.
            f.manager->SetRetryTransfer(true, boost::chrono::milliseconds(waits ? 300 : 60000));
            // Counted after the retry is recorded, so once the test thread sees the count, the
            // wait is already set and Terminate or the failure cannot come before it.
            ++calls;
            return true;
        });
        std::atomic<int> answer{-1};
        const auto start = std::chrono::steady_clock::now();
        std::thread session([&] {
            CTransferError error = f.Error();
            answer = f.manager->CallbackTransferErrorConfirm(f.file, error) ? 1 : 0;
        });
        while (calls == 0)
            std::this_thread::sleep_for(1ms);
        if (!waits) {
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(-1, answer.load());
            if (std::string(c.end) == "terminate")
                f.manager->Terminate(false);
            else
                f.manager->SetTransferError(true, f.Error());
        }
        session.join();
        EXPECT_EQ(c.answer ? 1 : 0, answer.load());
        if (waits)
            EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
        else
            EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    }
}

TEST(Confirm, FirstErrorIsKeptAndStopsTheQueuesOnce)
{
    ConfirmFixture f;
    CTransferItemPtr item(new CTransferItem());
    // Queued before the failure, so the count of 0 below shows that failing the job also empties
    // the queue.
    f.manager->GetTransferQueue()->Push(item);
    CTransferError first = f.Error();
    first.SetUrl(L"http://first");
    CTransferError second = f.Error();
    second.SetUrl(L"http://second");
    f.manager->SetTransferError(true, first);
    f.manager->SetTransferError(true, second);
    EXPECT_TRUE(f.manager->IsTransferError());
    EXPECT_EQ(L"http://first", f.manager->GetTransferError().GetUrl());
    EXPECT_EQ(0, f.manager->GetTransferQueue()->Count());
    f.manager->GetTransferQueue()->Push(item);
    EXPECT_EQ(0, f.manager->GetTransferQueue()->Count());  // pushing stopped
    // Two failures leave a single entry, not two, and that entry reports an item that was not
    // completed.
    EXPECT_EQ(1, f.manager->GetTransferCompletedQueue().Count());
    EXPECT_FALSE(f.manager->GetTransferCompletedQueue().Pop()->IsTransferCompleted());
    EXPECT_EQ(3, f.manager->GetTransferError().GetRetryCount());
}

TEST(Confirm, SkipDuplicateAndDatabaseWrappers)
{
    ConfirmFixture f;
    engine::FileInfoPtr file = f.file;
    bool first = false, second = false;
    // No callbacks are set yet, so these are the defaults: the skip wrapper answers false, the
    // duplicate wrapper true.
    EXPECT_FALSE(f.manager->CallbackTransferSkip(file));
    EXPECT_TRUE(f.manager->CallbackDuplicateFile(file, first, second));
    int dbCalls = 0;
    f.manager->SetInsertFileInfoDBCallback([&](engine::FileInfoPtr) {
        ++dbCalls;
        return true;
    });
    f.manager->SetInsertFileSlicesDBCallback([&](engine::FileInfoPtr) {
        ++dbCalls;
        return true;
    });
    f.manager->SetLoadFileInfoDBCallback([&](engine::FileInfoPtr) {
        ++dbCalls;
        return true;
    });
    f.manager->SetLoadNewFileNameCallback([&](engine::FileInfoPtr) {
        ++dbCalls;
        return true;
    });
    f.manager->SetInsertFileSliceDBCallback([&](engine::FileInfoPtr, engine::FileSlicePtr) {
        ++dbCalls;
        return true;
    });
    EXPECT_TRUE(f.manager->CallbackInsertFileInfoDB(file));
    // The manager holds this same settings object, so the switch reaches it after construction and
    // although the callbacks stay installed.
    f.settings->IsDisableDB(true);
    EXPECT_FALSE(f.manager->CallbackInsertFileInfoDB(file));
    EXPECT_FALSE(f.manager->CallbackInsertFileSlicesDB(file));
    EXPECT_FALSE(f.manager->CallbackLoadFileInfoDB(file));
    EXPECT_FALSE(f.manager->CallbackLoadNewFileName(file));
    EXPECT_FALSE(f.manager->CallbackInsertFileSliceDB(file, engine::FileSlicePtr()));
    // All five callbacks share this counter. The 1 comes from the insert before the switch; the
    // five calls after it added nothing.
    EXPECT_EQ(1, dbCalls);
}

}  // namespace
