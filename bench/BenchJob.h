// What the benchmark drivers share: process CPU and peak memory, one engine job run to its
// end with errors printed and never retried, and the parts of an upload job.
#pragma once
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "common/core/CPropertyDataBase.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CAdditionFileInfoQueue.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/engine/CSpeedCheckData.h"
#include "common/engine/CTransferManagerBaseThread.h"
#include "common/upload/CUploadManagerThread.h"

namespace bench {

inline double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

inline long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct JobResult {
    bool started = false;
    std::string end;  // "completed", "error", "cancel" or "pause"
    double seconds = 0;
    double cpu = 0;
};

// Runs the job and waits for it; wall and CPU seconds from start to join.
inline JobResult RunJob(CTransferManagerBaseThread& manager)
{
    JobResult result;
    std::mutex mutex;
    auto finish = [&](const char* state) {
        std::lock_guard<std::mutex> lock(mutex);
        result.end = state;
    };
    manager.SetTransferErrorConfirmCallback([&manager](CTransferError& error) {
        std::fprintf(stderr, "error: %s %d %s %s\n", WideToUtf8(error.GetErrorType()).c_str(), error.GetStatusCode(),
                     WideToUtf8(error.GetErrorFunction()).c_str(), WideToUtf8(error.GetErrorMessage()).c_str());
        manager.SetRetryTransfer(false);
        return true;
    });
    manager.SetTransferCompletedCallback([&] { finish("completed"); });
    manager.SetTransferErrorCallback([&] { finish("error"); });
    manager.SetTransferCancelCallback([&] { finish("cancel"); });
    manager.SetTransferPauseCallback([&] { finish("pause"); });
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!manager.Run(false, false))
        return result;
    result.started = true;
    manager.join();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    result.cpu = CpuSeconds() - cpu0;
    std::lock_guard<std::mutex> lock(mutex);
    return result;
}

// 0 once the job completed; else what it ended in is printed (what names the job) and
// the driver's exit status returned: 1 for an end other than completed, 2 for no start.
inline int Completed(const JobResult& run, const char* what)
{
    if (!run.started)
        return 2;
    if (run.end != "completed") {
        std::printf("%s ended: %s\n", what, run.end.c_str());
        return 1;
    }
    return 0;
}

// The key and IV of the drivers' encrypted files.
inline const unsigned char kKey[32] = {7};
inline const unsigned char kIV[16] = {3};

inline uint64_t FileSize(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Settings of a job id to the server url: no proxy, 10 s to connect, 600 s for a socket,
// high speed, and sessions upload sessions.
inline std::shared_ptr<CPropertyDataBase> UploadSettings(const std::string& url, const std::string& id, int sessions)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetServerInfoUrl(Utf8ToWide(url));
    settings->SetTransferId(id);
    settings->SetTransferName("Bench");
    settings->SetUseProxy(false);
    settings->SetConnectTimeoutSecond(10);
    settings->SetSocketTimeoutSecond(600);
    settings->IsHighSpeed(true);
    settings->SetUploadSessionCount(sessions);
    return settings;
}

// The upload engine on files with settings, files added while it runs coming to an empty queue.
inline boost::shared_ptr<CUploadManagerThread> UploadJob(const std::shared_ptr<CPropertyDataBase>& settings,
                                                         const boost::shared_ptr<CFileInfoList>& files)
{
    boost::shared_ptr<CAdditionFileInfoQueue> queue(new CAdditionFileInfoQueue());
    return boost::shared_ptr<CUploadManagerThread>(
        new CUploadManagerThread(settings, files, queue, CSpeedCheckData(), nullptr));
}

}  // namespace bench
