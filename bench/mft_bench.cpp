// MFT reporter figures: 1,000 stored rows of one transfer delivered to a loopback
// receiver, beside ab posting the same row form to it; the reporter's CPU while the
// receiver answers 500; and the idle CPU with 1,000 failed transfers waiting for retry.
// The receiver runs in a child process, so the CPU figures are the reporter's own.
//
//   bench_mft_bench [idle seconds, default 60] [rows of the failing transfer, default 1000]
#include <civetweb.h>
#include <curl/curl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobmanager/CMFTManager.h"
#include "agent/jobmanager/CRetryTransferManagerThread.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CMFTStartTransferInfo.h"
#include "common/datamodel/CMFTTransferStatusInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/store/CTransferInfoDBManager.h"

namespace {

// Measures the reporter in phases that share one process: a baseline from ab, delivery to a
// receiver that answers 200, delivery to one that answers 500, and an idle wait. Each phase takes
// CPU and wall readings before and after and prints the difference, so a phase must be over before
// the next starts. This status is set in each forked child, which has its own copy of it, so the
// two receivers answer differently with the same handler. The managers are singletons: main drops
// its own references before it frees each instance.
int g_status = 200;

int Answer(mg_connection* connection)
{
    char buffer[8192];
    // Reads the posted body to its end before answering, so that none of it is left on a
    // connection that is kept for the next request.
    while (mg_read(connection, buffer, sizeof buffer) > 0) {
    }
    mg_printf(connection, "HTTP/1.1 %d X\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nOK", g_status);
    return 1;
}

// A receiver in a child process; gives its pid and port.
pid_t StartReceiver(int status, int port)
{
    const pid_t child = fork();
    // The parent returns here with the pid; the code below runs only in the child, which never
    // returns to main.
    if (child != 0)
        return child;
    g_status = status;
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.begin_request = Answer;
    const std::string ports = "127.0.0.1:" + std::to_string(port);
    // CivetWeb holds a worker thread for as long as a connection stays open, so there are more
    // threads than the 128 connections that ab opens at once.
    const char* options[] = {"listening_ports",   ports.c_str(), "num_threads", "160",
                             "enable_keep_alive", "yes",         nullptr};
    // _exit skips the exit handlers and the output buffers that the child copied from its parent.
    if (!mg_start(&callbacks, nullptr, options))
        _exit(1);
    // The server works on its own threads, so this one just sleeps until the SIGTERM from
    // StopReceiver ends the process.
    pause();
    _exit(0);
}

// Waits until the receiver accepts connections (at most 10 s).
bool WaitListening(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Each attempt takes a new socket, because one whose connect failed can't be relied on for
        // another try.
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        const bool up = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            close(probe);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits for the child after the signal, so that it doesn't stay behind as a zombie.
void StopReceiver(pid_t child)
{
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
}

// RUSAGE_SELF covers all threads of this process but not its children, which keeps the receivers
// and ab out of the figures.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Stores exactly rows rows: one start row, then rows - 1 more, the last of them the completion.
// 1000 gives a start, 998 server-info rows and a completion; 1 gives the start row alone. The
// settings with the receiver's URL go in first under the same id.
void StoreRows(CMFTManager& manager, const std::string& id, const std::string& url, int rows)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetMFTServerUrl(Utf8ToWide(url));
    manager.InsertPropertyData(id, settings, false);
    auto start = boost::make_shared<CMFTStartTransferInfo>();
    start->SetTransferId(id);
    start->SetAction(MFTTRANSFER_ACTION_START_TRANSFER);
    start->CreateString();
    manager.PushMftTransferInfo(start);
    for (int i = 1; i < rows; ++i) {
        auto row = boost::make_shared<CMFTTransferStatusInfo>();
        row->SetTransferId(id);
        // With 1000 rows the last pass has i = 999, and this picks the completion action.
        row->SetAction(i + 1 == rows ? MFTTRANSFER_ACTION_TRANSFER_COMPLETE : MFTTRANSFER_ACTION_TRANSFER_SERVER_INFO);
        row->CreateString();
        manager.PushMftTransferInfo(row);
    }
}

// Polls the reporter every pollMs (the polls count in this process's CPU time).
bool WaitGone(CMFTManager& manager, const std::string& id, double seconds, int pollMs)
{
    const double end = Now() + seconds;
    // The transfer counts as over once the manager no longer gives a thread for its id. That says
    // the thread has gone, not that its rows were accepted. The measured time can run over by up
    // to one poll interval.
    while (manager.GetMftTransferThread(id)) {
        if (Now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

// Gives 0 when the body file or the pipe can't be opened or ab prints no rate, and main then shows
// the ratio as 0.
double AbRate(const std::string& url, const std::string& folder)
{
    const std::string body = folder + "/row.txt";
    FILE* file = std::fopen(body.c_str(), "w");
    if (!file)
        return 0;
    std::fputs("_action=TransferServerInfo&_jsonData={\"Action\":\"TransferServerInfo\",\"TransferId\":\"bench\"}",
               file);
    std::fclose(file);
    const std::string command =
        "ab -q -n 1000 -c 128 -p " + body + " -T application/x-www-form-urlencoded " + url + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    double rate = 0;
    char line[512];
    // Lines of another form leave rate as it is, so the whole report can be scanned without
    // picking out the right line first.
    while (std::fgets(line, sizeof line, pipe))
        std::sscanf(line, "Requests per second: %lf", &rate);
    pclose(pipe);
    return rate;
}

}  // namespace

int main(int argc, char** argv)
{
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    // At least 1, since StoreRows always stores the start row and the printed count has to match.
    const int failRows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    char folderTemplate[] = "/tmp/mft-bench-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    // Derived from the pid so that runs side by side seldom collide: pid 45000 gives 25000, and
    // the failing receiver takes 25001.
    const int port = 20000 + getpid() % 20000;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mft";

    // The receivers are forked before this process starts any thread.
    const pid_t okReceiver = StartReceiver(200, port);
    const pid_t failReceiver = StartReceiver(500, port + 1);
    if (!WaitListening(port) || !WaitListening(port + 1)) {
        std::fprintf(stderr, "a receiver did not start (port %d or %d taken?)\n", port, port + 1);
        StopReceiver(okReceiver);
        StopReceiver(failReceiver);
        rmdir(folder.c_str());
        return 1;
    }
    // As the agent's start-up does.
    curl_global_init(CURL_GLOBAL_ALL);

    std::shared_ptr<CMFTManager> manager = CMFTManager::Instance(folder);
    // Runs before the first CPU reading, so starting ab isn't charged to the reporter.
    const double abRate = AbRate(url, folder);

    StoreRows(*manager, "bench-ok", url, 1000);
    double cpu = CpuSeconds();
    double wall = Now();
    manager->RunMftTransferThread("bench-ok", false);
    // A 2 ms poll keeps the error small in a short run; the failing phase polls each 200 ms, so
    // that the polls add little CPU to a long wait.
    const bool delivered = WaitGone(*manager, "bench-ok", 120, 2);
    wall = Now() - wall;
    cpu = CpuSeconds() - cpu;
    std::printf("ab: %.0f requests/s (1000 posts, 128 at a time)\n", abRate);
    // For example, 1000 rows in 2 s are 500 rows/s, which is 0.25 of an ab rate of 2000.
    std::printf("reporter: 1000 rows in %.2f s = %.0f rows/s (%.2f of ab), %.2f CPU s%s\n", wall, 1000 / wall,
                abRate > 0 ? 1000 / wall / abRate : 0.0, cpu, delivered ? "" : " (not all delivered)");

    // Against 500: every post of the start row fails until the reporter gives up.
    const std::string failUrl = "http://127.0.0.1:" + std::to_string(port + 1) + "/mft";
    StoreRows(*manager, "bench-fail", failUrl, failRows);
    cpu = CpuSeconds();
    wall = Now();
    manager->RunMftTransferThread("bench-fail", false);
    WaitGone(*manager, "bench-fail", 120, 200);
    wall = Now() - wall;
    cpu = CpuSeconds() - cpu;
    std::printf("reporter against 500 (%d rows): gave up after %.1f s, %.2f CPU s = %.2f %% of a core\n", failRows,
                wall, cpu, 100 * cpu / wall);
    // The transfer threads are ended first, then this reference is dropped, then the singleton is
    // freed; the receivers stay up until the reporter is gone.
    manager->TerminateAllMftTransferThread();
    manager.reset();
    CMFTManager::FreeInstance();
    StopReceiver(okReceiver);
    StopReceiver(failReceiver);

    // Idle: 1,000 failed transfers waiting for their next attempt (an hour away).
    CTransferInfoDBManager::Instance()->CreateTable(folder);
    // Both references are held through the idle measurement and released before the instances are
    // freed.
    std::shared_ptr<CActivateTransferManagerThread> jobs = CActivateTransferManagerThread::Instance();
    std::shared_ptr<CRetryTransferManagerThread> retry = CRetryTransferManagerThread::Instance();
    for (int i = 0; i < 1000; ++i) {
        auto record = boost::make_shared<CTransferInfo>("idle-" + std::to_string(i));
        record->SetRetryTransferCount(200);
        retry->Push(record);
    }
    // Gives the work started by the pushes time to settle, so that it doesn't count as idle CPU.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cpu = CpuSeconds();
    wall = Now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    wall = Now() - wall;
    cpu = CpuSeconds() - cpu;
    // For example, 0.06 CPU s over 60 s is 0.1 % of a core.
    std::printf("idle with 1000 failed transfers waiting: %.3f CPU s over %.0f s = %.3f %% of a core\n", cpu, wall,
                100 * cpu / wall);
    retry.reset();
    jobs.reset();
    // The table manager is freed after the two thread managers, and the folder given to it is
    // removed last.
    CRetryTransferManagerThread::FreeInstance();
    CActivateTransferManagerThread::FreeInstance();
    CTransferInfoDBManager::FreeInstance();
    std::system(("rm -rf " + folder).c_str());
    curl_global_cleanup();
    return 0;
}
