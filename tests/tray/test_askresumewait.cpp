// A tray job's ask-resume wait: answers before the wait, two questions at once, stop and time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tray/shell/TrayAskResume.h"
#include "tray/shell/TrayRecords.h"

namespace {

struct Waiter {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable_any> condition = std::make_shared<std::condition_variable_any>();
};

TEST(AskResumeWait, AnswersReachTheirWaiters)
{
    // Answered on the posting thread, before the wait began.
    Waiter early;
    TrayAskResumeQuestion question;
    question.transferId = L"T1";
    const std::wstring first = AskTrayResume(
        [](CTrayAskResumeDialogInfo* record) {
            std::unique_ptr<CTrayAskResumeDialogInfo> owned(record);
            owned->Answer(L"{\"isCheckAll\":false,\"type\":101}");
        },
        question, early.mutex, early.condition, nullptr, std::chrono::seconds(5));
    EXPECT_EQ(first, L"{\"isCheckAll\":false,\"type\":101}");

    // Two questions at once, answered in the other order by another thread.
    std::vector<std::unique_ptr<CTrayAskResumeDialogInfo>> pending;
    std::mutex pendingLock;
    auto post = [&](CTrayAskResumeDialogInfo* record) {
        std::lock_guard<std::mutex> guard(pendingLock);
        pending.emplace_back(record);
    };
    std::wstring answers[2];
    Waiter waiters[2];
    std::thread jobs[2];
    for (int i = 0; i < 2; ++i) {
        jobs[i] = std::thread([&, i]() {
            TrayAskResumeQuestion q;
            q.transferId = i == 0 ? L"A" : L"B";
            answers[i] =
                AskTrayResume(post, q, waiters[i].mutex, waiters[i].condition, nullptr, std::chrono::seconds(10));
        });
    }
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> guard(pendingLock);
            if (pending.size() == 2)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        ASSERT_EQ(pending.size(), 2u);
        for (auto it = pending.rbegin(); it != pending.rend(); ++it)
            (*it)->Answer((*it)->GetTransferId() == L"A" ? L"{\"type\":105}" : L"{\"type\":104}");
        pending.clear();  // the handler releases the records; the waiters keep their answers
    }
    for (std::thread& job : jobs)
        job.join();
    EXPECT_EQ(answers[0], L"{\"type\":105}");
    EXPECT_EQ(answers[1], L"{\"type\":104}");
}

TEST(AskResumeWait, StopAndTimeOutCountAsCancel)
{
    Waiter waiter;
    std::atomic<bool> stop{false};
    std::unique_ptr<CTrayAskResumeDialogInfo> kept;
    std::thread terminator([&]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> guard(*waiter.mutex);
        stop = true;
        waiter.condition->notify_all();
    });
    const auto started = std::chrono::steady_clock::now();
    const std::wstring stopped =
        AskTrayResume([&](CTrayAskResumeDialogInfo* record) { kept.reset(record); }, TrayAskResumeQuestion(),
                      waiter.mutex, waiter.condition, [&]() { return stop.load(); }, std::chrono::minutes(30));
    terminator.join();
    EXPECT_EQ(stopped, ASK_RESUME_CANCEL_ANSWER);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
    // The dialog answering after the wait ended harms nothing.
    kept->Answer(L"{\"type\":101}");
    kept.reset();
    const std::wstring late =
        AskTrayResume([&](CTrayAskResumeDialogInfo* record) { kept.reset(record); }, TrayAskResumeQuestion(),
                      waiter.mutex, waiter.condition, nullptr, std::chrono::milliseconds(100));
    EXPECT_EQ(late, ASK_RESUME_CANCEL_ANSWER);
}

}  // namespace
