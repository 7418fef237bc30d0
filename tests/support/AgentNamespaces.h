// Namespaces for tests that run the agent (or agent code) as it runs installed:
//
//  - NetNamespace: a fresh named network namespace with lo up and one Ethernet interface
//    with a known MAC and IPv4 address (a dummy interface, or a veth pair where the kernel
//    has no dummy type), so the agent's ports (38080 and the alternates) are free, and its
//    address and MAC lookups give known values. Processes started from a thread that has
//    entered it (Enter) live in it; the destructor kills what still runs there and deletes
//    it.
//  - BindInstallFolder: a private mount namespace for the calling process in which a
//    test folder is bound onto /opt/corvane-agent (the fixed installation folder), so the
//    real one is never touched and tests run in parallel. When /opt/corvane-agent does not
//    exist, a tmpfs is mounted on /opt first (other folders of /opt are then hidden there).
//
//  - InstallFolderIsolation: what the main() of every test program does first: a private
//    mount namespace for the whole program with an empty test folder bound onto
//    /opt/corvane-agent, so that code which reads or writes the installation (the agent's
//    configuration, the log folder it names) never reaches an installed agent's files.
//
// Both need root, ip(8) and unshare(2); NamespacesAvailable() tells whether tests can use
// them (skip otherwise).
#pragma once

#include <string>

namespace testutil {

bool NamespacesAvailable();

class NetNamespace {
public:
    static constexpr const char* kInterface = "corv0";
    static constexpr const char* kAddress = "10.77.0.2";  // on kInterface, /24
    static constexpr const char* kMac = "02:C0:4A:00:00:01";

    // Throws std::runtime_error when the namespace cannot be made.
    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& Name() const { return m_name; }
    // Moves the calling thread into the namespace; threads and processes it starts later
    // are in it too. Throws on failure.
    void Enter();
    // Moves the calling thread back to the namespace it was in before Enter.
    void Leave();
    // File descriptor of the namespace (for setns in a child).
    int Fd() const { return m_fd; }
    // "ip netns exec <name> " for shell commands.
    std::string ExecPrefix() const;
    // Adds another IPv4 address (CIDR text) to kInterface.
    void AddAddress(const std::string& cidr);

private:
    std::string m_name;
    int m_fd = -1;
    int m_previous = -1;
};

// Private mount namespace of the calling process with folder bound onto
// /opt/corvane-agent. Call it from the main thread before other threads start. Throws on
// failure.
void BindInstallFolder(const std::string& folder);

// The same for a forked child before it execs; returns false on failure. Uses only system
// calls (safe after fork in a threaded parent); folder must stay valid.
bool BindInstallFolderInChild(const char* folder);

// Binds a fresh empty folder onto /opt/corvane-agent in a private mount namespace of the
// calling process (before any thread starts); the destructor removes the folder. Without
// root nothing is done (such a run cannot write the installation either).
class InstallFolderIsolation {
public:
    InstallFolderIsolation();
    ~InstallFolderIsolation();
    InstallFolderIsolation(const InstallFolderIsolation&) = delete;
    InstallFolderIsolation& operator=(const InstallFolderIsolation&) = delete;

private:
    std::string m_folder;
};

}  // namespace testutil
