// Relay benchmark driver: engine jobs through an agent's /viatransfer, or straight to a
// transfer server for comparison. Prints one line of figures per job.
//
//   bench_relay_bench upload URL VIA FILE SESSIONS SLICE          (VIA "-": straight to URL)
//   bench_relay_bench download URL VIA DIR SIZE SESSIONS SLICE    (VIA "-": straight from URL)
//   bench_relay_bench held VIA FILE DIR SESSIONS SLICE            (upload and relay download at once)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/shared_ptr.hpp>
#include <curl/curl.h>

#include "bench/BenchJob.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CAdditionFileInfoQueue.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/engine/CSpeedCheckData.h"
#include "common/upload/CUploadManagerThread.h"

namespace {

std::string Name(const std::string& path)
{
    std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.find('?'));
}

// The units are binary: 1073741824 bytes in 4 s with 2 CPU s print as 256.0 MBps and 2.00 CPU s
// per GiB. With no bytes the CPU figure is 0 instead of a division by zero. The flush makes the
// line appear at once even when the output goes to a pipe or a file.
void Print(const std::string& what, uint64_t bytes, double seconds, double cpu)
{
    std::printf("%s bytes=%llu seconds=%.3f MBps=%.1f cpu_s_per_GiB=%.2f peak_rss_MiB=%.1f\n", what.c_str(),
                static_cast<unsigned long long>(bytes), seconds, bytes / 1048576.0 / seconds,
                bytes > 0 ? cpu / (bytes / 1073741824.0) : 0.0, bench::PeakRssKiB() / 1024.0);
    std::fflush(stdout);
}

std::shared_ptr<CPropertyDataBase> Settings(const std::string& serverUrl, int sessions, int64_t slice)
{
    // The held download names this same "relaybench" in the t parameter of its URL, so the two
    // strings have to change together.
    auto settings = bench::UploadSettings(serverUrl, "relaybench", sessions);
    settings->SetUploadSliceSize(slice);
    settings->SetDownloadSessionCount(sessions);
    settings->SetDownloadSliceSize(slice);
    // With no retries a failure ends the job and shows in its result, instead of being hidden in a
    // longer time.
    settings->SetRetryTransferCount(0);
    return settings;
}

boost::shared_ptr<CUploadManagerThread> UploadJob(const std::string& url, const std::string& via,
                                                  const std::string& path, int sessions, int64_t slice)
{
    auto settings = Settings(url, sessions, slice);
    // The resume data gets a path beside the source file, so the folder of that file matters as
    // well as the file itself.
    settings->SetResumeInfoPath(Utf8ToWide(path + ".pieces"));
    boost::shared_ptr<CFileInfoList> files(new CFileInfoList());
    files->IsFinishAdditionFile(true);
    CUploadFileInfoPtr file =
        CFileInfoList::CreateUploadFileInfo(static_cast<eTransferMode>(0), bench::kKey, bench::kIV);
    file->SetUniqueId(CreateUUIDString());
    // The URL is always the final target; a via other than "-" is set in addition to it and
    // doesn't replace it.
    file->SetURL(Utf8ToWide(url));
    if (via != "-")
        file->SetViaUrl(Utf8ToWide(via));
    file->SetFileName(Utf8ToWide(Name(path)));
    file->SetFilePath(Utf8ToWide(path));
    file->SetFileSize(bench::FileSize(path));
    files->InsertFileInfo(file);
    return bench::UploadJob(settings, files);
}

boost::shared_ptr<CDownloadManagerThread> DownloadJob(const std::string& url, const std::string& via,
                                                      const std::string& dir, uint64_t size, int sessions,
                                                      int64_t slice, bool held)
{
    auto settings = Settings(url, sessions, slice);
    // A held download reads a stream from the relay while the upload may still be running; a plain
    // one asks for ranges.
    settings->SetDownloadType(held ? "stream" : "range");
    settings->IsViaTransfer(held);
    boost::shared_ptr<CFileInfoList> files(new CFileInfoList());
    boost::shared_ptr<CDownloadFileInfo> file(new CDownloadFileInfo());
    file->SetUniqueId(CreateUUIDString());
    file->SetURL(Utf8ToWide(url));
    if (via != "-")
        file->SetViaUrl(Utf8ToWide(via));
    file->SetFileName(Utf8ToWide(held ? url.substr(url.rfind('=') + 1) : Name(url)));
    // The size is taken from the caller and isn't asked of the server, so the printed rate rests
    // on it too.
    file->SetFileSize(size);
    file->SetDownloadPath(Utf8ToWide(dir));
    files->InsertFileInfo(file);
    files->IsFinishAdditionFile(true);
    return boost::shared_ptr<CDownloadManagerThread>(
        new CDownloadManagerThread(settings, files, CSpeedCheckData(), nullptr));
}

int Report(const char* kind, const bench::JobResult& run, const std::string& what, uint64_t bytes)
{
    // The end state is looked at only for a job that started; one that didn't is reported as "not
    // started".
    if (!run.started || run.end != "completed") {
        std::printf("%s ended: %s\n", kind, run.started ? run.end.c_str() : "not started");
        return 1;
    }
    Print(what, bytes, run.seconds, run.cpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_ALL);
    const std::string what = argc > 1 ? argv[1] : "";
    // Stays 2 when no mode matches or arguments are missing, and each mode that runs overwrites
    // it.
    int rc = 2;
    if (what == "upload" && argc >= 7) {
        // The job is kept in a variable so that it outlives RunJob, which gets only a reference to
        // it.
        auto job = UploadJob(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoll(argv[6]));
        rc = Report("upload", bench::RunJob(*job),
                    std::string("upload sessions=") + argv[5] + (std::string(argv[3]) == "-" ? " direct" : " via"),
                    bench::FileSize(argv[4]));
    } else if (what == "download" && argc >= 8) {
        const uint64_t size = std::strtoull(argv[5], nullptr, 10);
        auto job = DownloadJob(argv[2], argv[3], argv[4], size, std::atoi(argv[6]), std::atoll(argv[7]), false);
        rc = Report("download", bench::RunJob(*job),
                    std::string("download sessions=") + argv[6] + (std::string(argv[3]) == "-" ? " direct" : " via"),
                    size);
    } else if (what == "held" && argc >= 7) {
        // The uploader sends to the relay, the downloader fetches from it, both at once.
        const std::string via = argv[2], path = argv[3], dir = argv[4];
        const int sessions = std::atoi(argv[5]);
        const int64_t slice = std::atoll(argv[6]);
        const uint64_t size = bench::FileSize(path);
        // The relay is the upload's own URL here, so no separate via is set.
        auto upload = UploadJob(via, "-", path, sessions, slice);
        // The size is that of the local source file, known before the upload has sent anything.
        auto download =
            DownloadJob(via + "?t=relaybench&fileName=" + Name(path), "-", dir, size, sessions, slice, true);
        bench::JobResult uploaded;
        // These readings are taken before either job starts, because the figures of a single job
        // wouldn't cover the other one.
        const double cpu0 = bench::CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        // The thread writes uploaded, so it must not be read before the join. The download runs on
        // this thread meanwhile, which is what makes the two overlap.
        std::thread up([&]() { uploaded = bench::RunJob(*upload); });
        const bench::JobResult downloaded = bench::RunJob(*download);
        up.join();
        // Started and end state come from the download; seconds and CPU are replaced by the span
        // of both jobs. If the download takes 4.0 s and the upload ends at 4.5 s, the line shows
        // about 4.5 s.
        bench::JobResult both = downloaded;
        both.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        both.cpu = bench::CpuSeconds() - cpu0;
        if (uploaded.end != "completed")
            std::printf("held upload ended: %s\n", uploaded.end.c_str());
        rc = Report("held download", both, "held sessions=" + std::to_string(sessions), size);
        // Comes after Report, which sets rc from the download alone: a failed upload makes the run
        // fail even when the download completed.
        if (uploaded.end != "completed")
            rc = 1;
    } else {
        std::fprintf(stderr,
                     "usage: %s upload URL VIA FILE SESSIONS SLICE\n"
                     "       %s download URL VIA DIR SIZE SESSIONS SLICE\n"
                     "       %s held VIA FILE DIR SESSIONS SLICE\n",
                     argv[0], argv[0], argv[0]);
    }
    curl_global_cleanup();
    return rc;
}
