#include "tests/support/NginxServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/TestUtil.h"

extern char** environ;

namespace testutil {

namespace {

// A port of 127.0.0.1 that was free a moment ago (bound to port 0, then released).
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("bind to a free port failed");
    }
    const int port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool PortAnswers(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

std::string Config(const std::string& dir, const NginxOptions& options, int port, const std::string& accessLog,
                   const std::string& errorLog)
{
    std::ostringstream c;
    c << "daemon off;\n"
      << "master_process off;\n"
      << "worker_processes 1;\n";
    // The user directive only means something to a process started as root.
    if (geteuid() == 0)
        c << "user root;\n";
    c << "pid " << dir << "/nginx.pid;\n"
      << "error_log " << errorLog << " info;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n"
      << "  log_format lines \"$request_method\\t$request_uri\\t$status\\t$body_bytes_sent\\t$http_range\";\n"
      << "  access_log " << accessLog << " lines;\n"
      << "  client_body_temp_path " << dir << "/tmp/body;\n"
      << "  proxy_temp_path " << dir << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n"
      << "  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
      << "  default_type application/octet-stream;\n"
      << "  sendfile on;\n"
      << "  keepalive_timeout 30;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port;
    if (options.sendBuffer > 0)
        c << " sndbuf=" << options.sendBuffer;
    c << ";\n"
      << "    server_name localhost;\n"
      << "    root " << options.root << ";\n";
    if (options.limitRate > 0)
        c << "    limit_rate " << options.limitRate << ";\n";
    c << "    location / { }\n";
    if (!options.extraLocations.empty())
        c << options.extraLocations << "\n";
    c << "  }\n"
      << "}\n";
    return c.str();
}

}  // namespace

bool NginxServer::Available() { return access(BinaryPath(), X_OK) == 0; }

NginxServer::NginxServer(const NginxOptions& options) : m_dir(new TempDir())
{
    if (options.root.empty())
        throw std::runtime_error("nginx: no root folder");
    m_conf = m_dir->file("nginx.conf");
    m_accessLog = m_dir->file("access.log");
    m_errorLog = m_dir->file("error.log");
    mkdir(m_dir->file("tmp").c_str(), 0700);
    std::string failure;
    // The free port may be taken between the probe and nginx's bind: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (StartOnce(options, failure))
            return;
        if (failure.find("Address already in use") == std::string::npos)
            break;
    }
    throw std::runtime_error("nginx did not start: " + failure);
}

NginxServer::~NginxServer() { Stop(); }

bool NginxServer::StartOnce(const NginxOptions& options, std::string& failure)
{
    m_port = FreePort();
    WriteFile(m_conf, Config(m_dir->path(), options, m_port, m_accessLog, m_errorLog));
    WriteFile(m_errorLog, "");
    WriteFile(m_accessLog, "");

    const std::string prefix = m_dir->path() + "/";
    const std::string output = m_dir->file("stderr.log");
    std::vector<std::string> args = {BinaryPath(), "-p", prefix, "-c", m_conf, "-e", m_errorLog};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    // The parent's pid, so the child can tell whether it died before the prctl.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        failure = std::string("fork: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec. nginx ends with the test process,
        // also when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(BinaryPath(), argv.data(), environ);
        _exit(127);
    }
    m_pid = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            failure = ErrorLog() + ReadFile(output);
            return false;
        }
        if (PortAnswers(m_port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    failure = "time-out waiting for port " + std::to_string(m_port) + ": " + ErrorLog();
    Stop();
    return false;
}

std::string NginxServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::string NginxServer::Url(const std::string& path) const { return BaseUrl() + path; }

std::string NginxServer::ErrorLog() const { return ReadFile(m_errorLog); }

std::vector<NginxRequest> NginxServer::Requests() const
{
    std::vector<NginxRequest> out;
    std::istringstream in(ReadFile(m_accessLog));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        if (f.size() < 5)
            continue;
        NginxRequest r;
        r.method = f[0];
        r.uri = f[1];
        r.status = std::atoi(f[2].c_str());
        r.bodyBytes = std::atoll(f[3].c_str());
        r.range = f[4] == "-" ? std::string() : f[4];
        out.push_back(r);
    }
    return out;
}

long long NginxServer::BytesServed() const
{
    long long total = 0;
    for (const NginxRequest& r : Requests())
        total += r.bodyBytes;
    return total;
}

void NginxServer::ClearLog()
{
    // nginx appends through its own descriptor, so truncating in place is enough.
    if (truncate(m_accessLog.c_str(), 0) != 0)
        throw std::runtime_error("cannot truncate the nginx access log");
}

void NginxServer::Stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || (r < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

}  // namespace testutil
