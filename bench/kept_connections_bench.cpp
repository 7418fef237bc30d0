// Many-file upload benchmark driver: the upload engine (what a page upload runs) sending
// many small files, and a TCP proxy that delays every byte it passes by a fixed time in
// each direction, so that requests meet the round trip of a distant server.
//
//   bench_kept_connections_bench upload URL FOLDER COUNT SESSIONS [CA_FILE]
//       uploads FOLDER/f0.bin .. f<COUNT-1>.bin in one job; prints one line of figures
//   bench_kept_connections_bench proxy PORT_FILE TARGET_PORT DELAY_MS
//       listens on 127.0.0.1 (a free port, written to PORT_FILE), forwards each
//       connection to 127.0.0.1:TARGET_PORT; runs until killed
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/shared_ptr.hpp>

#include "bench/BenchJob.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"

namespace {

int Upload(const std::string& url, const std::string& folder, int count, int sessions, const std::string& caFile)
{
    if (!caFile.empty())
        CCorvCURL::SetTrustedCertificates(caFile, false);
    auto settings = bench::UploadSettings(url, "bench-many", sessions);
    settings->SetResumeInfoPath(Utf8ToWide(folder + "/.pieces"));
    boost::shared_ptr<CFileInfoList> files(new CFileInfoList());
    files->IsFinishAdditionFile(true);
    uint64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        const std::string path = folder + "/" + name;
        CUploadFileInfoPtr file =
            CFileInfoList::CreateUploadFileInfo(static_cast<eTransferMode>(0), bench::kKey, bench::kIV);
        file->SetUniqueId(CreateUUIDString());
        file->SetURL(Utf8ToWide(url));
        file->SetFileName(Utf8ToWide(name));
        file->SetFilePath(Utf8ToWide(path));
        file->SetFileSize(bench::FileSize(path));
        bytes += bench::FileSize(path);
        files->InsertFileInfo(file);
    }
    const bench::JobResult run = bench::RunJob(*bench::UploadJob(settings, files));
    if (const int code = bench::Completed(run, "upload"))
        return code;
    std::printf("engine files=%d bytes=%llu sessions=%d seconds=%.3f cpu_s=%.2f\n", count,
                static_cast<unsigned long long>(bytes), sessions, run.seconds, run.cpu);
    return 0;
}

// Copies from one socket to the other, each piece sent delay after it was read.
void Pump(int from, int to, std::chrono::milliseconds delay)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + delay);
        ssize_t sent = 0;
        while (sent < n) {
            const ssize_t w = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
            if (w <= 0)
                break;
            sent += w;
        }
        if (sent < n)
            break;
    }
    ::shutdown(to, SHUT_WR);
    ::shutdown(from, SHUT_RD);
}

int Proxy(const std::string& portFile, int target, int delayMs)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 256) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    FILE* out = std::fopen(portFile.c_str(), "w");
    if (!out)
        return 1;
    std::fprintf(out, "%d\n", ntohs(address.sin_port));
    std::fclose(out);
    const std::chrono::milliseconds delay(delayMs);
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::thread([client, target, delay] {
            // A new connection costs its handshake's round trip before the first byte goes.
            std::this_thread::sleep_for(2 * delay);
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(static_cast<uint16_t>(target));
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::thread back(Pump, server, client, delay);
                Pump(client, server, delay);
                back.join();
            }
            if (server >= 0)
                ::close(server);
            ::close(client);
        }).detach();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "upload" && argc >= 6)
        return Upload(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), argc > 6 ? argv[6] : "");
    if (what == "proxy" && argc >= 5)
        return Proxy(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr,
                 "usage: %s upload URL FOLDER COUNT SESSIONS [CA_FILE]\n"
                 "       %s proxy PORT_FILE TARGET_PORT DELAY_MS\n",
                 argv[0], argv[0]);
    return 2;
}
