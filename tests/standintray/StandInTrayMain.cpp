// standin_tray: a stand-in for the tray program corvanest.bin in agent tests. A test installs
// it as <agent folder>/corvanest.bin; the agent (or the test) starts it with the nine
// start-up values:
//   corvanest.bin AGENT_DIR DB_DIR SEND_URL BACKUP_URL SERVICE HTTP_PORT HTTPS_PORT SHOW_ICON START_ID
//
// It appends {"pid","argv"} to AGENT_DIR/standin-argv.log, serves HTTPS on 127.0.0.1 (a free
// port) with the installation's certificate, writes the port into AGENT_DIR/trayport and
// announces it to the agent's /response (`_action` "port", `_port`), over HTTPS when
// HTTPS_PORT is set and not 0, else over HTTP, up to five tries. It logs every request to
// AGENT_DIR/standin.log and answers from AGENT_DIR/standin-script.json (format:
// tests/scripted/ScriptedServer.h). It quits after answering "terminate", on SIGTERM, or by
// itself after its lifetime, removing "trayport".
//
// Like the tray, it takes the per-start secret from CORVANE_LOCAL_SECRET: its posts to the
// agent carry it in X-Corvane-Secret, and a request without it (or with an Origin header)
// gets the tray's failure answer, logged like the others. Without the variable it checks
// nothing.
//
// Options, AGENT_DIR/standin.json (read at start, all optional):
//   "cert", "key"          PEM files of its server (default: the installation's
//                          /opt/corvane-agent/ssl/server.crt and server.key)
//   "ca"                   trust anchor of its posts to the agent (default: "cert")
//   "announce": true       post the "port" announcement
//   "announce_delay_ms": 0 wait before announcing
//   "trayport": true       write "trayport"
//   "lifetime_ms": 120000  quit by itself after this long
//   "exit_status": N       exit at once with status N (a tray that fails to start)
//
// Extra rule keys:
//   "post_before": [FORM, ...]  post these forms to /response before answering, waiting
//                               for each answer
//   "post_after": [FORM, ...]   post them after answering, from another thread
//   "post_delay_ms": 0          wait before the "post_after" forms
//   "quit": true|false          quit after answering (default true for "terminate" only)
//   FORM is an array of [name, value] pairs; "{field:NAME}" in a value is replaced by the
//   request's form field NAME.

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tests/scripted/ScriptedServer.h"

namespace {

std::string g_agentDir;
std::string g_responseUrl;
std::string g_ca;
std::string g_secret;
std::atomic<bool> g_quit{false};

using Form = std::vector<std::pair<std::string, std::string>>;

std::string ReadText(const std::string& path)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

void AppendLine(const std::string& path, const std::string& line)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) {
        // The record is lost; the test will notice.
    }
    close(fd);
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

bool PostForm(const Form& form)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    curl_mime* mime = curl_mime_init(curl);
    for (const auto& field : form) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, field.first.c_str());
        curl_mime_data(part, field.second.data(), field.second.size());
    }
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    if (!g_secret.empty())
        headers = curl_slist_append(headers, ("X-Corvane-Secret: " + g_secret).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, g_responseUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO, g_ca.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    long status = 0;
    bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    return ok && status >= 200 && status < 300;
}

std::vector<Form> Forms(const rapidjson::Value& list, const scripted::Request& request)
{
    std::vector<Form> forms;
    if (!list.IsArray())
        return forms;
    for (const auto& item : list.GetArray()) {
        Form form;
        if (!item.IsArray())
            continue;
        for (const auto& pair : item.GetArray()) {
            if (!pair.IsArray() || pair.Size() != 2 || !pair[0].IsString() || !pair[1].IsString())
                continue;
            std::string value(pair[1].GetString(), pair[1].GetStringLength());
            size_t at;
            while ((at = value.find("{field:")) != std::string::npos) {
                size_t end = value.find('}', at);
                if (end == std::string::npos)
                    break;
                value.replace(at, end - at + 1, request.Field(value.substr(at + 7, end - at - 7)));
            }
            form.emplace_back(pair[0].GetString(), value);
        }
        forms.push_back(form);
    }
    return forms;
}

long long Option(const rapidjson::Document& options, const char* name, long long fallback)
{
    return options.IsObject() && options.HasMember(name) && options[name].IsInt64() ? options[name].GetInt64()
                                                                                    : fallback;
}

bool Flag(const rapidjson::Document& options, const char* name, bool fallback)
{
    return options.IsObject() && options.HasMember(name) && options[name].IsBool() ? options[name].GetBool() : fallback;
}

std::string Text(const rapidjson::Document& options, const char* name, const std::string& fallback)
{
    return options.IsObject() && options.HasMember(name) && options[name].IsString() ? options[name].GetString()
                                                                                     : fallback;
}

// A request the tray would refuse: not from the agent that holds the secret.
bool Refused(const scripted::Request& request)
{
    return !g_secret.empty() && (request.Header("X-Corvane-Secret") != g_secret || !request.Header("Origin").empty());
}

void Quit()
{
    g_quit = true;
    kill(getpid(), SIGTERM);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 10) {
        std::fprintf(stderr, "standin_tray: needs the nine start-up values\n");
        return 2;
    }
    g_agentDir = argv[1];
    const std::string httpPort = argv[6];
    const std::string httpsPort = argv[7];
    {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("pid");
        writer.Int(getpid());
        writer.Key("argv");
        writer.StartArray();
        for (int i = 0; i < argc; ++i)
            writer.String(argv[i]);
        writer.EndArray();
        writer.EndObject();
        AppendLine(g_agentDir + "/standin-argv.log", buffer.GetString());
    }
    rapidjson::Document options;
    const std::string optionText = ReadText(g_agentDir + "/standin.json");
    options.Parse(optionText.c_str(), optionText.size());
    if (options.HasParseError())
        options.SetObject();
    if (options.IsObject() && options.HasMember("exit_status") && options["exit_status"].IsInt())
        return options["exit_status"].GetInt();

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_ALL);

    scripted::Options serverOptions;
    serverOptions.address = "127.0.0.1";
    serverOptions.tls = true;
    serverOptions.certFile = Text(options, "cert", "/opt/corvane-agent/ssl/server.crt");
    serverOptions.keyFile = Text(options, "key", "/opt/corvane-agent/ssl/server.key");
    serverOptions.logPath = g_agentDir + "/standin.log";
    serverOptions.scriptPath = g_agentDir + "/standin-script.json";
    g_ca = Text(options, "ca", serverOptions.certFile);
    const bool tlsToAgent = !httpsPort.empty() && httpsPort != "0";
    g_responseUrl =
        tlsToAgent ? "https://127.0.0.1:" + httpsPort + "/response" : "http://127.0.0.1:" + httpPort + "/response";

    if (const char* secret = std::getenv("CORVANE_LOCAL_SECRET"))
        g_secret = secret;

    scripted::Server server(serverOptions);
    server.SetCustomize([](const scripted::Request& request, const rapidjson::Value* rule, scripted::Answer& answer) {
        if (Refused(request)) {
            answer = scripted::Answer();
            answer.status = 500;
            return;
        }
        if (rule && rule->HasMember("post_before"))
            for (const Form& form : Forms((*rule)["post_before"], request))
                PostForm(form);
    });
    server.SetAfterAnswer([](const scripted::Request& request, const rapidjson::Value* rule, const scripted::Answer&) {
        if (Refused(request))
            return;
        bool quit = request.action == "terminate";
        if (rule && rule->HasMember("quit") && (*rule)["quit"].IsBool())
            quit = (*rule)["quit"].GetBool();
        if (rule && rule->HasMember("post_after")) {
            std::vector<Form> forms = Forms((*rule)["post_after"], request);
            long long delay = rule->HasMember("post_delay_ms") && (*rule)["post_delay_ms"].IsInt64()
                                  ? (*rule)["post_delay_ms"].GetInt64()
                                  : 0;
            std::thread([forms, delay]() {
                if (delay > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                for (const Form& form : forms)
                    PostForm(form);
            }).detach();
        }
        if (quit)
            Quit();
    });
    if (!server.Start())
        return 1;
    const std::string portText = std::to_string(server.Port());
    if (Flag(options, "trayport", true))
        scripted::WriteFileAtomically(g_agentDir + "/trayport", portText);
    if (Flag(options, "announce", true)) {
        std::thread([&options, portText]() {
            long long delay = Option(options, "announce_delay_ms", 0);
            if (delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            for (int attempt = 0; attempt < 5; ++attempt)
                if (PostForm({{"_action", "port"}, {"_port", portText}}))
                    break;
        }).detach();
    }

    const long long lifetime = Option(options, "lifetime_ms", 120000);
    timespec wait{static_cast<time_t>(lifetime / 1000), static_cast<long>(lifetime % 1000) * 1000000};
    while (true) {
        int got = sigtimedwait(&stopSignals, nullptr, &wait);
        if (got > 0 || errno != EINTR)
            break;
    }
    server.RequestStop();
    unlink((g_agentDir + "/trayport").c_str());
    _exit(0);
}
