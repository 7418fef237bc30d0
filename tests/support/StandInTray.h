// The stand-in tray program (tests/standintray) for agent tests, and access to the files
// it works with in the agent folder: its options (standin.json), its script
// (standin-script.json), its request log (standin.log), the record of its starts
// (standin-argv.log) and the port file "trayport". Install copies the program into an
// agent folder as corvanest.bin, where the agent finds and starts it; Launch starts it
// directly with the nine start-up values (in the calling thread's namespaces), as the agent
// would. Option and script formats: the top of tests/standintray/StandInTrayMain.cpp and
// tests/scripted/ScriptedServer.h.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/ScriptedLog.h"

namespace testutil {

class StandInTray {
public:
    static std::string BinaryPath();
    // Copies the program to <folder>/corvanest.bin, mode 0755.
    static void Install(const std::string& folder);

    // folder: the agent folder as this process sees it.
    explicit StandInTray(const std::string& folder);
    ~StandInTray();

    void SetOptions(const std::string& json);
    // Replaces the script (a new file, so the program sees the change at once).
    void SetScript(const std::string& json);

    std::vector<ScriptedRequest> Requests() const;
    std::vector<ScriptedRequest> Requests(const std::string& action) const;
    bool WaitForRequests(const std::string& action, size_t count, int timeoutMs = 60000) const;
    void ClearLog();

    // The argument vector of every start, in order, and the pids.
    std::vector<std::vector<std::string>> Starts() const;
    std::vector<pid_t> StartPids() const;
    bool WaitForStarts(size_t count, int timeoutMs = 60000) const;

    // "X-Corvane-Secret: <secret>" with the secret the last running start got (what the
    // agent that started it, or found it, sends and expects); a test acting as this tray
    // sends it.
    std::string SecretHeader() const;

    // The port in "trayport", 0 when there is none.
    int PortFromFile() const;
    bool WaitForPortFile(int timeoutMs = 60000) const;

    // Starts <folder>/corvanest.bin with argv[0] "corvanest.bin" and the nine values
    // (agentDir as the program should see it; the others as given), and this process's
    // per-start secret in its environment; as the user and group user (no other groups)
    // unless that is -1.
    pid_t Launch(const std::string& agentDir, const std::string& httpPort, const std::string& httpsPort, int user = -1);
    // Ends launched and recorded stand-ins that still run (SIGKILL), waits until they are
    // gone and reaps launched ones.
    void KillAll();

private:
    std::string m_folder;
    std::vector<pid_t> m_launched;
};

// The per-start secret in the environment of a running corvanest.bin (the stand-in or the
// real tray) of this PID namespace; empty when there is none.
std::string RunningTraySecret();
// "X-Corvane-Secret: <RunningTraySecret()>", the header of a test acting as that tray.
std::string RunningTraySecretHeader();
// The same header with this process's own secret (the agent or the tray of a library test).
std::string OwnSecretHeader();

}  // namespace testutil
