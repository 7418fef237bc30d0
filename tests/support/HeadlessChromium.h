// Runs Debian's chromium headless on one URL, as a child process in the calling thread's
// network namespace, with a fresh profile folder and the flags that keep it from reaching
// out on its own. The page itself reports what it found (for example by a POST to the
// server that served it). The destructor ends chromium and all of its processes. Certificate
// errors are never ignored: a certificate chromium is to trust is added to its NSS database.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

class TempDir;

class HeadlessChromium {
public:
    static const char* BinaryPath() { return "/usr/bin/chromium"; }
    static bool Available();

    // trustedCertificate: a PEM server certificate that chromium trusts, through an NSS
    // database in its private HOME (made with certutil); empty for none. extraArgs: further
    // command-line flags (for example a trusted key's SPKI hash).
    explicit HeadlessChromium(const std::string& url, const std::string& trustedCertificate = std::string(),
                              const std::vector<std::string>& extraArgs = {});
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    pid_t Pid() const { return m_pid; }
    // chromium's own standard error (for failure messages).
    std::string Log() const;
    void Stop();

private:
    std::unique_ptr<TempDir> m_dir;
    pid_t m_pid = -1;
};

}  // namespace testutil
