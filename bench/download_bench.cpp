// Download benchmark driver: one download job of one URL into a folder with N sessions
// and a slice size (ranged GETs). Prints one line of figures.
//
//   bench_download_bench URL DIR SESSIONS SLICE_BYTES [WRITE_BUFFER_LIMIT_BYTES]
//   bench_download_bench @LIST DIR SESSIONS SLICE_BYTES [WRITE_BUFFER_LIMIT_BYTES]
// A file keeps the last path segment of its URL as its name; its size comes from a HEAD.
// With @LIST the job downloads every file of LIST, one "URL SIZE" line each.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <curl/curl.h>

#include "bench/BenchJob.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/engine/CSpeedCheckData.h"

namespace {

// Content length of url by a HEAD request; -1 when unknown.
long long RemoteSize(const std::string& url)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return -1;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_off_t length = -1;
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    }
    curl_easy_cleanup(curl);
    return status / 100 == 2 ? static_cast<long long>(length) : -1;
}

std::string NameOf(const std::string& url)
{
    std::string name = url.substr(url.rfind('/') + 1);
    return name.substr(0, name.find('?'));
}

// The files to fetch: "URL SIZE" lines of an @LIST argument, or one URL sized by a HEAD.
bool Targets(const std::string& arg, std::vector<std::pair<std::string, long long>>& out)
{
    if (arg.empty() || arg[0] != '@') {
        const long long size = RemoteSize(arg);
        if (size < 0) {
            std::fprintf(stderr, "no size for %s\n", arg.c_str());
            return false;
        }
        out.emplace_back(arg, size);
        return true;
    }
    std::ifstream list(arg.substr(1));
    std::string url;
    long long size = 0;
    while (list >> url >> size)
        out.emplace_back(url, size);
    return !out.empty();
}

int Download(const std::string& target, const std::string& dir, int sessions, int64_t slice, uint64_t limit)
{
    std::vector<std::pair<std::string, long long>> targets;
    if (!Targets(target, targets))
        return 2;
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetTransferId("bench");
    settings->SetUseProxy(false);
    settings->SetConnectTimeoutSecond(10);
    settings->SetSocketTimeoutSecond(600);
    settings->IsHighSpeed(true);
    settings->SetDownloadSessionCount(sessions);
    settings->SetDownloadSliceSize(slice);
    settings->SetDownloadType("range");
    settings->SetRetryTransferCount(0);
    if (limit > 0)
        settings->SetLimiteWriteBufferSize(limit);
    boost::shared_ptr<CFileInfoList> files(new CFileInfoList());
    long long size = 0;
    for (const auto& one : targets) {
        boost::shared_ptr<CDownloadFileInfo> file(new CDownloadFileInfo());
        file->SetUniqueId(CreateUUIDString());
        file->SetURL(Utf8ToWide(one.first));
        file->SetFileName(Utf8ToWide(NameOf(one.first)));
        file->SetFileSize(static_cast<uint64_t>(one.second));
        file->SetDownloadPath(Utf8ToWide(dir));
        files->InsertFileInfo(file);
        size += one.second;
    }
    files->IsFinishAdditionFile(true);
    boost::shared_ptr<CDownloadManagerThread> manager(
        new CDownloadManagerThread(settings, files, CSpeedCheckData(), nullptr));
    const bench::JobResult run = bench::RunJob(*manager);
    if (!run.started)
        return 2;
    if (run.end != "completed") {
        std::printf("download ended: %s\n", run.end.c_str());
        return 1;
    }
    const double seconds = run.seconds;
    const double cpu = run.cpu;
    const double bytes = static_cast<double>(size);
    std::printf(
        "engine files=%zu sessions=%d slice=%lld bytes=%lld seconds=%.3f MBps=%.1f cpu_s_per_GiB=%.2f peak_rss_MiB=%.1f\n",
        targets.size(), sessions, static_cast<long long>(slice), size, seconds, bytes / 1048576.0 / seconds,
        bytes > 0 ? cpu / (bytes / 1073741824.0) : 0.0, bench::PeakRssKiB() / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s URL|@LIST DIR SESSIONS SLICE_BYTES [WRITE_BUFFER_LIMIT_BYTES]\n", argv[0]);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    const int rc = Download(argv[1], argv[2], std::atoi(argv[3]), std::atoll(argv[4]),
                            argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 0);
    curl_global_cleanup();
    return rc;
}
