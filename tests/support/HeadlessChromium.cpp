#include "tests/support/HeadlessChromium.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/TestUtil.h"

namespace testutil {

bool HeadlessChromium::Available() { return access(BinaryPath(), X_OK) == 0; }

HeadlessChromium::HeadlessChromium(const std::string& url, const std::string& trustedCertificate,
                                   const std::vector<std::string>& extraArgs)
    : m_dir(new TempDir())
{
    if (!trustedCertificate.empty()) {
        const std::string db = "sql:" + m_dir->file(".pki/nssdb");
        if (Shell("mkdir -p " + m_dir->file(".pki/nssdb") + " && certutil -d " + db +
                  " -N --empty-password && certutil -d " + db + " -A -t 'P,,' -n corvane-test -i " +
                  trustedCertificate + " >/dev/null 2>&1") != 0)
            throw std::runtime_error("certutil could not make the NSS database");
    }
    std::vector<std::string> args = {BinaryPath(),
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-dev-shm-usage",
                                     "--user-data-dir=" + m_dir->file("profile")};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    args.push_back(url);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string log = m_dir->file("chromium.log");
    pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        setenv("HOME", m_dir->path().c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(m_pid, m_pid);
}

HeadlessChromium::~HeadlessChromium() { Stop(); }

std::string HeadlessChromium::Log() const { return ReadFile(m_dir->file("chromium.log")); }

void HeadlessChromium::Stop()
{
    if (m_pid <= 0)
        return;
    kill(-m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-m_pid, SIGKILL);
    m_pid = -1;
}

}  // namespace testutil
