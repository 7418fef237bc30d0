// Launcher of the dispatch fixture (tests/dispatchfixture): a scripted dispatch server,
// location service and address-sync server. It starts the program in the calling thread's
// network namespace on 127.0.0.2 (the agent refuses hosts naming 127.0.0.1), waits until it
// listens, replaces its script and reads its request log. Script format: the top of
// tests/dispatchfixture/DispatchFixtureMain.cpp and tests/scripted/ScriptedServer.h.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/ScriptedLog.h"

namespace testutil {

class TempDir;

class DispatchFixture {
public:
    // Throws std::runtime_error when the program does not come up.
    explicit DispatchFixture(const std::string& script = "{}", const std::string& address = "127.0.0.2");
    ~DispatchFixture();
    DispatchFixture(const DispatchFixture&) = delete;
    DispatchFixture& operator=(const DispatchFixture&) = delete;

    int Port() const { return m_port; }
    const std::string& Address() const { return m_address; }
    // "http://<address>:<port>"
    std::string BaseUrl() const;
    std::string Url(const std::string& path) const { return BaseUrl() + path; }

    // Replaces the script (JSON text); request counts restart.
    void SetScript(const std::string& json);
    std::vector<ScriptedRequest> Requests() const;
    // Requests of one path.
    std::vector<ScriptedRequest> Requests(const std::string& path) const;
    // Waits until at least count requests of path arrived; false on time-out.
    bool WaitForRequests(const std::string& path, size_t count, int timeoutMs = 60000) const;
    void ClearLog();
    pid_t Pid() const { return m_pid; }
    void Stop();

private:
    std::unique_ptr<TempDir> m_dir;
    std::string m_address;
    std::string m_log;
    std::string m_script;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace testutil
