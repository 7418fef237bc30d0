// What one call into the tray sends and what it got back (the tray supervisor's own files).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/AgentConstants.h"
#include "agent/traylink/CCorvIotTrayManager.h"

struct CCorvIotTrayManager::TrayCall {
    // When an attempt succeeds: answered (2xx); answered with the body "true"; answered,
    // body kept; answered, body parsed by the call; answered with a body that is not JSON
    // (raw bytes kept).
    enum class Rule { ANSWERED, ANSWERED_TRUE, ANSWERED_TEXT, ANSWERED_JSON, ANSWERED_DATA };

    const wchar_t* module = CORVANEST_COMMAND_HTTPS_URL;
    std::wstring action;                                        // empty: a GET without a form
    std::vector<std::pair<std::wstring, std::wstring>> fields;  // after `_action`, in order
    int attempts = 5;
    int timeout = AGENT_REQUEST_TIMEOUT;  // seconds per attempt; 0: none
    Rule rule = Rule::ANSWERED;
    bool hasDeadline = false;  // the whole call's bound
    std::chrono::steady_clock::time_point deadline;
    // The "_file" part of a streamed write (after the fields).
    bool filePart = false;
    std::shared_ptr<unsigned char[]> fileBuffer;
    int64_t fileSize = 0;
    std::wstring fileName;
};

struct CCorvIotTrayManager::TrayResult {
    bool success = false;
    std::wstring body;                      // decoded text of the successful answer
    std::shared_ptr<unsigned char[]> data;  // raw bytes (ANSWERED_DATA)
    uint64_t length = 0;
    int code = 0;      // client result of the last attempt
    int status = 0;    // status of the last answer
    int attempts = 0;  // requests made
};

// Holds the tray-call lock for one call; the wait for it is bounded.
class CCorvIotTrayManager::CallGuard {
public:
    CallGuard(CCorvIotTrayManager& manager)
        : m_lock(manager.m_trayCallLock),
          m_owns(m_lock.LockFor(std::chrono::milliseconds(manager.m_trayCallLockTimeoutMs.load())))
    {
    }
    ~CallGuard()
    {
        if (m_owns)
            m_lock.Unlock();
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    // False when the wait for the lock timed out: the call fails as with port 0.
    bool Owns() const { return m_owns; }

private:
    CallLock& m_lock;
    bool m_owns;
};
