// Transfer store figures with and without each index beside the keys: the store calls of a
// download job and of an upload job of FILES files with SLICES slices each, run against
// store files that already hold an unfinished earlier job of as many files (other targets),
// as a resumed or retried job finds them. Each configuration gets fresh files on disk.
// Prints the milliseconds of each store call over the job, with no index, with all five, and
// with all but one of them; nothing is asserted.
//
//   bench_store_index_bench [DIR] [FILES, default 2000] [SLICES, default 4] [REPEAT, default 3]
// DIR (default a new folder under /tmp) holds the store files; the median of REPEAT runs is
// printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "shared/store/CTransferInfoDBManager.h"

namespace {

struct SIndex {
    const char* file;  // store file in the folder "transferInfo"
    const char* name;
    const char* sql;
};

const SIndex kIndexes[] = {
    {"transferFileInfo", "transferDownloadFileInfo_table_downloadFullPath",
     "ON transferDownloadFileInfo_table (downloadFullPath)"},
    {"transferFileInfo", "transferDownloadFileInfo_table_corvaneFilePath",
     "ON transferDownloadFileInfo_table (corvaneFilePath)"},
    {"transferFileSlice", "transferDownloadFileSlice_table_uniqueId", "ON transferDownloadFileSlice_table (uniqueId)"},
    {"transferFileSlice", "transferDownloadFileSlice_table_corvaneFilePath",
     "ON transferDownloadFileSlice_table (corvaneFilePath)"},
    {"transferFileSlice", "transferFileSlice_table_uniqueId", "ON transferFileSlice_table (uniqueId)"},
};
const int kIndexCount = sizeof(kIndexes) / sizeof(kIndexes[0]);

double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

boost::shared_ptr<CDownloadFileInfo> DownloadFile(const std::string& job, int i, int slices)
{
    auto file = boost::make_shared<CDownloadFileInfo>();
    const std::wstring name = L"f" + std::to_wstring(i) + L".bin";
    file->SetUniqueId(job + "-u" + std::to_string(i));
    file->SetURL(L"http://127.0.0.1/" + name);
    file->SetFileName(name);
    file->SetFileSize(65536u * slices);
    file->SetDownloadPath(L"/tmp/bench-target/" + std::wstring(job.begin(), job.end()));
    file->SetNewFileName(name);
    file->SetCorvaneFileName(name + L".cvn");
    for (int s = 0; s < slices; ++s) {
        auto slice = boost::make_shared<CDownloadFileSlice>();
        slice->SetTransferStartOffset(65536u * s);
        slice->SetTransferEndOffset(65536u * (s + 1) - 1);
        file->InsertFileSlices(slice);
    }
    return file;
}

boost::shared_ptr<CTransferFileInfo> UploadFile(const std::string& job, int i, int slices)
{
    auto file = boost::make_shared<CTransferFileInfo>();
    file->SetUniqueId(job + "-u" + std::to_string(i));
    file->SetFilePath(L"/tmp/bench-source/f" + std::to_wstring(i) + L".bin");
    file->SetFileSize(65536u * slices);
    for (int s = 0; s < slices; ++s) {
        auto slice = boost::make_shared<CFileSlice>();
        slice->SetTransferStartOffset(65536u * s);
        slice->SetTransferEndOffset(65536u * (s + 1) - 1);
        file->InsertFileSlices(slice);
    }
    return file;
}

// Milliseconds spent in each store call of one run, in the order first called.
struct SFigures {
    std::vector<std::pair<std::string, double>> calls;
    template <typename F>
    void Time(const char* name, F call)
    {
        const double start = NowMs();
        call();
        const double spent = NowMs() - start;
        for (auto& entry : calls) {
            if (entry.first == name) {
                entry.second += spent;
                return;
            }
        }
        calls.emplace_back(name, spent);
    }
};

// Leaves the store's files with the indexes of mask and none of the others.
bool SetIndexes(const std::string& folder, unsigned mask)
{
    for (int i = 0; i < kIndexCount; ++i) {
        sqlite3* db = nullptr;
        const std::string path = folder + "/transferInfo/" + kIndexes[i].file;
        const std::string sql =
            (mask & (1u << i)) ? std::string("CREATE INDEX IF NOT EXISTS ") + kIndexes[i].name + " " + kIndexes[i].sql
                               : std::string("DROP INDEX IF EXISTS ") + kIndexes[i].name;
        bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!ok)
            return false;
    }
    return true;
}

bool Run(const std::string& folder, unsigned mask, int files, int slices, SFigures& out)
{
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (!std::filesystem::create_directories(folder, error))
        return false;
    CTransferInfoDBManager store;
    if (!store.CreateTable(folder) || !SetIndexes(folder, mask))
        return false;

    // The earlier, unfinished jobs.
    for (int i = 0; i < files; ++i) {
        auto down = DownloadFile("old", i, slices);
        store.InsertDownloadFileInfo("old", down);
        store.InsertDownloadFileSlices("old", down);
        auto up = UploadFile("oldup", i, slices);
        store.InsertUploadFileInfo("oldup", up);
        store.InsertUploadFileSlices("oldup", up);
    }

    // A download job: per file the resume look-up and its rows, per slice a progress write,
    // the completion check; a resumed run's look-ups by partial path; the rows removed by
    // unique id at completion and by partial path when the partial file is gone.
    const std::string job = "job";
    auto list = boost::make_shared<CFileInfoList>();
    std::vector<boost::shared_ptr<CDownloadFileInfo>> downloads;
    for (int i = 0; i < files; ++i)
        downloads.push_back(DownloadFile(job, i, slices));
    const std::vector<std::string> running = {job};
    for (auto& file : downloads) {
        out.Time("GetUniqueIdOfResumeDownloadFileInfo",
                 [&] { store.GetUniqueIdOfResumeDownloadFileInfo(list, file, running); });
        out.Time("InsertDownloadFileInfo", [&] { store.InsertDownloadFileInfo(job, file); });
        out.Time("InsertDownloadFileSlices", [&] { store.InsertDownloadFileSlices(job, file); });
    }
    for (auto& file : downloads) {
        for (int s = 0; s < slices; ++s) {
            out.Time("InsertDownloadFileSlice",
                     [&] { store.InsertDownloadFileSlice(job, file, file->GetFileSliceFromIndex(s)); });
        }
        out.Time("IsDownloadTransferCompleted",
                 [&] { store.IsDownloadTransferCompleted(job, file->GetDownloadFullPath()); });
    }
    for (int i = 0; i < files; ++i) {
        boost::shared_ptr<CFileInfo> loaded = DownloadFile(job, i, 0);
        const std::wstring partial = downloads[i]->GetCorvaneFilePath();
        out.Time("GetUniqueIdByCorvaneFilePath", [&] { store.GetUniqueIdByCorvaneFilePath(partial); });
        out.Time("LoadDownloadFileSlice", [&] { store.LoadDownloadFileSlice(downloads[i]->GetUniqueId(), loaded); });
    }
    for (auto& file : downloads) {
        const std::string id = file->GetUniqueId();
        const std::wstring partial = file->GetCorvaneFilePath();
        out.Time("RemoveDownloadFileInfoByUniqueId", [&] { store.RemoveDownloadFileInfoByUniqueId(id); });
        out.Time("RemoveDownloadFileSliceByUniqueId", [&] { store.RemoveDownloadFileSliceByUniqueId(id); });
        out.Time("RemoveDownloadFileInfo(path)", [&] { store.RemoveDownloadFileInfo(partial); });
        out.Time("RemoveDownloadFileSlice(path)", [&] { store.RemoveDownloadFileSlice(partial); });
    }

    // An upload job: per file its rows, a resumed run's slice look-up, the slice rows removed.
    std::vector<boost::shared_ptr<CTransferFileInfo>> uploads;
    for (int i = 0; i < files; ++i)
        uploads.push_back(UploadFile(job, i, slices));
    for (int i = 0; i < files; ++i) {
        out.Time("InsertUploadFileInfo", [&] { store.InsertUploadFileInfo(job, uploads[i]); });
        out.Time("InsertUploadFileSlices", [&] { store.InsertUploadFileSlices(job, uploads[i]); });
        boost::shared_ptr<CFileInfo> loaded = UploadFile(job, i, 0);
        out.Time("LoadUploadFileSlice", [&] { store.LoadUploadFileSlice(uploads[i]->GetUniqueId(), loaded); });
    }
    for (auto& file : uploads)
        out.Time("RemoveUploadFileSlice", [&] { store.RemoveUploadFileSlice(job, file); });
    return true;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/tmp/store_index_bench." + std::to_string(::getpid());
    const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int slices = argc > 3 ? std::atoi(argv[3]) : 4;
    const int repeat = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;

    struct SConfig {
        std::string name;
        unsigned mask;
    };
    const unsigned all = (1u << kIndexCount) - 1;
    std::vector<SConfig> configs = {{"none", 0}, {"all five", all}};
    for (int i = 0; i < kIndexCount; ++i)
        configs.push_back({std::string("all but ") + kIndexes[i].name, all & ~(1u << i)});

    std::printf("%d files x %d slices, beside an unfinished earlier job of as many; median of %d runs\n", files, slices,
                repeat);
    std::printf("indexes: A %s, B %s, C %s, D %s, E %s\n", kIndexes[0].name, kIndexes[1].name, kIndexes[2].name,
                kIndexes[3].name, kIndexes[4].name);
    std::printf("ms per job; columns: none, all, all but A .. all but E\n");
    std::vector<std::pair<std::string, std::vector<double>>> rows;  // call, median per config
    for (const SConfig& config : configs) {
        std::vector<SFigures> runs(repeat);
        for (int r = 0; r < repeat; ++r) {
            if (!Run(folder, config.mask, files, slices, runs[r])) {
                std::fprintf(stderr, "store in %s could not be made\n", folder.c_str());
                return 1;
            }
        }
        std::vector<double> totals;
        for (const SFigures& run : runs) {
            double total = 0;
            for (const auto& call : run.calls)
                total += call.second;
            totals.push_back(total);
        }
        for (std::size_t c = 0; c <= runs[0].calls.size(); ++c) {
            const bool isTotal = c == runs[0].calls.size();
            const std::string name = isTotal ? "total" : runs[0].calls[c].first;
            std::vector<double> values;
            for (std::size_t r = 0; r < runs.size(); ++r)
                values.push_back(isTotal ? totals[r] : runs[r].calls[c].second);
            if (rows.size() <= c)
                rows.push_back({name, {}});
            rows[c].second.push_back(Median(values));
        }
        std::fprintf(stderr, "%s done\n", config.name.c_str());
    }
    for (const auto& row : rows) {
        std::printf("%-36s", row.first.c_str());
        for (double value : row.second)
            std::printf(" %8.1f", value);
        std::printf("\n");
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return 0;
}
