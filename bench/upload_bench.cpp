// Upload benchmark driver: one upload job of one file against a transfer server, or the
// per-slice encryption / compression throughput over a file. Prints one line of figures.
//
//   bench_upload_bench upload URL FILE SESSIONS SLICE_BYTES [plain|encrypt|compress]
//   bench_upload_bench piece aes|zip FILE SLICE_BYTES WORK_DIR
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/shared_ptr.hpp>

#include "bench/BenchJob.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CAdditionFileInfoQueue.h"
#include "common/datamodel/CCompressFileSlice.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CEncryptFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/engine/CSpeedCheckData.h"
#include "common/upload/CUploadCompressSlice.h"
#include "common/upload/CUploadEncryptSlice.h"
#include "common/upload/CUploadManagerThread.h"

namespace {

void Print(const char* what, uint64_t bytes, double seconds, double cpu)
{
    const double mib = bytes / 1048576.0;
    std::printf("%s bytes=%llu seconds=%.3f MBps=%.1f cpu_s_per_GiB=%.2f peak_rss_MiB=%.1f\n", what,
                static_cast<unsigned long long>(bytes), seconds, mib / seconds, cpu / (bytes / 1073741824.0),
                bench::PeakRssKiB() / 1024.0);
}

int Upload(const std::string& url, const std::string& path, int sessions, int64_t slice, const std::string& mode)
{
    auto settings = bench::UploadSettings(url, "bench", sessions);
    settings->SetUploadSliceSize(slice);
    settings->SetResumeInfoPath(Utf8ToWide(path + ".pieces"));
    const eTransferMode transferMode = static_cast<eTransferMode>(mode == "encrypt" ? 1 : mode == "compress" ? 2 : 0);
    boost::shared_ptr<CFileInfoList> files(new CFileInfoList());
    files->IsFinishAdditionFile(true);
    CUploadFileInfoPtr file = CFileInfoList::CreateUploadFileInfo(transferMode, bench::kKey, bench::kIV);
    const uint64_t size = bench::FileSize(path);
    file->SetUniqueId(CreateUUIDString());
    file->SetURL(Utf8ToWide(url));
    file->SetFileName(Utf8ToWide(path.substr(path.rfind('/') + 1)));
    file->SetFilePath(Utf8ToWide(path));
    file->SetFileSize(size);
    if (transferMode == 1)
        boost::dynamic_pointer_cast<CEncryptFileInfo>(file)->SetEncryptFileSize(size + 16 - size % 16);
    files->InsertFileInfo(file);
    const bench::JobResult run = bench::RunJob(*bench::UploadJob(settings, files));
    if (const int code = bench::Completed(run, "upload"))
        return code;
    const double seconds = run.seconds;
    Print(("engine sessions=" + std::to_string(sessions) + " mode=" + mode).c_str(), size, seconds, run.cpu);
    return 0;
}

int Piece(const std::string& kind, const std::string& path, int64_t slice, const std::string& work)
{
    const uint64_t size = bench::FileSize(path);
    const eTransferMode mode = static_cast<eTransferMode>(kind == "aes" ? 1 : 2);
    CUploadFileInfoPtr file = CFileInfoList::CreateUploadFileInfo(mode, bench::kKey, bench::kIV);
    file->SetFileName(L"bench.bin");
    file->SetFilePath(Utf8ToWide(path));
    file->SetFileSize(size);
    file->SetSliceSize(slice);
    const double cpu0 = bench::CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        bool last = false, flag = false;
        if (kind == "aes") {
            CUploadEncryptSlice encrypt;
            encrypt.SetEncryptFolderPath(Utf8ToWide(work));
            encrypt.SetEncryptKey(bench::kKey);
            encrypt.SetEncryptIV(bench::kIV);
            auto made = encrypt.Run(file, last, flag);
            if (!made)
                break;
            made->SetTransferCompleted(true);  // the piece is removed with the slice record
        } else {
            CUploadCompressSlice compress;
            compress.SetCompressFolderPath(Utf8ToWide(work));
            auto made = compress.Run(file, last, flag);
            if (!made)
                break;
            made->SetTransferCompleted(true);
        }
        if (last)
            break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Print(kind == "aes" ? "piece aes-256-cbc" : "piece zip", size, seconds, bench::CpuSeconds() - cpu0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "upload" && argc >= 6)
        return Upload(argv[2], argv[3], std::atoi(argv[4]), std::atoll(argv[5]), argc > 6 ? argv[6] : "plain");
    if (what == "piece" && argc >= 6)
        return Piece(argv[2], argv[3], std::atoll(argv[4]), argv[5]);
    std::fprintf(stderr,
                 "usage: %s upload URL FILE SESSIONS SLICE [plain|encrypt|compress]\n"
                 "       %s piece aes|zip FILE SLICE WORK_DIR\n",
                 argv[0], argv[0]);
    return 2;
}
