// Runs the system nginx (/usr/sbin/nginx) as a child process on a free port of
// 127.0.0.1, serving one folder with its static module (Range support included),
// with its config, pid file, logs and temp folders in a private temp dir.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

class TempDir;

struct NginxOptions {
    std::string root;            // folder served at "/" (required)
    long long limitRate = 0;     // bytes per second per connection; 0 for none
    int sendBuffer = 0;          // socket send buffer in bytes (limitRate then holds within
                                 // one small answer as well); 0 for the system's
    std::string extraLocations;  // raw config text placed inside the server block
};

// One line of the access log.
struct NginxRequest {
    std::string method;
    std::string uri;  // path with query, as requested
    int status = 0;
    long long bodyBytes = 0;  // body bytes sent
    std::string range;        // the Range header, empty without one
};

class NginxServer {
public:
    static const char* BinaryPath() { return "/usr/sbin/nginx"; }
    // True when the nginx binary is installed and executable.
    static bool Available();

    // Starts nginx and waits until its port answers; throws std::runtime_error
    // with the error log when it does not come up.
    explicit NginxServer(const NginxOptions& options);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int Port() const { return m_port; }
    std::string BaseUrl() const;                     // "http://127.0.0.1:<port>"
    std::string Url(const std::string& path) const;  // BaseUrl() + path
    pid_t Pid() const { return m_pid; }
    const std::string& ConfigPath() const { return m_conf; }
    std::string ErrorLog() const;  // text of the error log

    // Requests logged so far, in order (nginx writes a line when a request ends).
    std::vector<NginxRequest> Requests() const;
    // Sum of bodyBytes over the logged requests.
    long long BytesServed() const;
    // Empties the access log.
    void ClearLog();

    // Stops nginx (SIGTERM, then SIGKILL after a grace time) and reaps it; also
    // done by the destructor.
    void Stop();

private:
    bool StartOnce(const NginxOptions& options, std::string& failure);

    std::unique_ptr<TempDir> m_dir;
    std::string m_conf;
    std::string m_accessLog;
    std::string m_errorLog;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace testutil
