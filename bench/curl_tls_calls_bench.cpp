// Short HTTPS calls through CCorvCURL, one new client (and connection) per call, as the
// agent's tray calls make them: calls per second and CPU per call, against a loopback
// CivetWeb server with a freshly made certificate, trusted through SetTrustedCertificates
// (added to the system store, and alone).
//
//   bench_curl_tls_calls_bench [calls per mode, default 300] [threads, default 1]
#include <civetweb.h>
#include <curl/curl.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"
#include "common/core/ServerTls.h"
#include "common/core/CorvUtility.h"

namespace {

// Runs an HTTPS server and its clients in one process on loopback and times batches of calls from
// worker threads, so the CPU figures hold both sides of each call. The trusted certificate is set
// through a static call rather than per client, so main changes it only between batches, when no
// worker is running. Answer gives a fixed two-byte body, and its non-zero return tells CivetWeb
// that the request has been handled.
int Answer(mg_connection* connection)
{
    mg_printf(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                          "Connection: close\r\n\r\nok");
    return 1;
}

double CpuSeconds()
{
    // RUSAGE_SELF adds up the user and system time of all threads of the process since its start,
    // so only the difference of two readings is of use.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool OneCall(const std::wstring& url)
{
    CCorvCURL client("", 5, 10, false, "", "", false);
    client.SetURL(url);
    CResponseData answer;
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    client.SetResponseHeaderPtr(&answer);
    // A call counts only when the transfer succeeded and the status is 200, so a refused
    // certificate and an error page are both counted as failed.
    return client.Perform() == 0 && answer.GetStatusCode() == 200;
}

void Run(const char* mode, const std::wstring& url, int calls, int threads)
{
    std::atomic<int> failed{0};
    const double cpu0 = CpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    // The clock starts before the threads are created and stops after the last join, so the wall
    // time covers the slowest worker.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < calls / threads; ++i)
                if (!OneCall(url))
                    ++failed;
        });
    for (std::thread& worker : workers)
        worker.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double cpu = CpuSeconds() - cpu0;
    // Each worker makes the whole-number share of the calls, so the remainder is dropped: 300
    // calls on 7 threads give 42 each, and 294 are reported. The rates must use this count, not
    // the requested one.
    const int done = calls / threads * threads;
    std::printf("%-26s %5d calls  %8.1f calls/s  %7.2f ms CPU per call (client+server)  failed %d\n", mode, done,
                done / wall, cpu * 1000 / done, failed.load());
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 300;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    char dirTemplate[] = "/tmp/corv-tlsbench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir)
        return 1;
    const std::string d = dir;
    // The client connects by address, so the certificate carries the IP as a subject alternative
    // name. The key is written without a passphrase, so nothing prompts for one.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                             d + "/server.key' -out '" + d + "/server.crt' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "openssl req failed\n");
        return 1;
    }
    // Set before mg_start, because CivetWeb calls the init_ssl hook while it is starting.
    SetServerTlsFiles(d + "/server.crt", d + "/server.key");
    curl_global_init(CURL_GLOBAL_ALL);

    mg_callbacks callbacks{};
    callbacks.begin_request = Answer;
    callbacks.init_ssl = set_ssl_option;
    // Port 0 lets the system pick a free port and the "s" suffix makes it a TLS port; the number
    // chosen is read back below for the URL.
    const char* options[] = {"listening_ports", "127.0.0.1:0s", "num_threads", "8", nullptr};
    mg_context* context = mg_start(&callbacks, nullptr, options);
    if (!context) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    mg_server_port ports[2]{};
    if (mg_get_server_ports(context, 2, ports) < 1) {
        std::fprintf(stderr, "no server port\n");
        return 1;
    }
    const std::wstring url = L"https://127.0.0.1:" + std::to_wstring(ports[0].port) + L"/call";

    CCorvCURL::SetTrustedCertificates(d + "/server.crt", true);
    // The result is ignored: the call only keeps first-use costs out of the first batch.
    OneCall(url);  // warm-up
    Run("trust: system + file", url, calls, threads);
    CCorvCURL::SetTrustedCertificates(d + "/server.crt", false);
    Run("trust: file alone", url, calls, threads);

    // The server is stopped before its certificate folder is removed.
    mg_stop(context);
    CCorvCURL::SetTrustedCertificates("");
    std::system(("rm -rf '" + d + "'").c_str());
    curl_global_cleanup();
    return 0;
}
