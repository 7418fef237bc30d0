// main() of the agent's test programs: the tests run in a fresh PID namespace with its own /proc (in a private mount namespace), so that the agent's scan of
// the process list sees only the processes of this test (its agent, its stand-in tray),
// never those of tests running beside it, and so that everything a test started ends
// with it. The tests see an empty test folder in place of the installation folder
// (InstallFolderIsolation). Without root the tests run as they are (and skip what needs
// namespaces).
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/AgentNamespaces.h"

namespace {

pid_t g_child = -1;

void Forward(int signalNumber)
{
    if (g_child > 0)
        kill(g_child, signalNumber);
}

int RunTests(int argc, char** argv)
{
    testutil::InstallFolderIsolation isolation;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace

int main(int argc, char** argv)
{
    if (std::getenv("CORVANE_TEST_PID_NAMESPACE") != nullptr || geteuid() != 0 ||
        unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
        return RunTests(argc, argv);
    g_child = fork();
    if (g_child < 0)
        return RunTests(argc, argv);
    if (g_child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("CORVANE_TEST_PID_NAMESPACE", "1", 1);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            _exit(125);
        // Process 1 only reaps; the tests run beside it (the sanitizers' leak check does
        // not work in process 1).
        pid_t runner = fork();
        if (runner < 0)
            _exit(125);
        if (runner == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            _exit(RunTests(argc, argv));
        }
        int runnerStatus = 0;
        while (true) {
            int status = 0;
            pid_t ended = waitpid(-1, &status, 0);
            if (ended == runner) {
                runnerStatus = status;
                break;
            }
            if (ended < 0 && errno == ECHILD)
                break;
        }
        _exit(WIFEXITED(runnerStatus) ? WEXITSTATUS(runnerStatus) : 128 + WTERMSIG(runnerStatus));
    }
    signal(SIGTERM, Forward);
    signal(SIGINT, Forward);
    signal(SIGHUP, Forward);
    int status = 0;
    while (waitpid(g_child, &status, 0) < 0) {
        // Interrupted by a forwarded signal: wait on.
    }
    // No exit handlers here: this process cannot start threads or processes any more (its
    // namespace for children has ended), which the leak check at exit would need.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}
