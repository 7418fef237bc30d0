/*
 * Builds the network and mount isolation that lets tests use the agent's fixed ports and fixed
 * folder. NetNamespace drives ip(8) through the shell to make a named namespace, then holds a
 * descriptor of it, which Enter and forked children pass to setns. The folder binding has one
 * worker, BindInstallFolderInChild, which BindInstallFolder and InstallFolderIsolation also call
 * in the test process itself. Both kinds of namespace belong to a thread, so what is started
 * afterwards from that thread inherits them.
 */
#include "tests/support/AgentNamespaces.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "tests/support/TestUtil.h"

namespace testutil {

namespace {

std::atomic<int> g_counter{0};

const char* kInstallPath = "/opt/corvane-agent";

}  // namespace

bool NamespacesAvailable()
{
    return geteuid() == 0 && (access("/usr/sbin/ip", X_OK) == 0 || access("/sbin/ip", X_OK) == 0);
}

// An exception here means the destructor will not run, so each failure after "ip netns add"
// deletes the namespace itself before throwing. A name looks like "corvt-4321-1-0badcafe": process
// id, counter, random part.
NetNamespace::NetNamespace()
{
    // Process ids repeat across PID namespaces: a random part keeps names apart.
    std::random_device random;
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "%08x", static_cast<unsigned>(random()));
    m_name = "corvt-" + std::to_string(getpid()) + "-" + std::to_string(++g_counter) + "-" + suffix;
    const std::string ip = "ip -n " + m_name + " ";
    if (Shell("ip netns add " + m_name + " 2>/dev/null") != 0)
        throw std::runtime_error("cannot add the network namespace " + m_name);
    std::string setup = "set -e; " + ip + "link set lo up; ";
    // The dummy attempt stands in an "if" condition, so its failure does not trip "set -e" but
    // selects the veth pair. The peer, "corv0p", is brought up too because a veth end has carrier
    // only while its peer is up.
    setup += "if ! " + ip + "link add " + kInterface + " address " + kMac + " type dummy 2>/dev/null; then " + ip +
             "link add " + kInterface + " address " + kMac + " type veth peer name " + kInterface + "p; " + ip +
             "link set " + kInterface + "p up; fi; ";
    setup += ip + "addr add " + kAddress + "/24 dev " + kInterface + "; " + ip + "link set " + kInterface + " up; ";
    // Ports the kernel picks (servers on port 0, clients) stay above the agent's own
    // (38080, 38443, 36039, ...): a fixture or connection holding one would keep the agent
    // from starting.
    setup += "ip netns exec " + m_name + " sh -c 'echo 40000 60999 > /proc/sys/net/ipv4/ip_local_port_range'";
    if (Shell(setup) != 0) {
        Shell("ip netns del " + m_name + " 2>/dev/null");
        throw std::runtime_error("cannot set up the network namespace " + m_name);
    }
    m_fd = open(("/var/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        Shell("ip netns del " + m_name + " 2>/dev/null");
        throw std::runtime_error("cannot open the network namespace " + m_name);
    }
}

// Leaves first, so that this thread and the shell commands below are not in the namespace being
// deleted. The open descriptor would keep the namespace alive after its name is gone, hence the
// close.
NetNamespace::~NetNamespace()
{
    Leave();
    // Whatever a failed test left running there.
    std::istringstream pids(ShellOutput("ip netns pids " + m_name + " 2>/dev/null"));
    int pid;
    while (pids >> pid) {
        if (pid > 1 && pid != getpid())
            kill(pid, SIGKILL);
    }
    if (m_fd >= 0)
        close(m_fd);
    Shell("ip netns del " + m_name + " 2>/dev/null");
}

void NetNamespace::Enter()
{
    // Saved on the first call only: a second Enter without Leave would otherwise record the test
    // namespace as the one to return to.
    if (m_previous < 0)
        m_previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (setns(m_fd, CLONE_NEWNET) != 0)
        throw std::runtime_error("setns into " + m_name + " failed");
}

void NetNamespace::Leave()
{
    // Without an Enter there is nothing to restore, which lets the destructor call this
    // unconditionally.
    if (m_previous < 0)
        return;
    setns(m_previous, CLONE_NEWNET);
    close(m_previous);
    m_previous = -1;
}

std::string NetNamespace::ExecPrefix() const { return "ip netns exec " + m_name + " "; }

void NetNamespace::AddAddress(const std::string& cidr)
{
    if (Shell("ip -n " + m_name + " addr add " + cidr + " dev " + kInterface) != 0)
        throw std::runtime_error("cannot add the address " + cidr);
}

bool BindInstallFolderInChild(const char* folder)
{
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    // Where "/" is a shared mount, the new namespace would still pass its mounts on to the host;
    // private propagation has to be set before anything is mounted.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // A folder bound there earlier by this process (an earlier test) may be gone.
    while (umount2(kInstallPath, MNT_DETACH) == 0) {
    }
    struct stat status;
    // Checked after the unmounting, which can change what the path shows. A tmpfs mounted by an
    // earlier call is inherited with its folder, so it is not mounted twice.
    if (stat(kInstallPath, &status) != 0) {
        if (mount("tmpfs", "/opt", "tmpfs", 0, "mode=755") != 0)
            return false;
        if (mkdir(kInstallPath, 0755) != 0 && errno != EEXIST)
            return false;
    }
    return mount(folder, kInstallPath, nullptr, MS_BIND, nullptr) == 0;
}

void BindInstallFolder(const std::string& folder)
{
    // A process that made its namespace once (several tests in one run) binds again on top.
    static bool privateAlready = false;
    bool ok;
    // The second and later calls replace the previous bind, and the folder to bind onto exists
    // since the first. A failed first call leaves the flag false, so the next one goes through all
    // the steps again.
    if (privateAlready) {
        umount2(kInstallPath, MNT_DETACH);
        ok = mount(folder.c_str(), kInstallPath, nullptr, MS_BIND, nullptr) == 0;
    } else {
        ok = BindInstallFolderInChild(folder.c_str());
        privateAlready = ok;
    }
    if (!ok)
        throw std::runtime_error("cannot bind " + folder + " onto /opt/corvane-agent: " + std::strerror(errno));
}

InstallFolderIsolation::InstallFolderIsolation()
{
    if (geteuid() != 0)
        return;
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/corvane-test-install-XXXXXX";
    if (!mkdtemp(&folder[0]))
        throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
    m_folder = folder;
    if (!BindInstallFolderInChild(m_folder.c_str()))
        throw std::runtime_error("cannot bind " + m_folder + " onto /opt/corvane-agent: " + std::strerror(errno));
}

InstallFolderIsolation::~InstallFolderIsolation()
{
    // Empty when the constructor did nothing for lack of root.
    if (m_folder.empty())
        return;
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_folder, ignored);
}

}  // namespace testutil
