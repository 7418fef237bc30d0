// Test harness for the engine core: a small concrete manager (sessions send one
// "testSlice" request per work item to the fixture, a scheduler cuts each file into
// a few work items) and a job that registers recording callbacks on a manager.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "common/core/CTransferError.h"
#include "common/engine/CScheduleBaseThread.h"
#include "common/engine/CTransferBaseThread.h"
#include "common/engine/CTransferManagerBaseThread.h"

class CPropertyDataBase;

namespace testutil {

struct TestManagerOptions {
    int slicesPerFile = 2;
    uint64_t sliceBytes = 1000;  // bytes counted per work item
    // A worker preparing a file's first item sleeps this long while holding the file.
    int prepareDelayMs = 0;
    // Requests that find every file busy go back with RequeueIdleRequest (true) or Push.
    bool idleRequeue = true;
};

// Settings for a test job against the fixture: server-info URL set, n sessions.
std::shared_ptr<CPropertyDataBase> MakeTestSettings(const std::string& serverInfoUrl, int sessions);
// A file list of count upload records whose URL is url.
boost::shared_ptr<CFileInfoList> MakeTestFileList(int count, const std::string& url);

class CTestManager : public CTransferManagerBaseThread {
public:
    CTestManager(const std::shared_ptr<CPropertyDataBase>& settings, const boost::shared_ptr<CFileInfoList>& files,
                 const TestManagerOptions& options = TestManagerOptions());

    bool CreateScheduleThread() override;
    bool CreateTransferThread(int count) override;
    bool WaitTransferCompleted() override;
    void Entry(bool passMftStart, bool waitMftCompleted) override;

    const TestManagerOptions& Options() const { return m_options; }
    // Work items sent per file id (every attempt that got code 0).
    int SentItems(const std::string& uniqueId) const;
    // Counts one more and gives the new count.
    int CountSent(const std::string& uniqueId);
    // For tests that drive the base without Run.
    void SetSessionCount(int count) { m_transferThreadCount = count; }
    int* SessionCountPtr() { return &m_transferThreadCount; }
    // End state reported by Entry: "completed", "cancel", "pause", "error".
    std::string EndState() const;

private:
    void EndTransfer(bool waitMftCompleted);

    TestManagerOptions m_options;
    mutable std::mutex m_sentMutex;
    std::map<std::string, int> m_sent;
    mutable std::mutex m_endMutex;
    std::string m_endState;
};

// Records every callback of a manager; answers confirmations as configured.
class TestTransferJob {
public:
    enum ConfirmMode {
        CONFIRM_RETRY,   // SetRetryTransfer(true)
        CONFIRM_FAIL,    // SetRetryTransfer(false)
        CONFIRM_SKIP,    // error marked skip, SetRetryTransfer(true)
        CONFIRM_CANCEL,  // error marked cancel, SetRetryTransfer(true)
        CONFIRM_NEVER,   // defers and never answers
    };

    explicit TestTransferJob(CTransferManagerBaseThread* manager);
    // Joins the threads that answered deferred confirmations.
    ~TestTransferJob();

    // How confirmations are answered; deferMs > 0 answers later from another thread
    // (the callback returns false), 0 answers at once (it returns true).
    void SetConfirm(ConfirmMode mode, int deferMs = 0);
    void SetStartAnswer(bool answer) { m_startAnswer = answer; }

    // Waits until one of the four end callbacks ran; false on time-out.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // Waits until at least n status callbacks arrived; false on time-out.
    bool WaitForStatus(int n, std::chrono::milliseconds timeout);
    // Waits until at least n confirmations were asked; false on time-out.
    bool WaitForConfirm(int n, std::chrono::milliseconds timeout);

    std::vector<std::string> Events() const;  // "start", "completed", "cancel", "pause", "error", "waitMft", ...
    int Count(const std::string& event) const;
    std::vector<std::chrono::steady_clock::time_point> StatusTimes() const;
    std::vector<CTransferError> Confirmations() const;
    int FilesCompleted() const;

private:
    void Record(const std::string& event);

    CTransferManagerBaseThread* m_manager;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<std::chrono::steady_clock::time_point> m_statusTimes;
    std::vector<CTransferError> m_confirmations;
    int m_filesCompleted = 0;
    ConfirmMode m_mode = CONFIRM_FAIL;
    int m_deferMs = 0;
    bool m_startAnswer = true;
    std::vector<std::thread> m_answerThreads;
};

}  // namespace testutil
