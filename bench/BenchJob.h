// What the benchmark drivers share: process CPU and peak memory, and one engine job run
// to its end with errors printed and never retried.
#pragma once
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/core/CTransferError.h"
#include "common/core/CorvUtility.h"
#include "common/engine/CTransferManagerBaseThread.h"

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

}  // namespace bench
