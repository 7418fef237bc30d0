// The runner of one command polled from the dispatch server: its own copy of the command's
// JSON, one thread (64 KiB stack) that carries the command out and, as its very last step
// on every path, calls the erase callback with the command's "uuid".
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>

#include "common/core/CorvJson.h"

class CExecuteCommandThread {
public:
    using EraseCommandCallback = std::function<bool(std::wstring)>;

    explicit CExecuteCommandThread(const WValue& command);
    // Detaches the thread when it still runs (the erase callback may drop the last owner
    // while the thread is inside it).
    virtual ~CExecuteCommandThread();
    CExecuteCommandThread(const CExecuteCommandThread&) = delete;
    CExecuteCommandThread& operator=(const CExecuteCommandThread&) = delete;

    void SetEraseCommandCallback(EraseCommandCallback callback);
    // Starts the thread unless it was started; throws boost::thread_resource_error when
    // the system refuses it.
    virtual void Run();
    // Waits for the thread when it can be joined (never from the thread itself).
    void join();

    // The command's "uuid" as text.
    std::wstring GetCommandId() const;
    const WDocument& GetCommand() const { return m_command; }

protected:
    // Carries the command out on the runner's thread.
    virtual void Execute();

private:
    void Body();

    WDocument m_command;
    EraseCommandCallback m_eraseCallback;
    std::mutex m_threadLock;
    boost::thread m_thread;
    bool m_started;
};
