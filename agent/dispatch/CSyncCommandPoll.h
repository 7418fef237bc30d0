// The remote-command poll of one configuration: one thread posting the device's identity
// with a fresh RSA public key to the poll URL, reading the commands encrypted to that key,
// and starting one command thread (agent/command/CExecuteCommandThread) per new command id;
// the registry of the commands running now. The poll asks again at once only when an answer
// held a command id the answer before it did not; the same commands again (run again or
// still running), an empty answer and a failure wait the configuration's syncCommandDelay.
//
// The configuration (CIotConfig) owns it and makes it at the first of its poll operations
// (RunSyncCommandThread ...); its setters wake it and CIotConfig::FreeInstance ends it.
//
// Locks: the command lock and the poll lock are never held together, and neither is taken
// while the configuration's value lock is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "agent/core/CCommandPollLink.h"
#include "agent/core/CIotConfig.h"

class CExecuteCommandThread;

class CSyncCommandPoll : public CCommandPollLink {
public:
    using CommandFactory = CIotConfig::CommandFactory;

    explicit CSyncCommandPoll(CIotConfig& config);
    ~CSyncCommandPoll() override;
    CSyncCommandPoll(const CSyncCommandPoll&) = delete;
    CSyncCommandPoll& operator=(const CSyncCommandPoll&) = delete;

    bool RunSyncCommandThread();
    // The poll loop (the poll thread's body).
    void SyncCommand();
    // One cycle: true when the answer held commands.
    bool SendSyncCommand();
    bool EraseCommand(std::wstring id);
    void TerminateSyncCommandThread();
    void JoinSyncCommandThread();
    std::vector<std::wstring> GetRunningCommandIds() const;
    void SetCommandFactory(CommandFactory factory);

    void Wake() override;
    void Terminate() override { TerminateSyncCommandThread(); }
    void Join() override { JoinSyncCommandThread(); }

private:
    // One cycle; newIds: whether the answer held a command id the previous cycle's did not.
    bool SendSyncCommand(bool& newIds);
    // The cycle's body, under the command lock: collects the answer's command ids.
    bool RunCycle(std::set<std::wstring>& answerIds);

    CIotConfig& m_config;
    std::atomic<bool> m_pollStop;
    std::mutex m_pollLock;
    std::condition_variable_any m_pollWakeUp;
    std::mutex m_pollThreadLock;  // guards m_pollThread
    std::shared_ptr<boost::thread> m_pollThread;
    mutable std::mutex m_commandLock;
    std::set<std::wstring> m_runningCommandIds;
    std::map<std::wstring, std::shared_ptr<CExecuteCommandThread>> m_runningCommands;
    std::set<std::wstring> m_lastAnswerIds;  // the previous cycle's command ids; guarded by m_commandLock
    CommandFactory m_commandFactory;         // guarded by m_commandLock
};
