// Launcher for the loopback transfer-server fixture (tests/fixture): starts
// the program on free ports of 127.0.0.1 with a private storage folder, waits
// until it listens, replaces its script and reads its request log.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

class TempDir;

// One line of the fixture's request log.
struct FixtureRequest {
    long long seq = 0;     // 1-based order of arrival (admin requests excluded)
    long long timeUs = 0;  // when it was logged: std::chrono::steady_clock, microseconds
    std::string method;    // "GET", "POST", "PUT"
    std::string path;      // decoded path
    std::string query;     // raw query text, without "?"
    std::string action;    // `_action` field, `_Action` query, "download", "getPreSignedUrl" or "put"
    int actionCount = 0;   // this request is the n-th of its action since the last script change
    std::map<std::string, std::string> fields;     // form fields (decrypted when they came encrypted)
    std::vector<std::string> fieldOrder;           // field names in the order sent
    std::map<std::string, std::string> rawFields;  // as received, only when encrypted
    bool encrypted = false;                        // the fields came AES-encrypted
    std::map<std::string, std::string> headers;    // request headers, names in lower case
    std::string fileName;                          // file name of the `_file` part
    long long fileLength = -1;                     // bytes of the `_file` part received; -1 without one
    long long bodyLength = 0;                      // request body bytes received
    int status = 0;                                // HTTP status answered (0 when the connection was dropped)
    std::string remoteAddr;
    std::string answer;  // answer body before encryption (protocol answers only)

    bool HasField(const std::string& name) const { return fields.count(name) != 0; }
    std::string Field(const std::string& name) const;
    std::string Header(const std::string& lowerName) const;
    // file_code of the answer; empty when it has none.
    std::string FileCode() const;
};

// The requests that name the file (their `_orig_filename` field or `_file` part), a line each:
// "#seq action transferId start+length status code", for a failure message.
std::string DescribeRequestsOf(const std::vector<FixtureRequest>& requests, const std::string& fileName);

// The bytes that the "Range: bytes=S-E" headers of requests ask for in all. A request
// without such a header, or one whose range starts at an offset in done (a slice that
// was not to be fetched again), fails the test.
unsigned long long RangeBytesAsked(const std::vector<FixtureRequest>& requests,
                                   const std::set<unsigned long long>& done = {});

// How many of the requests came less than gapUs after the one before them.
size_t RequestsSoonerThan(const std::vector<FixtureRequest>& requests, long long gapUs);

struct FixtureOptions {
    bool https = false;              // also listen with TLS (test certificates are generated)
    std::string keyHex;              // 64 hex digits: AES-256 key for encrypted metadata
    std::string ivHex;               // 32 hex digits: its IV
    std::string script;              // initial script (JSON text); empty for none
    int threads = 64;                // server worker threads
    std::string host = "127.0.0.1";  // loopback address listened on (another one in a namespace)
};

class FixtureServer {
public:
    explicit FixtureServer(const FixtureOptions& options = FixtureOptions());
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int Port() const { return m_port; }
    int HttpsPort() const { return m_httpsPort; }    // 0 without https
    std::string BaseUrl() const;                     // "http://<host>:<port>"
    std::string HttpsBaseUrl() const;                // "https://<host>:<port>"
    std::string Url(const std::string& path) const;  // BaseUrl() + path
    const std::string& StorageDir() const { return m_storage; }
    std::string StoragePath(const std::string& relative) const;
    std::string CaCertPath() const;  // trust anchor for https clients
    const std::string& LogPath() const { return m_log; }
    pid_t Pid() const { return m_pid; }

    // Replaces the running script (JSON text, format in tests/fixture/FixtureMain.cpp)
    // and resets the per-action request counts. Throws std::runtime_error when the
    // fixture rejects it.
    void SetScript(const std::string& json);
    // Every logged request, in order; only those of one action.
    std::vector<FixtureRequest> Requests() const;
    std::vector<FixtureRequest> Requests(const std::string& action) const;
    // Empties the request log.
    void ClearLog();
    // Connections that carried a protocol request (not the admin ones) since the start.
    long long ConnectionCount() const;
    // Stops the fixture (also done by the destructor).
    void Stop();

private:
    std::unique_ptr<TempDir> m_dir;
    std::string m_storage;
    std::string m_log;
    std::string m_portFile;
    std::string m_scriptFile;
    std::string m_caCert;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_httpsPort = 0;
    std::string m_host;
};

}  // namespace testutil
