// Download jobs for tests: settings, a file list, a download folder, the manager and a
// recording harness, plus an in-memory store of the rows a job would keep.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "common/engine/EngineTypes.h"
#include "tests/support/TestTransferJob.h"
#include "tests/support/TestUtil.h"

class CDownloadFileInfo;
class CDownloadManagerThread;
class CFileInfoList;
class CPropertyDataBase;

namespace testutil {

// Bytes of a repeatable pattern that differs with the seed.
std::string PatternBytes(size_t size, unsigned seed);
// The stored form of an encrypted download: AES-256-CBC with PKCS #7 padding
// (32-byte key, 16-byte IV).
std::string AesEncrypt(const std::string& plain, const unsigned char* key, const unsigned char* iv);

// Keeps the rows a job's store would keep, through the manager's database callbacks.
class DownloadSliceStore {
public:
    void Attach(CDownloadManagerThread* manager);
    // Writes of the file's row (the record alone or with all its slices).
    int RowWrites(const std::string& id);
    // Fills a fresh record with the stored row and slices; the bytes already on disk.
    uint64_t Restore(const std::string& id, const boost::shared_ptr<CDownloadFileInfo>& file);

private:
    struct Slice {
        uint64_t start = 0, end = 0;
        int64_t written = 0;
        bool completed = false;
    };
    struct File {
        std::wstring newName, partialName;
        int64_t sliceSize = 0;
        uint64_t createdSize = 0;
        bool firstSchedule = false;
        int rowWrites = 0;
        std::map<uint64_t, Slice> slices;
    };
    void Save(const std::string& id, const engine::FileSlicePtr& slice);

    std::mutex m_mutex;
    std::map<std::string, File> m_files;
};

struct DownloadJobOptions {
    std::string transferId = "dl-test";
    int64_t sliceSize = 4096;
    int socketTimeoutSecond = 10;
    bool highSpeed = false;
    // Where the files go; empty: a temporary folder of the job's own.
    std::string folder;
    // How long Finish waits for the end callback.
    std::chrono::seconds finishTimeout{60};
};

// One download job against a test server; settings can be changed before Start.
class DownloadTestJob {
public:
    explicit DownloadTestJob(int sessions = 3, const std::string& type = "range",
                             const DownloadJobOptions& options = DownloadJobOptions());
    ~DownloadTestJob();
    DownloadTestJob(const DownloadTestJob&) = delete;
    DownloadTestJob& operator=(const DownloadTestJob&) = delete;

    // A record of the job's folder, added to the file list.
    boost::shared_ptr<CDownloadFileInfo> Add(const std::string& id, const std::string& url, const std::wstring& name,
                                             uint64_t size, bool crypt = false);
    // Makes the manager (with the store and duplicate rule, when set) and runs it.
    void Start(TestTransferJob::ConfirmMode mode = TestTransferJob::CONFIRM_FAIL, bool finished = true);
    // Waits for the end callback and joins; the end event name ("completed", "error",
    // "cancel", "pause"), "timeout" or "none".
    std::string Finish();
    // Start and Finish; "not started" when the manager does not run.
    std::string Run(TestTransferJob::ConfirmMode mode = TestTransferJob::CONFIRM_FAIL);

    std::string Folder() const;
    std::string Path(const std::string& name) const;
    // The last confirmed error, for failure messages.
    std::string LastError() const;

    std::shared_ptr<CPropertyDataBase> settings;
    boost::shared_ptr<CFileInfoList> files;
    // The job's own folder; null when the options named one. May be handed on to a later job.
    std::unique_ptr<TempDir> dir;
    boost::shared_ptr<CDownloadManagerThread> manager;
    std::unique_ptr<TestTransferJob> job;
    // Attached at Start when set.
    DownloadSliceStore* store = nullptr;
    engine::DuplicateFileCallback duplicate;
    // Runs on the new manager right before Run (to replace callbacks, for example).
    std::function<void(CDownloadManagerThread&)> prepare;

private:
    bool Launch(TestTransferJob::ConfirmMode mode, bool finished);

    std::string m_folder;
    std::chrono::seconds m_finishTimeout;
};

}  // namespace testutil
