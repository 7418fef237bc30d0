/*
 * Runs the scripted server as a child process and talks to it through files in a temporary folder.
 * The constructor writes the script, starts the program and polls the port file until it names a
 * port. Later calls replace the script file or read the request log afresh. Stop ends and reaps
 * the child, and the destructor calls it too.
 */
#include "tests/support/DispatchFixture.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <rapidjson/document.h>

#include "tests/support/TestUtil.h"

#ifndef DISPATCH_FIXTURE_PATH
#define DISPATCH_FIXTURE_PATH "dispatch_fixture"
#endif

namespace testutil {

namespace {

// The rename swaps the file in one step, so a reader finds the old text or the new one, not a
// half-written mixture.
bool WriteAtomically(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    WriteFile(temporary, text);
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

DispatchFixture::DispatchFixture(const std::string& script, const std::string& address)
    : m_dir(new TempDir()), m_address(address)
{
    m_log = m_dir->file("requests.log");
    m_script = m_dir->file("script.json");
    const std::string portFile = m_dir->file("port.json");
    WriteAtomically(m_script, script);
    std::vector<std::string> args = {
        DISPATCH_FIXTURE_PATH, "--address", address, "--port-file", portFile, "--log", m_log, "--script", m_script};
    // The pointers lead into the strings of args, which must stay unchanged until execv. They are
    // built before the fork, so the child has no memory to allocate.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // The death signal covers only a parent that ends after this call; the getppid check
        // catches one that ended before it. Linux ties the signal to the thread that forked, so
        // build the fixture on a thread that outlives its use.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stream buffers copied from the test process.
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
        rapidjson::Document d;
        std::string text = ReadFile(portFile);
        d.Parse(text.c_str());
        // Text that is not yet a complete object with an integer port just means another round.
        if (!d.HasParseError() && d.IsObject() && d.HasMember("port") && d["port"].IsInt()) {
            m_port = d["port"].GetInt();
            break;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child is already reaped, so its pid must not be signalled later; it could belong
            // to another process by then.
            m_pid = -1;
            throw std::runtime_error("dispatch_fixture exited before listening");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // A constructor that throws gets no destructor call, so the child has to be ended
            // here.
            Stop();
            throw std::runtime_error("dispatch_fixture did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

DispatchFixture::~DispatchFixture() { Stop(); }

void DispatchFixture::Stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // waitpid gives 0 while the child runs. After 10 seconds SIGKILL ends it, and the blocking
    // wait reaps it.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
}

std::string DispatchFixture::BaseUrl() const { return "http://" + m_address + ":" + std::to_string(m_port); }

void DispatchFixture::SetScript(const std::string& json)
{
    rapidjson::Document d;
    d.Parse(json.c_str());
    // Checked before writing, so a malformed script throws and leaves the current one in place.
    if (d.HasParseError() || !d.IsObject())
        throw std::runtime_error("the dispatch script is not a JSON object");
    // A new file (new inode) is seen as a change even within one clock tick.
    if (!WriteAtomically(m_script, json))
        throw std::runtime_error("cannot write the dispatch script");
}

std::vector<ScriptedRequest> DispatchFixture::Requests() const { return ReadScriptedLog(m_log); }

std::vector<ScriptedRequest> DispatchFixture::Requests(const std::string& path) const
{
    std::vector<ScriptedRequest> out;
    for (auto& r : Requests())
        if (r.path == path)
            out.push_back(std::move(r));
    return out;
}

bool DispatchFixture::WaitForRequests(const std::string& path, size_t count, int timeoutMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The log is counted before the clock is checked, so requests already there succeed even with
    // a time-out of 0. Counts cover the whole log since the last ClearLog, not just requests after
    // this call.
    while (Requests(path).size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void DispatchFixture::ClearLog()
{
    if (truncate(m_log.c_str(), 0) != 0) {
        // No log yet.
    }
}

}  // namespace testutil
