#include "tests/scripted/ScriptedServer.h"

#include <civetweb.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace scripted {

namespace {

constexpr size_t kLoggedBodyLimit = 1 << 20;
constexpr long long kBodyLimit = 256ll << 20;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of a parameter in a header value (boundary="x", name="y").
std::string HeaderParameter(const std::string& value, const std::string& parameter)
{
    const std::string lower = Lower(value);
    size_t at = 0;
    while ((at = lower.find(parameter + "=", at)) != std::string::npos) {
        if (at > 0 && lower[at - 1] != ';' && lower[at - 1] != ' ') {
            at += 1;
            continue;
        }
        size_t start = at + parameter.size() + 1;
        if (start < value.size() && value[start] == '"') {
            size_t end = value.find('"', start + 1);
            return value.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        }
        size_t end = value.find(';', start);
        return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return std::string();
}

bool HasParameter(const std::string& value, const std::string& parameter)
{
    const std::string lower = Lower(value);
    size_t at = lower.find(parameter + "=");
    return at != std::string::npos && (at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ');
}

void ParseMultipart(const std::string& body, const std::string& boundary, Request& request)
{
    const std::string delimiter = "--" + boundary;
    size_t at = body.find(delimiter);
    while (at != std::string::npos) {
        size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string::npos || body.compare(at + delimiter.size(), 2, "--") == 0)
            break;
        size_t headersEnd = body.find("\r\n\r\n", lineEnd);
        if (headersEnd == std::string::npos)
            break;
        size_t next = body.find("\r\n" + delimiter, headersEnd + 4);
        if (next == std::string::npos)
            break;
        Part part;
        std::string headers = body.substr(lineEnd + 2, headersEnd - lineEnd - 2);
        size_t start = 0;
        while (start <= headers.size()) {
            size_t end = headers.find("\r\n", start);
            std::string line = headers.substr(start, end == std::string::npos ? std::string::npos : end - start);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = Lower(line.substr(0, colon));
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                if (name == "content-disposition") {
                    part.name = HeaderParameter(value, "name");
                    part.hasFileName = HasParameter(value, "filename");
                    part.fileName = HeaderParameter(value, "filename");
                } else if (name == "content-type") {
                    part.contentType = value;
                }
            }
            if (end == std::string::npos)
                break;
            start = end + 2;
        }
        part.data = body.substr(headersEnd + 4, next - headersEnd - 4);
        if (!part.hasFileName)
            request.fields.emplace_back(part.name, part.data);
        request.parts.push_back(std::move(part));
        at = next + 2;
    }
}

void ParseUrlEncoded(const std::string& body, Request& request)
{
    if (!body.empty() && (body[0] == '{' || body[0] == '[')) {
        request.fields.emplace_back(std::string(), PercentDecode(body));
        return;
    }
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('&', start);
        std::string pair = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t equals = pair.find('=');
        if (equals == std::string::npos)
            request.fields.emplace_back(std::string(), PercentDecode(pair));
        else
            request.fields.emplace_back(PercentDecode(pair.substr(0, equals)), PercentDecode(pair.substr(equals + 1)));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char* Reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

}  // namespace

std::string Request::Field(const std::string& name) const
{
    for (const auto& field : fields)
        if (field.first == name)
            return field.second;
    return std::string();
}

std::string Request::Header(const std::string& name) const
{
    const std::string lower = Lower(name);
    for (const auto& header : headers)
        if (Lower(header.first) == lower)
            return header.second;
    return std::string();
}

std::string Sha256Hex(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

bool WriteFileAtomically(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fclose(file) == 0 && ok;
    return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

struct Server::Impl {
    Options options;
    mg_context* context = nullptr;
    std::atomic<bool> stop{false};
    std::mutex scriptLock;
    rapidjson::Document script;
    std::vector<long long> counts;
    struct timespec scriptTime {};
    off_t scriptSize = -1;
    ino_t scriptInode = 0;
    std::mutex logLock;
    int logFd = -1;
    std::atomic<long long> seq{0};

    void ReloadIfChanged()
    {
        struct stat status {};
        if (options.scriptPath.empty() || stat(options.scriptPath.c_str(), &status) != 0)
            return;
        if (status.st_mtim.tv_sec == scriptTime.tv_sec && status.st_mtim.tv_nsec == scriptTime.tv_nsec &&
            status.st_size == scriptSize && status.st_ino == scriptInode)
            return;
        FILE* file = std::fopen(options.scriptPath.c_str(), "rb");
        if (!file)
            return;
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
        rapidjson::Document parsed;
        parsed.Parse(text.c_str(), text.size());
        if (parsed.HasParseError() || !parsed.IsObject())
            return;
        script.Swap(parsed);
        scriptTime = status.st_mtim;
        scriptSize = status.st_size;
        scriptInode = status.st_ino;
        counts.assign(script.HasMember("rules") && script["rules"].IsArray() ? script["rules"].Size() : 0, 0);
    }

    static bool Matches(const rapidjson::Value& rule, const char* key, const std::string& value)
    {
        if (!rule.HasMember(key) || !rule[key].IsString())
            return true;
        std::string wanted(rule[key].GetString(), rule[key].GetStringLength());
        return wanted == "*" || wanted == value;
    }

    // The index of the rule for the request, -1 when none; copies it into out.
    int Choose(const Request& request, rapidjson::Document& out)
    {
        std::lock_guard<std::mutex> guard(scriptLock);
        ReloadIfChanged();
        if (!script.IsObject() || !script.HasMember("rules") || !script["rules"].IsArray())
            return -1;
        const rapidjson::Value& rules = script["rules"];
        int chosen = -1;
        for (rapidjson::SizeType i = 0; i < rules.Size(); ++i) {
            const rapidjson::Value& rule = rules[i];
            if (!rule.IsObject() || !Matches(rule, "path", request.path) || !Matches(rule, "action", request.action) ||
                !Matches(rule, "method", request.method))
                continue;
            long long count = ++counts[i];
            long long from = 1, to = LLONG_MAX;
            if (rule.HasMember("request") && rule["request"].IsInt64())
                from = to = rule["request"].GetInt64();
            if (rule.HasMember("from") && rule["from"].IsInt64())
                from = rule["from"].GetInt64();
            if (rule.HasMember("to") && rule["to"].IsInt64())
                to = rule["to"].GetInt64();
            if (chosen < 0 && count >= from && count <= to) {
                chosen = static_cast<int>(i);
                out.CopyFrom(rule, out.GetAllocator());
            }
        }
        return chosen;
    }

    void Log(const Request& request, const Answer& answer, int rule)
    {
        if (logFd < 0)
            return;
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        auto text = [&w](const std::string& value) {
            w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
        };
        auto pairs = [&](const Pairs& list) {
            w.StartArray();
            for (const auto& item : list) {
                w.StartArray();
                text(item.first);
                text(item.second);
                w.EndArray();
            }
            w.EndArray();
        };
        w.StartObject();
        w.Key("seq");
        w.Int64(request.seq);
        w.Key("time_ms");
        w.Int64(NowMs());
        w.Key("method");
        text(request.method);
        w.Key("path");
        text(request.path);
        w.Key("query");
        text(request.query);
        w.Key("remote_addr");
        text(request.remoteAddr);
        w.Key("remote_port");
        w.Int(request.remotePort);
        w.Key("action");
        text(request.action);
        w.Key("headers");
        pairs(request.headers);
        w.Key("fields");
        pairs(request.fields);
        long long fileLength = -1;
        std::string fileSha;
        w.Key("parts");
        w.StartArray();
        for (const Part& part : request.parts) {
            w.StartObject();
            w.Key("name");
            text(part.name);
            w.Key("filename");
            text(part.fileName);
            w.Key("has_filename");
            w.Bool(part.hasFileName);
            w.Key("content_type");
            text(part.contentType);
            w.Key("length");
            w.Int64(static_cast<long long>(part.data.size()));
            w.Key("sha256");
            text(Sha256Hex(part.data));
            w.EndObject();
            if (part.name == "_file" && fileLength < 0) {
                fileLength = static_cast<long long>(part.data.size());
                fileSha = Sha256Hex(part.data);
            }
        }
        w.EndArray();
        w.Key("file_length");
        w.Int64(fileLength);
        w.Key("file_sha256");
        text(fileSha);
        w.Key("body");
        text(request.body.substr(0, kLoggedBodyLimit));
        w.Key("body_length");
        w.Int64(static_cast<long long>(request.body.size()));
        w.Key("status");
        w.Int(answer.drop ? 0 : answer.status);
        w.Key("rule");
        w.Int(rule);
        w.EndObject();
        std::string line(buffer.GetString(), buffer.GetSize());
        line += "\n";
        std::lock_guard<std::mutex> guard(logLock);
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = write(logFd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
};

namespace {

int BeginRequest(mg_connection* connection)
{
    Server* server = static_cast<Server*>(mg_get_user_data(mg_get_context(connection)));
    return server->Handle(connection);
}

}  // namespace

Server::Server(const Options& options) : m_impl(new Impl) { m_impl->options = options; }

Server::~Server()
{
    if (m_impl->context)
        mg_stop(m_impl->context);
    if (m_impl->logFd >= 0)
        close(m_impl->logFd);
    delete m_impl;
}

bool Server::Start()
{
    if (!m_impl->options.logPath.empty()) {
        m_impl->logFd = open(m_impl->options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (m_impl->logFd < 0) {
            std::fprintf(stderr, "cannot open the log %s\n", m_impl->options.logPath.c_str());
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_impl->scriptLock);
        m_impl->ReloadIfChanged();
    }
    std::string ports =
        m_impl->options.address + ":" + std::to_string(m_impl->options.port) + (m_impl->options.tls ? "s" : "");
    std::string threads = std::to_string(m_impl->options.threads);
    std::vector<const char*> list = {"listening_ports",       ports.c_str(), "num_threads",        threads.c_str(),
                                     "enable_keep_alive",     "yes",         "request_timeout_ms", "120000",
                                     "keep_alive_timeout_ms", "5000"};
    std::string pem;
    if (m_impl->options.tls) {
        // CivetWeb takes one file holding the certificate and its key.
        std::string text;
        for (const std::string& file : {m_impl->options.certFile, m_impl->options.keyFile}) {
            FILE* f = std::fopen(file.c_str(), "rb");
            if (!f) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return false;
            }
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
                text.append(buffer, n);
            std::fclose(f);
            if (!text.empty() && text.back() != '\n')
                text += "\n";
        }
        // A unique name: process ids repeat across the tests' PID namespaces.
        char name[] = "/tmp/scripted-XXXXXX.pem";
        int fd = mkstemps(name, 4);
        pem = name;
        if (fd < 0)
            return false;
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            close(fd);
            unlink(name);
            return false;
        }
        close(fd);
        list.push_back("ssl_certificate");
        list.push_back(pem.c_str());
    }
    list.push_back(nullptr);
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.begin_request = BeginRequest;
    m_impl->context = mg_start(&callbacks, this, list.data());
    if (!pem.empty())
        unlink(pem.c_str());
    if (!m_impl->context) {
        std::fprintf(stderr, "cannot listen on %s\n", ports.c_str());
        return false;
    }
    mg_server_port server[4];
    int n = mg_get_server_ports(m_impl->context, 4, server);
    if (n > 0)
        m_port = server[0].port;
    return true;
}

void Server::RequestStop() { m_impl->stop = true; }

bool Server::Stopping() const { return m_impl->stop; }

bool Server::SleepMs(long long ms) const
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_impl->stop) {
        auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(20)));
    }
    return false;
}

int Server::Handle(mg_connection* connection)
{
    const mg_request_info* info = mg_get_request_info(connection);
    Request request;
    request.seq = ++m_impl->seq;
    request.method = info->request_method ? info->request_method : "";
    request.path = info->local_uri_raw ? info->local_uri_raw : (info->local_uri ? info->local_uri : "");
    request.query = info->query_string ? info->query_string : "";
    request.remoteAddr = info->remote_addr;
    request.remotePort = info->remote_port;
    for (int i = 0; i < info->num_headers; ++i)
        request.headers.emplace_back(info->http_headers[i].name, info->http_headers[i].value);

    long long expected = info->content_length;
    char buffer[65536];
    while (expected != 0 && static_cast<long long>(request.body.size()) < kBodyLimit) {
        int n = mg_read(connection, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        request.body.append(buffer, static_cast<size_t>(n));
        if (expected > 0 && static_cast<long long>(request.body.size()) >= expected)
            break;
    }
    const std::string contentType = request.Header("Content-Type");
    if (Lower(contentType).find("multipart/form-data") != std::string::npos)
        ParseMultipart(request.body, HeaderParameter(contentType, "boundary"), request);
    else if (Lower(contentType).find("application/x-www-form-urlencoded") != std::string::npos)
        ParseUrlEncoded(request.body, request);
    request.action = request.Field("_action");

    rapidjson::Document rule;
    const int chosen = m_impl->Choose(request, rule);
    Answer answer;
    if (chosen >= 0) {
        if (rule.HasMember("status") && rule["status"].IsInt())
            answer.status = rule["status"].GetInt();
        if (rule.HasMember("body") && rule["body"].IsString())
            answer.body.assign(rule["body"].GetString(), rule["body"].GetStringLength());
        if (rule.HasMember("json")) {
            rapidjson::StringBuffer out;
            rapidjson::Writer<rapidjson::StringBuffer> writer(out);
            rule["json"].Accept(writer);
            answer.body.assign(out.GetString(), out.GetSize());
        }
        if (rule.HasMember("content_type") && rule["content_type"].IsString())
            answer.contentType = rule["content_type"].GetString();
        if (rule.HasMember("delay_ms") && rule["delay_ms"].IsInt64())
            answer.delayMs = rule["delay_ms"].GetInt64();
        answer.drop = rule.HasMember("drop") && rule["drop"].IsTrue();
        if (rule.HasMember("flood") && rule["flood"].IsInt64())
            answer.flood = rule["flood"].GetInt64();
        if (rule.HasMember("raw") && rule["raw"].IsString()) {
            answer.hasRaw = true;
            answer.raw.assign(rule["raw"].GetString(), rule["raw"].GetStringLength());
        }
    }
    if (m_customize)
        m_customize(request, chosen >= 0 ? &rule : nullptr, answer);
    m_impl->Log(request, answer, chosen);
    if (answer.delayMs > 0 && !SleepMs(answer.delayMs))
        answer.drop = true;
    if (answer.drop) {
        mg_disable_connection_keep_alive(connection);
    } else if (answer.hasRaw) {
        mg_disable_connection_keep_alive(connection);
        mg_write(connection, answer.raw.data(), answer.raw.size());
    } else {
        const long long length = std::max(answer.flood, static_cast<long long>(answer.body.size()));
        std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) +
                           "\r\nContent-Type: " + answer.contentType + "\r\nContent-Length: " + std::to_string(length) +
                           "\r\n\r\n";
        mg_write(connection, head.data(), head.size());
        mg_write(connection, answer.body.data(), answer.body.size());
        if (length > static_cast<long long>(answer.body.size())) {
            mg_disable_connection_keep_alive(connection);
            const std::string filler(65536, 'x');
            for (long long left = length - static_cast<long long>(answer.body.size()); left > 0 && !Stopping();) {
                const size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(filler.size())));
                if (mg_write(connection, filler.data(), n) <= 0)
                    break;
                left -= static_cast<long long>(n);
            }
        }
    }
    if (m_after)
        m_after(request, chosen >= 0 ? &rule : nullptr, answer);
    return answer.drop ? 1 : (answer.status > 0 ? answer.status : 1);
}

}  // namespace scripted
