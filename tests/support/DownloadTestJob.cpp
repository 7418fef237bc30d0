/*
 * Runs a download manager inside a test and reduces its outcome to one word. Add fills the file
 * list, Launch builds the manager with its test job and callbacks, and Finish waits for the end
 * and picks the closing event. DownloadSliceStore stands in for the database: it records the rows
 * and slices the manager saves, and Restore puts them into a new file object so that a later job
 * can resume. The store and the other hooks must be set before Launch, which installs them ahead
 * of Run.
 */
#include "tests/support/DownloadTestJob.h"

#include <gtest/gtest.h>
#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"

namespace testutil {

// The i / 251 term shifts the pattern, which would otherwise repeat every 256 bytes, so data
// written at a wrong offset shows up. With seed 1, byte 0 is 17 and byte 256 is 18.
std::string PatternBytes(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xff);
    return data;
}

// The key must hold 32 bytes and the iv 16. The filter's default padding for CBC always adds
// bytes, so 16 bytes of plain text give 32.
std::string AesEncrypt(const std::string& plain, const unsigned char* key, const unsigned char* iv)
{
    std::string out;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(key, 32, iv);
    // The source pumps all the text during construction and owns the filter and sink, so neither
    // is deleted here.
    CryptoPP::StringSource source(plain, true,
                                  new CryptoPP::StreamTransformationFilter(enc, new CryptoPP::StringSink(out)));
    return out;
}

// ---- DownloadSliceStore ----

void DownloadSliceStore::Attach(CDownloadManagerThread* manager)
{
    // The callbacks keep a pointer to this store, so it must outlive the manager's use of them.
    // Each takes m_mutex, as do the methods a test calls to read the store.
    manager->SetInsertFileInfoDBCallback([this](engine::FileInfoPtr f) {
        auto d = boost::dynamic_pointer_cast<CDownloadFileInfo>(f);
        std::lock_guard<std::mutex> lock(m_mutex);
        File& s = m_files[d->GetUniqueId()];
        s.newName = d->GetNewFileName();
        s.partialName = d->GetCorvaneFileName();
        s.sliceSize = d->GetSliceSize();
        s.createdSize = d->GetCreatedSliceSize();
        s.firstSchedule = d->GetFirstSchedule();
        ++s.rowWrites;
        return true;
    });
    manager->SetInsertFileSliceDBCallback([this](engine::FileInfoPtr f, engine::FileSlicePtr slice) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Save(f->GetUniqueId(), slice);
        return true;
    });
    manager->SetInsertFileSlicesDBCallback([this](engine::FileInfoPtr f) {
        auto d = boost::dynamic_pointer_cast<CDownloadFileInfo>(f);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Saving all slices at once counts as a row write; the callback for a single slice does
        // not.
        ++m_files[d->GetUniqueId()].rowWrites;
        for (int i = 0; i < d->GetFileSliceCount(); ++i)
            Save(d->GetUniqueId(), d->GetFileSliceFromIndex(i));
        return true;
    });
}

void DownloadSliceStore::Save(const std::string& id, const engine::FileSlicePtr& slice)
{
    // The caller holds m_mutex. Slices are keyed by start offset, so saving one again replaces its
    // end, progress and completed state instead of adding a second entry.
    Slice& s = m_files[id].slices[slice->GetTransferStartOffset()];
    s.start = slice->GetTransferStartOffset();
    s.end = slice->GetTransferEndOffset();
    s.written = slice->GetTotalTransferBytes();
    s.completed = slice->IsTransferCompleted();
}

int DownloadSliceStore::RowWrites(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_files.find(id);
    return it == m_files.end() ? 0 : it->second.rowWrites;
}

uint64_t DownloadSliceStore::Restore(const std::string& id, const boost::shared_ptr<CDownloadFileInfo>& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An id that was never saved throws std::out_of_range, so a resume test cannot go on with an
    // empty state by mistake.
    const File& s = m_files.at(id);
    file->SetNewFileName(s.newName);
    file->SetCorvaneFileName(s.partialName);
    file->SetSliceSize(s.sliceSize);
    file->SetCreatedSliceSize(s.createdSize);
    file->SetFirstSchedule(s.firstSchedule);
    uint64_t stored = 0;
    for (const auto& entry : s.slices) {
        boost::shared_ptr<CDownloadFileSlice> slice(new CDownloadFileSlice());
        slice->SetTransferStartOffset(entry.second.start);
        slice->SetTransferEndOffset(entry.second.end);
        slice->SetTotalTransferBytes(entry.second.written);
        slice->SetTransferBytes(entry.second.written);
        slice->SetTransferCompleted(entry.second.completed);
        file->InsertFileSlices(slice);
        // The file's own count must grow with its slices. Two slices with 100 and 30 bytes written
        // add 130 to it, which is also the result.
        file->IncTransferBytes(static_cast<uint64_t>(entry.second.written));
        stored += static_cast<uint64_t>(entry.second.written);
    }
    return stored;
}

// ---- DownloadTestJob ----

DownloadTestJob::DownloadTestJob(int sessions, const std::string& type, const DownloadJobOptions& options)
    : settings(std::make_shared<CPropertyDataBase>()),
      files(new CFileInfoList()),
      dir(options.folder.empty() ? new TempDir() : nullptr),
      m_folder(options.folder),
      m_finishTimeout(options.finishTimeout)
{
    settings->SetTransferId(options.transferId);
    settings->SetConnectTimeoutSecond(5);
    settings->SetSocketTimeoutSecond(options.socketTimeoutSecond);
    settings->SetUseProxy(false);
    if (options.highSpeed)
        settings->IsHighSpeed(true);
    settings->SetDownloadSessionCount(sessions);
    settings->SetDownloadSliceSize(options.sliceSize);
    settings->SetDownloadType(type);
    settings->SetRetryTransferCount(0);
}

DownloadTestJob::~DownloadTestJob() = default;

boost::shared_ptr<CDownloadFileInfo> DownloadTestJob::Add(const std::string& id, const std::string& url,
                                                          const std::wstring& name, uint64_t size, bool crypt)
{
    // The crypt flag picks the class as well as the property set below, so the two agree. The
    // returned object is the one in the list, so a test can still change it, with Restore for
    // example, before Launch.
    boost::shared_ptr<CDownloadFileInfo> file(crypt ? new CDecryptFileInfo() : new CDownloadFileInfo());
    file->SetUniqueId(id);
    file->SetURL(Utf8ToWide(url));
    file->SetFileName(name);
    file->SetFileSize(size);
    file->SetCrypt(crypt);
    file->SetDownloadPath(Utf8ToWide(Folder()));
    files->InsertFileInfo(file);
    return file;
}

bool DownloadTestJob::Launch(TestTransferJob::ConfirmMode mode, bool finished)
{
    // Given false, the list stays open for files added after the start.
    files->IsFinishAdditionFile(finished);
    manager.reset(new CDownloadManagerThread(settings, files, CSpeedCheckData(), nullptr));
    job.reset(new TestTransferJob(manager.get()));
    job->SetConfirm(mode);
    // The callbacks are installed before Run, so none of the manager's early saves are missed.
    if (store)
        store->Attach(manager.get());
    if (duplicate)
        manager->SetDuplicateFileCallback(duplicate);
    if (prepare)
        prepare(*manager);
    return manager->Run(false, false);
}

// The assertion needs a void function, and its failure returns from Start alone: the calling test
// goes on unless it checks for a fatal failure. Run uses Launch directly to report the same case
// as a word.
void DownloadTestJob::Start(TestTransferJob::ConfirmMode mode, bool finished) { ASSERT_TRUE(Launch(mode, finished)); }

std::string DownloadTestJob::Finish()
{
    // Launch must have run before, as it creates both job and manager.
    const bool ended = job->WaitForEnd(m_finishTimeout);
    // Joined even after a time-out, so "timeout" is returned only once the manager's thread has
    // ended.
    manager->join();
    if (!ended)
        return "timeout";
    // The first closing event in recorded order decides; other events are passed over. A job that
    // ended without one gives "none".
    for (const std::string& e : job->Events())
        if (e == "completed" || e == "error" || e == "cancel" || e == "pause")
            return e;
    return "none";
}

std::string DownloadTestJob::Run(TestTransferJob::ConfirmMode mode)
{
    if (!Launch(mode, true))
        return "not started";
    return Finish();
}

// With a folder given in the options, dir is null and that folder is used, so a second job can
// work on the files of an earlier one.
std::string DownloadTestJob::Folder() const { return dir ? dir->path() : m_folder; }

std::string DownloadTestJob::Path(const std::string& name) const { return Folder() + "/" + name; }

std::string DownloadTestJob::LastError() const
{
    const auto errors = job->Confirmations();
    if (errors.empty())
        return "no error";
    // Only the latest confirmation is reported, in the form "function: message (file)".
    const CTransferError& e = errors.back();
    return WideToUtf8(e.GetErrorFunction() + L": " + e.GetErrorMessage() + L" (" + e.GetFileName() + L")");
}

}  // namespace testutil
