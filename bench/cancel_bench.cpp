// Cancel latency driver: runs a rate-capped download or upload job several times, cancels
// each run DELAY_MS after every session has a slice in flight, and prints how long the job
// took from the cancel to its end callback and to the end of its thread, with median and
// maximum.
//
//   bench_cancel_bench download URL SIZE DIR [RUNS SESSIONS SLICE_BYTES RATE_KIB_S DELAY_MS]
//   bench_cancel_bench upload SERVER_INFO_URL FILE [RUNS SESSIONS SLICE_BYTES RATE_KIB_S DELAY_MS]
// RATE_KIB_S is the job's cap (shared by its sessions). Defaults: 5 runs, 2 sessions,
// 8 MiB slices, 64 KiB/s, 3000 ms.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <curl/curl.h>

#include "bench/BenchJob.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CAdditionFileInfoQueue.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/engine/CSpeedCheckData.h"
#include "common/upload/CUploadManagerThread.h"

namespace {

// A steady clock does not jump when the system time is set, so the measured intervals stay true.
typedef std::chrono::steady_clock Clock;

// With the defaults a slice of 8 MiB at 64 KiB/s takes at least 128 s, so a cancel after 3 s lands
// in the middle of the slices.
struct Options {
    int runs = 5;
    // Also the number of transferring threads that CancelRun waits for before it starts the delay.
    int sessions = 2;
    int64_t slice = 8 << 20;
    // Handed to SetLimitRate unchanged.
    int rate = 64;
    int delayMs = 3000;
};

struct Run {
    // Empty until the first end callback, which is what CancelRun waits on; "not started" when the
    // manager refuses to run.
    std::string end;
    // Both times stay at -1 for a job that did not start.
    double toEndMs = -1;   // cancel to end callback
    double toJoinMs = -1;  // cancel to the end of the manager's thread
    uint64_t bytes = 0;    // bytes received (download) or handed to libcurl (upload)
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs the job, cancels it delayMs after `sessions` slice requests move bytes, and times its end.
Run CancelRun(CTransferManagerBaseThread& manager, int sessions, int delayMs, const std::function<uint64_t()>& moved)
{
    // The callbacks below refer to these locals, so a started job is joined before they go out of
    // scope.
    Run run;
    std::mutex mutex;
    std::condition_variable ended;
    Clock::time_point endTime;
    auto finish = [&](const char* state) {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the first end counts; a later callback can change neither the state nor its time.
        if (run.end.empty()) {
            run.end = state;
            endTime = Clock::now();
        }
        ended.notify_all();
    };
    manager.SetTransferErrorConfirmCallback([&manager](CTransferError& error) {
        std::fprintf(stderr, "error: %s %d %s %s\n", WideToUtf8(error.GetErrorType()).c_str(), error.GetStatusCode(),
                     WideToUtf8(error.GetErrorFunction()).c_str(), WideToUtf8(error.GetErrorMessage()).c_str());
        // With the retry off, an error ends the run and shows up in the report instead of being
        // hidden by a new attempt.
        manager.SetRetryTransfer(false);
        return true;
    });
    manager.SetTransferCompletedCallback([&] { finish("completed"); });
    manager.SetTransferErrorCallback([&] { finish("error"); });
    manager.SetTransferCancelCallback([&] { finish("cancel"); });
    manager.SetTransferPauseCallback([&] { finish("pause"); });
    // The callbacks are set before this point, so even a job that ends at once is recorded.
    if (!manager.Run(false, false)) {
        run.end = "not started";
        return run;
    }
    // Bounds the wait: a job that never gets enough sessions going is still cancelled after 120 s
    // plus the delay.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
    while (manager.GetTransferringThreadCount() < sessions && Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A job that is already over will not reach the session count. Its delay and Terminate
            // still follow, so its cancel_to_end time comes out negative, about -3000 ms with the
            // default delay.
            if (!run.end.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // Taken before Terminate, so that the time spent inside that call is part of the latency.
    const Clock::time_point cancel = Clock::now();
    manager.Terminate(false);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers an end that came before this wait. There is no timeout: one of the
        // four end callbacks has to arrive.
        ended.wait(lock, [&] { return !run.end.empty(); });
    }
    manager.join();
    run.toJoinMs = Ms(Clock::now() - cancel);
    // endTime was set together with run.end and does not change afterwards, so it needs no lock
    // here.
    run.toEndMs = Ms(endTime - cancel);
    // Read after the join, when the manager's thread no longer adds to the count.
    run.bytes = moved();
    return run;
}

boost::shared_ptr<CDownloadManagerThread> MakeDownload(const std::string& url, uint64_t size, const std::string& dir,
                                                       const Options& o, int index)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    // The index keeps the runs apart: run 0 has the id cancel-bench-0 and the file run0.bin, so a
    // run does not meet the file of an earlier one.
    settings->SetTransferId("cancel-bench-" + std::to_string(index));
    settings->SetUseProxy(false);
    settings->SetConnectTimeoutSecond(10);
    settings->SetSocketTimeoutSecond(600);
    settings->IsHighSpeed(true);
    settings->SetDownloadSessionCount(o.sessions);
    settings->SetDownloadSliceSize(o.slice);
    settings->SetDownloadType("range");
    settings->SetRetryTransferCount(0);
    settings->SetLimitRate(o.rate);
    boost::shared_ptr<CFileInfoList> files(new CFileInfoList());
    boost::shared_ptr<CDownloadFileInfo> file(new CDownloadFileInfo());
    file->SetUniqueId(CreateUUIDString());
    file->SetURL(Utf8ToWide(url));
    file->SetFileName(Utf8ToWide("run" + std::to_string(index) + ".bin"));
    file->SetFileSize(size);
    file->SetDownloadPath(Utf8ToWide(dir));
    files->InsertFileInfo(file);
    // The one file is the whole job, so the list is declared finished at once.
    files->IsFinishAdditionFile(true);
    return boost::shared_ptr<CDownloadManagerThread>(
        new CDownloadManagerThread(settings, files, CSpeedCheckData(), nullptr));
}

boost::shared_ptr<CTransferManagerBaseThread> MakeUpload(const std::string& url, const std::string& path,
                                                         const Options& o, int index)
{
    auto settings = bench::UploadSettings(url, "cancel-bench-" + std::to_string(index), o.sessions);
    settings->SetUploadSliceSize(o.slice);
    settings->SetRetryTransferCount(0);
    settings->SetLimitRate(o.rate);
    // Derived from the source path without the index, so all runs share it: data.bin gives
    // data.bin.pieces.
    settings->SetResumeInfoPath(Utf8ToWide(path + ".pieces"));
    boost::shared_ptr<CFileInfoList> files(new CFileInfoList());
    files->IsFinishAdditionFile(true);
    CUploadFileInfoPtr file = CFileInfoList::CreateUploadFileInfo(static_cast<eTransferMode>(0), nullptr, nullptr);
    // FileSize gives 0 when the file cannot be read by stat, so a wrong path shows up as a job of
    // size 0.
    const uint64_t size = bench::FileSize(path);
    file->SetUniqueId(CreateUUIDString());
    file->SetURL(Utf8ToWide(url));
    file->SetFileName(Utf8ToWide("run" + std::to_string(index) + ".bin"));
    file->SetFilePath(Utf8ToWide(path));
    file->SetFileSize(size);
    files->InsertFileInfo(file);
    return bench::UploadJob(settings, files);
}

// Takes the vector by value, because sorting must not reorder the caller's runs.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Sorted 10, 20, 30 gives index 1, so 20; 10, 20, 30, 40 gives (20 + 30) / 2 = 25. The empty
    // case is tested first, as it has no element to read.
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Report(const char* kind, const std::vector<Run>& runs, const Options& o)
{
    std::vector<double> toEnd, toJoin;
    bool ok = true;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        std::printf("%s run=%zu end=%s cancel_to_end_ms=%.0f cancel_to_join_ms=%.0f moved_bytes=%llu\n", kind, i + 1,
                    r.end.c_str(), r.toEndMs, r.toJoinMs, static_cast<unsigned long long>(r.bytes));
        // One run that ended in any other way makes the exit status 1, yet its times still enter
        // the median and maximum.
        ok = ok && r.end == "cancel";
        toEnd.push_back(r.toEndMs);
        toJoin.push_back(r.toJoinMs);
    }
    // max_element is dereferenced, so runs must not be empty; ReadOptions guarantees at least one
    // run.
    std::printf("%s runs=%zu sessions=%d slice=%lld rate_KiBps=%d delay_ms=%d cancel_to_end_ms median=%.0f max=%.0f"
                " cancel_to_join_ms median=%.0f max=%.0f\n",
                kind, runs.size(), o.sessions, static_cast<long long>(o.slice), o.rate, o.delayMs, Median(toEnd),
                *std::max_element(toEnd.begin(), toEnd.end()), Median(toJoin),
                *std::max_element(toJoin.begin(), toJoin.end()));
    return ok ? 0 : 1;
}

// first is the index of the first optional argument: 5 for a download, 4 for an upload. Text that
// is not a number reads as 0, which becomes 1 run or 1 session.
Options ReadOptions(int argc, char** argv, int first)
{
    Options o;
    if (argc > first)
        o.runs = std::max(1, std::atoi(argv[first]));
    if (argc > first + 1)
        o.sessions = std::max(1, std::atoi(argv[first + 1]));
    // A slice of 0 or less keeps the default; main steps through the file by this value and would
    // never finish with 0.
    if (argc > first + 2 && std::atoll(argv[first + 2]) > 0)
        o.slice = std::atoll(argv[first + 2]);
    if (argc > first + 3)
        o.rate = std::atoi(argv[first + 3]);
    if (argc > first + 4)
        o.delayMs = std::max(0, std::atoi(argv[first + 4]));
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    // Done once, before any manager starts threads that use libcurl.
    curl_global_init(CURL_GLOBAL_ALL);
    // 2 stays the exit status when the arguments fit neither form; otherwise Report sets 0 or 1.
    int rc = 2;
    if (what == "download" && argc >= 5) {
        const Options o = ReadOptions(argc, argv, 5);
        std::vector<Run> runs;
        const uint64_t size = std::strtoull(argv[3], nullptr, 10);
        for (int i = 0; i < o.runs; ++i) {
            boost::shared_ptr<CDownloadManagerThread> manager = MakeDownload(argv[2], size, argv[4], o, i);
            // The random id that MakeDownload gave the file, needed to ask for its received bytes.
            const std::string id = manager->GetFileInfoList()->GetFileInfo(0)->GetUniqueId();
            // Adds up the bytes slice by slice, keyed by start offset: 20 MiB in 8 MiB slices asks
            // for the starts 0, 8 and 16 MiB. It refers to this iteration's manager, which
            // outlives CancelRun.
            auto received = [&]() {
                uint64_t total = 0;
                for (uint64_t start = 0; start < size; start += static_cast<uint64_t>(o.slice))
                    total += manager->GetReceivedBytes(id, start, 0);
                return total;
            };
            runs.push_back(CancelRun(*manager, o.sessions, o.delayMs, received));
        }
        rc = Report("download", runs, o);
    } else if (what == "upload" && argc >= 4) {
        const Options o = ReadOptions(argc, argv, 4);
        std::vector<Run> runs;
        for (int i = 0; i < o.runs; ++i) {
            boost::shared_ptr<CTransferManagerBaseThread> manager = MakeUpload(argv[2], argv[3], o, i);
            runs.push_back(
                CancelRun(*manager, o.sessions, o.delayMs, [&]() { return manager->GetTransferTotalBytes(); }));
        }
        rc = Report("upload", runs, o);
    } else {
        std::fprintf(stderr,
                     "usage: %s download URL SIZE DIR [RUNS SESSIONS SLICE_BYTES RATE_KIB_S DELAY_MS]\n"
                     "       %s upload SERVER_INFO_URL FILE [RUNS SESSIONS SLICE_BYTES RATE_KIB_S DELAY_MS]\n",
                     argv[0], argv[0]);
    }
    // The managers are local to the loops above, so their last references here are gone before
    // libcurl is shut down.
    curl_global_cleanup();
    return rc;
}
