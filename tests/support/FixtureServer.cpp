/*
 * Runs the fixture HTTP server as a child process and lets tests steer it and read what it was
 * asked. The constructor writes the script into a temporary folder, forks and execs the server,
 * and waits for the port file that tells where it listens. After that, control goes through small
 * loopback requests, while the record of requests comes back through the log file, parsed afresh
 * at each Requests call. The free functions check or describe such a list. m_pid tells whether
 * there is a child to stop, and Stop can be called more than once.
 */
#include "tests/support/FixtureServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "common/core/Sanitizers.h"
#include "tests/support/TestCerts.h"
#include "tests/support/TestUtil.h"

#ifndef FIXTURE_SERVER_PATH
// execve does not search PATH, so this bare name is looked up in the current directory only.
#define FIXTURE_SERVER_PATH "fixture_server"
#endif

namespace testutil {

namespace {

// A missing member and one of another type both give an empty string. The length is passed along
// so that a zero byte inside the value does not cut it short. The value must be an object, which
// the callers test first.
std::string Text(const rapidjson::Value& obj, const char* name)
{
    if (!obj.HasMember(name) || !obj[name].IsString())
        return std::string();
    return std::string(obj[name].GetString(), obj[name].GetStringLength());
}

// Gives 0 for a missing member, a fraction or a value beyond 64 signed bits, so a port absent from
// the port file becomes 0.
long long Number(const rapidjson::Value& obj, const char* name)
{
    if (!obj.HasMember(name) || !obj[name].IsInt64())
        return 0;
    return obj[name].GetInt64();
}

// Members that are not strings are left out, and of two members with the same name the later one
// stays.
std::map<std::string, std::string> Map(const rapidjson::Value& obj, const char* name)
{
    std::map<std::string, std::string> out;
    if (!obj.HasMember(name) || !obj[name].IsObject())
        return out;
    for (const auto& m : obj[name].GetObject())
        if (m.value.IsString())
            out[std::string(m.name.GetString(), m.name.GetStringLength())] =
                std::string(m.value.GetString(), m.value.GetStringLength());
    return out;
}

// One blocking HTTP/1.1 request to a loopback address; returns the status (0 on failure).
int LoopbackRequest(const std::string& host, int port, const std::string& method, const std::string& path,
                    const std::string& body, std::string& answer)
{
    // Close-on-exec keeps this socket from staying open in a fixture process that another thread
    // starts in the meantime.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Takes a numeric IPv4 address only: a name such as "localhost" ends here with 0.
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        close(fd);
        return 0;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return 0;
    }
    // The answer is read until the server closes the connection, so the request asks for that
    // close instead of relying on the answer's length.
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: " + host +
                      "\r\nConnection: close\r\n"
                      "Content-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    size_t off = 0;
    while (off < req.size()) {
        // send may take only part of the data, so the loop goes on from off. MSG_NOSIGNAL turns a
        // connection closed by the server into an error here instead of a SIGPIPE that would end
        // the test program.
        ssize_t n = send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return 0;
        }
        off += static_cast<size_t>(n);
    }
    std::string resp;
    char buf[4096];
    ssize_t n;
    // An interrupted call enters the loop with n at -1, appends nothing and reads again. A close
    // or another error ends it.
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            resp.append(buf, static_cast<size_t>(n));
    close(fd);
    size_t sp = resp.find(' ');
    size_t hdrEnd = resp.find("\r\n\r\n");
    // Without a complete header block the result is 0 and the caller's answer stays untouched.
    if (sp == std::string::npos || hdrEnd == std::string::npos)
        return 0;
    answer = resp.substr(hdrEnd + 4);
    // For "HTTP/1.1 200 OK" the first space is at 8, so atoi starts at 9, stops at the next space
    // and gives 200.
    return std::atoi(resp.c_str() + sp + 1);
}

}  // namespace

// A field that was not sent and one sent empty look the same here; look in fields to tell them
// apart.
std::string FixtureRequest::Field(const std::string& name) const
{
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

std::string FixtureRequest::Header(const std::string& lowerName) const
{
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

// Compares each request with the one before it in the order given. With times 0, 1000000 and
// 1900000 and a gap of 1000000 the result is 1, as a gap of exactly gapUs is long enough. A list
// of fewer than two requests gives 0.
size_t RequestsSoonerThan(const std::vector<FixtureRequest>& requests, long long gapUs)
{
    size_t sooner = 0;
    for (size_t i = 1; i < requests.size(); ++i)
        if (requests[i].timeUs - requests[i - 1].timeUs < gapUs)
            ++sooner;
    return sooner;
}

// Takes the first such element of the answer, or an empty string when either tag is missing. In
// "<file_code>200</file_code>" the opening tag is 11 characters long and the closing one is found
// at 14, which leaves the 3 characters from 11 on.
std::string FixtureRequest::FileCode() const
{
    static const std::string open = "<file_code>", close = "</file_code>";
    const std::size_t start = answer.find(open);
    if (start == std::string::npos)
        return std::string();
    const std::size_t end = answer.find(close, start + open.size());
    return end == std::string::npos ? std::string() : answer.substr(start + open.size(), end - start - open.size());
}

std::string DescribeRequestsOf(const std::vector<FixtureRequest>& requests, const std::string& fileName)
{
    std::string text;
    // A request matches by its form field or by the name of its file part, so requests that carry
    // only one of the two are listed as well.
    for (const FixtureRequest& request : requests)
        if (request.Field("_orig_filename") == fileName || request.fileName == fileName)
            text += "\n#" + std::to_string(request.seq) + " " + request.action + " " + request.Field("_transferId") +
                    " " + request.Field("_start_offset") + "+" + std::to_string(request.fileLength) + " " +
                    std::to_string(request.status) + " code " + request.FileCode();
    return text;
}

unsigned long long RangeBytesAsked(const std::vector<FixtureRequest>& requests,
                                   const std::set<unsigned long long>& done)
{
    unsigned long long bytes = 0;
    for (const FixtureRequest& request : requests) {
        const std::string range = request.Header("range");
        unsigned long long start = 0, end = 0;
        int used = 0;
        // %n stores how many characters were read and does not count in sscanf's result, hence the
        // 2. Comparing it with the whole length turns down trailing text such as a second range in
        // "bytes=0-99,200-299". An open range like "bytes=100-" fails for want of an end.
        if (std::sscanf(range.c_str(), "bytes=%llu-%llu%n", &start, &end, &used) != 2 ||
            used != static_cast<int>(range.size()) || end < start) {
            ADD_FAILURE() << "no byte range asked: \"" << range << "\"";
            continue;
        }
        // done holds the starts of finished slices. A repeated one fails the test, but its bytes
        // still go into the sum.
        EXPECT_EQ(done.count(start), 0u) << "slice at " << start << " fetched again";
        // Both ends of a range are included: "bytes=0-4095" is 4096 bytes.
        bytes += end - start + 1;
    }
    return bytes;
}

FixtureServer::FixtureServer(const FixtureOptions& options) : m_dir(new TempDir())
{
    m_storage = m_dir->file("storage");
    m_log = m_dir->file("requests.log");
    m_portFile = m_dir->file("port.json");
    m_scriptFile = m_dir->file("script.json");
    // Written before the process starts, since its path goes onto the command line. An empty
    // option becomes an empty JSON object.
    WriteFile(m_scriptFile, options.script.empty() ? "{}" : options.script);

    std::vector<std::string> args = {FIXTURE_SERVER_PATH,
                                     "--storage",
                                     m_storage,
                                     "--parts",
                                     m_dir->file("parts"),
                                     "--port-file",
                                     m_portFile,
                                     "--log",
                                     m_log,
                                     "--script",
                                     m_scriptFile,
                                     "--threads",
                                     std::to_string(options.threads),
                                     "--host",
                                     options.host};
    m_host = options.host;
    if (options.https) {
        TestCerts certs = MakeTestCerts(m_dir->file("certs"));
        m_caCert = certs.caCert;
        args.insert(args.end(), {"--cert", certs.serverPem});
    }
    // One of the two is enough to pass both, so a missing partner reaches the fixture as an empty
    // argument.
    if (!options.keyHex.empty() || !options.ivHex.empty())
        args.insert(args.end(), {"--key", options.keyHex, "--iv", options.ivHex});
    // These pointers lead into the strings of args, so args must not change from here until the
    // exec.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Under ThreadSanitizer the fixture's own reports go to files that Stop() turns into
    // failures of the test (the fixture leaves with _exit, so its exit code says nothing).
    std::vector<std::string> env;
    // The variable is taken out here and put back below, so the child gets it once. 13 is the
    // length of "TSAN_OPTIONS=".
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TSAN_OPTIONS=", 13) != 0)
            env.emplace_back(*e);
#if defined(CORVANE_TSAN)
    const char* tsan = getenv("TSAN_OPTIONS");
    env.push_back(std::string("TSAN_OPTIONS=") + (tsan ? std::string(tsan) + " " : std::string()) +
                  "log_path=" + m_dir->file("tsan"));
#else
    if (const char* tsan = getenv("TSAN_OPTIONS"))
        env.push_back(std::string("TSAN_OPTIONS=") + tsan);
#endif
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    // Read before the fork, so the child has the real parent's id to compare with.
    pid_t parent = getpid();
    // The argument and environment arrays are complete by now. In a child forked from a program
    // with several threads, another thread may have held the allocator's lock, so the child makes
    // only plain system calls.
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // Ends the fixture if the test program dies without reaching Stop. Linux ties this signal
        // to the thread that forked, so that thread has to live as long as the fixture is needed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would come. The changed parent id
        // shows that case.
        if (getppid() != parent)
            _exit(1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve failed. _exit skips the exit handlers copied from the test
        // program, and the parent's wait loop notices the ended child.
        _exit(127);
    }

    // Only a bound: a ThreadSanitizer build on two busy cores may take over 20 s to listen.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
        std::string text = ReadFile(m_portFile);
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        // Text that is not yet a whole JSON object means the fixture is still starting, so the
        // loop goes round again.
        if (!doc.HasParseError() && doc.IsObject()) {
            m_port = static_cast<int>(Number(doc, "http"));
            m_httpsPort = static_cast<int>(Number(doc, "https"));
            break;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // waitpid has reaped the child, so its id may be given to another process and must not
            // be signalled later.
            m_pid = -1;
            throw std::runtime_error("fixture_server exited before listening");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // A constructor that throws gets no destructor call, so the child has to be stopped
            // here or it would go on running.
            Stop();
            throw std::runtime_error("fixture_server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Stop may read a report under m_dir, so it runs in the destructor's body, while the members still
// exist.
FixtureServer::~FixtureServer() { Stop(); }

void FixtureServer::Stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // 0 means the child is still running. Its own id, or -1 when there is nothing to wait for,
    // ends the loop.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // SIGKILL cannot be caught or ignored, so the wait without WNOHANG that follows comes
            // to an end.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#if defined(CORVANE_TSAN)
    // The sanitizer adds a dot and the process id to log_path, so process 4242 writes "tsan.4242".
    // This has to be read before m_pid is reset.
    const std::string reports = m_dir->file("tsan." + std::to_string(m_pid));
    const std::string text = ReadFile(reports);
    if (!text.empty())
        ADD_FAILURE() << "ThreadSanitizer reports of fixture_server:\n" << text;
#endif
    m_pid = -1;
}

std::string FixtureServer::BaseUrl() const { return "http://" + m_host + ":" + std::to_string(m_port); }

std::string FixtureServer::HttpsBaseUrl() const { return "https://" + m_host + ":" + std::to_string(m_httpsPort); }

std::string FixtureServer::Url(const std::string& path) const { return BaseUrl() + path; }

std::string FixtureServer::StoragePath(const std::string& relative) const { return m_storage + "/" + relative; }

std::string FixtureServer::CaCertPath() const { return m_caCert; }

void FixtureServer::SetScript(const std::string& json)
{
    std::string answer;
    int status = LoopbackRequest(m_host, m_port, "POST", "/__fixture/script", json, answer);
    // A failed connection gives 0 and throws as well. The file is not touched until the running
    // fixture has accepted the script.
    if (status != 200)
        throw std::runtime_error("fixture rejected the script: " + answer);
    // Keep the file in step, so a re-read after a restart gives the same script.
    std::string tmp = m_scriptFile + ".tmp";
    // Written beside the target and renamed over it: a rename within one folder replaces the file
    // in one step, so a reader finds the old script or the new one, not a part.
    WriteFile(tmp, json);
    if (std::rename(tmp.c_str(), m_scriptFile.c_str()) != 0)
        throw std::runtime_error("cannot write the script");
}

long long FixtureServer::ConnectionCount() const
{
    std::string answer;
    if (LoopbackRequest(m_host, m_port, "GET", "/__fixture/connections", "", answer) != 200)
        throw std::runtime_error("fixture gave no connection count: " + answer);
    rapidjson::Document d;
    d.Parse(answer.c_str(), answer.size());
    // Number is not used here because it would turn a missing count into 0, which a test could
    // take for a real count.
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("connections") || !d["connections"].IsInt64())
        throw std::runtime_error("fixture gave no connection count: " + answer);
    return d["connections"].GetInt64();
}

std::vector<FixtureRequest> FixtureServer::Requests() const
{
    std::vector<FixtureRequest> out;
    std::istringstream in(ReadFile(m_log));
    std::string line;
    while (std::getline(in, line)) {
        // getline reaches the end of the file only when the last line has no newline. Such a line
        // is left for the next call, which reads the log again from the start.
        if (in.eof())
            break;  // a line still being written
        rapidjson::Document d;
        d.Parse(line.c_str(), line.size());
        // A line that is not a JSON object is passed over, so one bad line does not hide the
        // requests after it.
        if (d.HasParseError() || !d.IsObject())
            continue;
        FixtureRequest r;
        r.seq = Number(d, "seq");
        r.timeUs = Number(d, "time_us");
        r.method = Text(d, "method");
        r.path = Text(d, "path");
        r.query = Text(d, "query");
        r.action = Text(d, "action");
        r.actionCount = static_cast<int>(Number(d, "action_count"));
        r.fields = Map(d, "fields");
        // The fields map is sorted by name, so the order in which they were sent is kept
        // separately.
        if (d.HasMember("field_order") && d["field_order"].IsArray())
            for (const auto& v : d["field_order"].GetArray())
                if (v.IsString())
                    r.fieldOrder.emplace_back(v.GetString(), v.GetStringLength());
        r.rawFields = Map(d, "raw_fields");
        r.encrypted = d.HasMember("encrypted") && d["encrypted"].IsTrue();
        r.headers = Map(d, "headers");
        r.fileName = Text(d, "file_name");
        r.fileLength = Number(d, "file_length");
        r.bodyLength = Number(d, "body_length");
        r.status = static_cast<int>(Number(d, "status"));
        r.remoteAddr = Text(d, "remote_addr");
        r.answer = Text(d, "answer");
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<FixtureRequest> FixtureServer::Requests(const std::string& action) const
{
    std::vector<FixtureRequest> out;
    // Requests() returns a fresh vector that lives until the loop ends, so its elements can be
    // moved out instead of copied.
    for (auto& r : Requests())
        if (r.action == action)
            out.push_back(std::move(r));
    return out;
}

void FixtureServer::ClearLog()
{
    // The file is emptied rather than removed, so a descriptor already open on it still refers to
    // the log. A log that does not exist yet counts as empty.
    if (truncate(m_log.c_str(), 0) != 0 && errno != ENOENT)
        throw std::runtime_error("cannot clear the log");
}

}  // namespace testutil
