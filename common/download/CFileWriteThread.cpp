#include "common/download/CFileWriteThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <boost/filesystem.hpp>
#include <boost/thread/locks.hpp>
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CCorvaneFile.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvMessages.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CDecryptFileSlice.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/engine/CNamedMutexManager.h"
#include "common/engine/CTransferRequestFrame.h"
#include "common/engine/EngineThread.h"

boost::mutex CFileWriteThread::m_fileMutex;
#ifdef CORVANE_TEST_HOOKS
std::atomic<void (*)(CFileWriteThread&, CDownloadManagerThread&)> CFileWriteThread::s_beforeWriteHook{nullptr};
#endif
std::map<std::wstring, boost::shared_ptr<CNamedMutexManager>> CFileWriteThread::m_fileMutexList;

namespace {

// Bytes handed to one write call. Writes of whole megabytes make the kernel fill large
// page-cache folios, which costs several times the CPU of the same bytes in pieces of a few
// pages (measured: about 3x the writer's system time for 2 MiB writes).
const uint64_t WRITE_PIECE_BYTES = 65536;

// Writes length bytes at the handle's position, in pieces. False when a write fails.
bool WriteAll(CCorvaneFile& handle, const unsigned char* bytes, uint64_t length)
{
    const uint64_t piece = WRITE_PIECE_BYTES;
    uint64_t done = 0;
    while (done < length) {
        const uint64_t rest = length - done;
        const int written = handle.Write(bytes + done, static_cast<uint32_t>(rest > piece ? piece : rest));
        if (written <= 0)
            return false;
        done += static_cast<uint64_t>(written);
    }
    return true;
}

// Renames the partial file onto the final path. An existing regular file there (the empty
// one that reserved the name) is swapped with the partial file and then removed, with the
// same outcome as a rename over it: ext4 writes out every byte of a file renamed over
// another before the rename returns, which held a finished 1 GiB download for a second.
// The file there is made private first: for a moment it has the partial name.
bool RenameOnto(const boost::filesystem::path& from, const boost::filesystem::path& to)
{
    const char* source = from.c_str();
    const char* target = to.c_str();
    struct stat info {};
    if (::lstat(target, &info) == 0 && S_ISREG(info.st_mode) && ChmodRegularFile(target, CCorvaneFile::PRIVATE_MODE) &&
        ::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
        if (::unlink(source) == 0)
            return true;
        // Put the two back; the plain rename below reports what is wrong.
        ::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_EXCHANGE);
    }
    boost::system::error_code error;
    boost::filesystem::rename(from, to, error);
    return !error;
}

// True when path names a regular file of that size (not a link to one).
bool IsFileOfSize(const std::wstring& path, uint64_t size)
{
    struct stat info {};
    return ::lstat(WideToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<uint64_t>(info.st_size) == size;
}

// Runs one step under the named lock of a path.
template <typename F>
void WithPathLock(const std::wstring& path, F step)
{
    boost::shared_ptr<CNamedMutexManager> named = CFileWriteThread::GetFileMutex(path);
    {
        boost::lock_guard<boost::mutex> lock(named->GetMutex());
        step();
    }
    CFileWriteThread::RemoveFileMutex(path);
}

}  // namespace

// ---- command queue ----

CFileCommandQueue::CFileCommandQueue() : m_terminate(false) {}

CFileCommandQueue::~CFileCommandQueue() { Clear(); }

void CFileCommandQueue::Push(const CFileCommandItem& item)
{
    boost::lock_guard<boost::mutex> lock(m_dataMutex);
    m_items.push_back(item);
    m_signal.notify_one();
}

void CFileCommandQueue::PushFront(const CFileCommandItem& item)
{
    boost::lock_guard<boost::mutex> lock(m_dataMutex);
    if (m_terminate)
        return;
    m_items.push_front(item);
    m_signal.notify_one();
}

void CFileCommandQueue::PushTerminate()
{
    boost::lock_guard<boost::mutex> lock(m_dataMutex);
    m_terminate = true;
    m_items.push_front(CFileCommandItem(FILE_COMMAND_TERMINATE));
    m_signal.notify_one();
}

CFileCommandItem CFileCommandQueue::Pop()
{
    boost::lock_guard<boost::mutex> pop(m_popMutex);
    boost::unique_lock<boost::mutex> lock(m_dataMutex);
    while (m_items.empty())
        m_signal.wait(lock);
    CFileCommandItem item = m_items.front();
    m_items.pop_front();
    return item;
}

int CFileCommandQueue::Count() const
{
    boost::lock_guard<boost::mutex> lock(m_dataMutex);
    return static_cast<int>(m_items.size());
}

void CFileCommandQueue::Clear()
{
    boost::lock_guard<boost::mutex> lock(m_dataMutex);
    m_items.clear();
}

// ---- writer ----

CFileWriteThread::CFileWriteThread(CTransferManagerBaseThread* manager, const CPropertyDataBasePtr& property,
                                   const engine::FileInfoListPtr& fileList)
    : m_settings(property), m_fileList(fileList), m_manager(manager)
{
    m_log = std::make_shared<CCorvLog>(m_settings);
    m_thread = engine_thread::Start([this]() { Entry(); });
}

CFileWriteThread::~CFileWriteThread()
{
    if (m_thread.joinable())
        m_thread.detach();
}

CDownloadManagerThread* CFileWriteThread::DownloadManager() const
{
    return static_cast<CDownloadManagerThread*>(m_manager);
}

void CFileWriteThread::WriteBasic(const std::wstring& text)
{
    if (m_log)
        m_log->Write(LOG_LEVEL_BASIC, text, LOG_LAYOUT_TIME);
}

void CFileWriteThread::PushFileCommand(const CFileCommandItem& item) { m_queue.Push(item); }

void CFileWriteThread::PushTerminate() { m_queue.PushTerminate(); }

void CFileWriteThread::join()
{
    if (m_thread.joinable() && m_thread.get_id() != boost::this_thread::get_id())
        m_thread.join();
}

boost::shared_ptr<CNamedMutexManager> CFileWriteThread::GetFileMutex(const std::wstring& path)
{
    boost::lock_guard<boost::mutex> lock(m_fileMutex);
    boost::shared_ptr<CNamedMutexManager>& entry = m_fileMutexList[path];
    if (!entry) {
        entry.reset(new CNamedMutexManager());
        entry->SetName(path);
    }
    entry->IncCount();
    return entry;
}

void CFileWriteThread::RemoveFileMutex(const std::wstring& path)
{
    boost::lock_guard<boost::mutex> lock(m_fileMutex);
    auto it = m_fileMutexList.find(path);
    if (it == m_fileMutexList.end())
        return;
    it->second->DecCount();
    if (it->second->GetCount() <= 0)
        m_fileMutexList.erase(it);
}

size_t CFileWriteThread::GetFileMutexCount()
{
    boost::lock_guard<boost::mutex> lock(m_fileMutex);
    return m_fileMutexList.size();
}

CFileWriteThread::RelayAnswer CFileWriteThread::PostRelayReport(CTransferManagerBaseThread* manager,
                                                                const CPropertyDataBasePtr& settings,
                                                                const CDownloadFileInfoPtr& file,
                                                                const std::wstring& url, const FieldList& fields,
                                                                const std::wstring& name, const std::wstring& details)
{
    const CTransferRequestFrame frame(settings, manager->GetLog(), nullptr, manager->GetProxyUrlListCallback());
    std::unique_ptr<CCorvCURL> client = frame.CreateClient();
    client->SetConnectionShare(manager->GetConnectionShare());
    client->Clear();
    client->SetCharset(settings->GetCharset());
    client->SetURL(url, L"", L"");
    client->SetUserAgent(settings->GetUserAgent());
    client->SetCookie(settings->GetCookie(), settings->GetJSessionId());
    client->SetTransferBufferSize(settings->GetTransferBufferSize());
    client->SetTimeOut(settings->GetSocketTimeoutSecond(file->GetFileSize()));
    client->SetNoProxyDomain(settings->GetNoProxyDomain());
    client->SetHeader(L"Accept", CTransferRequestFrame::ACCEPT_TEXT);
    client->SetHeader(L"Cache-Control", L"no-cache");
    for (const auto& field : fields)
        client->SetPostData(field.first, field.second);
    client->SetPostData(settings->GetPostData());
    client->SetPostData(file->GetPostData());
    const bool encrypt = settings->IsEncryptMetaData();
    const unsigned char* key = encrypt ? settings->GetCryptKey() : nullptr;
    const unsigned char* iv = encrypt ? settings->GetCryptIV() : nullptr;
    CResponseData response(settings->GetCharset(), encrypt, key, iv);
    client->SetResponseHeaderPtr(&response);
    client->SetDownloadDataPtr(&response, WriteResponseData);
    const CCorvLogPtr log = manager->GetLog();
    if (log)
        log->Write(LOG_LEVEL_BASIC, name + L"\t" + url + details + L"\r\n", LOG_LAYOUT_TIME);
    RelayAnswer answer;
    answer.curlCode = client->Perform(encrypt, key, iv);
    if (answer.curlCode != 0)
        return answer;
    answer.status = response.GetStatusCode();
    answer.ok = response.IsResponseOK();
    answer.body = response.GetResponseData();
    if (!log)
        return answer;
    log->Write(LOG_LEVEL_HTTP,
               name + L"\r\n\r\n" + client->GetRequestMessage() + L"\r\n" + response.GetResponseMessage() + answer.body,
               LOG_LAYOUT_ALL);
    if (!answer.ok)
        log->Write(LOG_LEVEL_BASIC,
                   name + L"\t" + url + L"\t" + file->GetFilePath() + L"\t HttpStatusCode : " +
                       std::to_wstring(answer.status) + L"Http error\r\n",
                   LOG_LAYOUT_TIME);
    return answer;
}

CFileWriteThread::FieldList CFileWriteThread::RelayFileFields(const wchar_t* action, const CDownloadFileInfoPtr& file,
                                                              const CPropertyDataBasePtr& settings)
{
    return {{L"_action", action},
            {L"_fileName", file->GetFileName()},
            {L"_fileSize", std::to_wstring(file->GetFileSize())},
            {L"_filePath", file->GetFilePath()},
            {L"_transferId", Utf8ToWide(settings->GetTransferId())}};
}

bool CFileWriteThread::SendDownloadFileSliceCompleted(const CDownloadFileInfoPtr& file,
                                                      const CDownloadFileSlicePtr& slice)
{
    const std::wstring start = std::to_wstring(slice->GetTransferStartOffset());
    const std::wstring end = std::to_wstring(slice->GetTransferEndOffset());
    FieldList fields = RelayFileFields(L"downloadFileSliceCompleted", file, m_settings);
    fields.emplace_back(L"_start_offset", start);
    fields.emplace_back(L"_end_offset", end);
    return PostRelayReport(m_manager, m_settings, file, file->GetURL(0), fields, L"SendDownloadFileSliceCompleted",
                           L"\t" + file->GetFileName() + L"\t" + start + L"\t" + end)
        .ok;
}

bool CFileWriteThread::SendDownloadFileCompleted(const CDownloadFileInfoPtr& file)
{
    return PostRelayReport(m_manager, m_settings, file, file->GetURL(0),
                           RelayFileFields(L"downloadFileCompleted", file, m_settings), L"SendDownloadFileCompleted",
                           L"\t" + file->GetFileName())
        .ok;
}

void CFileWriteThread::Entry()
{
    for (;;) {
        CFileCommandItem item = m_queue.Pop();
        const eFileCommandItemType type = item.GetFileCommandItemType();
        if (type == FILE_COMMAND_TERMINATE)
            break;
#ifdef CORVANE_TEST_HOOKS
        if (auto hook = s_beforeWriteHook.load())
            hook(*this, *DownloadManager());
#endif
        bool done = true;
        // A file whose completion steps failed and were confirmed runs them again.
        auto pending = m_pendingCompletion.find(item.GetUniqueId());
        if (pending != m_pendingCompletion.end()) {
            const bool decrypted = pending->second;
            m_pendingCompletion.erase(pending);
            CDownloadFileInfoPtr file =
                boost::dynamic_pointer_cast<CDownloadFileInfo>(m_fileList->GetFileInfo(item.GetUniqueId()));
            if (file)
                CompleteFile(file, decrypted);
        } else if (type == FILE_COMMAND_WRITE_DOWNLOAD) {
            done = WriteDownloadChunk(item);
        } else if (type == FILE_COMMAND_WRITE_DECRYPT) {
            WriteDecryptChunk(item);
        } else if (type == FILE_COMMAND_COMPLETE_FILE) {
            CompleteDoneFile(item.GetUniqueId());
        }
        // The fetch side waits for room while the chunks it handed over are not done.
        if (done && item.IsCounted())
            DownloadManager()->WriteCommandDone();
    }
    m_queue.Clear();
}

bool CFileWriteThread::FileAccessFailed(const CDownloadFileInfoPtr& file, const std::wstring& logLine,
                                        const std::wstring& path, const std::wstring& function)
{
    WriteBasic(logLine);
    CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
    error.SetErrorType(RUNTIME_ERROR).SetTitle(FILE_ACCESS_ERROR_MESSAGE).SetStatusCode(FILE_ACCESS_ERROR_CODE);
    error.SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE).SetFilename(file->GetFileName()).SetUniqueId(file->GetUniqueId());
    error.SetFilePath(path).SetResponse(FILE_ACCESS_ERROR_MESSAGE).SetErrorFunction(function);
    if (m_manager->CallbackTransferErrorConfirm(file, error)) {
        if (file->IsTransferPass(error.IsSkip())) {
            m_manager->PushMFTDownloadCompletedFileInfo(file);
            // Before the post: the woken manager reads it for its end state.
            m_manager->IsTransferErrorAndSkipFile(true);
            m_manager->PostTransferCompleted(true);
            return false;
        }
        return true;
    }
    m_manager->SetTransferError(true, error);
    return false;
}

bool CFileWriteThread::WriteDownloadChunk(const CFileCommandItem& item)
{
    const std::string uniqueId = item.GetUniqueId();
    CDownloadFileInfoPtr file = boost::dynamic_pointer_cast<CDownloadFileInfo>(m_fileList->GetFileInfo(uniqueId));
    CDownloadFileSlicePtr slice;
    CDownloadBufferPtr chunk;
    // A chunk kept after a failed write goes first, at its own offset.
    for (auto it = m_failedChunks.begin(); file && it != m_failedChunks.end(); ++it) {
        if (it->first.first == uniqueId) {
            slice =
                boost::dynamic_pointer_cast<CDownloadFileSlice>(file->GetFileSliceFromStartOffset(it->first.second));
            chunk = it->second;
            m_failedChunks.erase(it);
            break;
        }
    }
    if (file && !slice)
        slice = file->GetDownloadFileSlice();
    if (!file || !slice) {
        WriteBasic(L"FileWrite downloadFileSlice\terror\r\n");
        return true;
    }
    const uint64_t start = slice->GetTransferStartOffset();
    const uint64_t end = slice->GetTransferEndOffset();
    const bool folder = file->IsFolder();
    const uint64_t fileSize = file->GetFileSize();
    if (!folder && !file->IsCompletelySliceSize()) {
        const uint64_t sliceSize = file->GetSliceSize() > 0 ? static_cast<uint64_t>(file->GetSliceSize()) : 0;
        bool again = false;
        WithPathLock(file->GetCorvaneFilePath(), [&]() {
            const uint64_t created = file->GetCreatedSliceSize();
            if (created < start) {
                uint64_t length = created + sliceSize + 1;
                if (length > fileSize)
                    length = fileSize;
                if (!m_settings->IsDisableClientIO())
                    file->GetFileHandle().Truncate(length);
                file->SetFileHandlePos(length);
                file->SetCreatedSliceSize(length);
                if (length + sliceSize >= fileSize)
                    file->SetCompletelySliceSize(true);
                again = start > length;
            }
        });
        if (again) {
            if (chunk)
                m_failedChunks[std::make_pair(uniqueId, start)] = chunk;
            PushFileCommand(item);
            return false;
        }
    }
    if (!chunk)
        chunk = slice->PopDownloadBuffer();
    if (!chunk)
        return true;
    const uint64_t length = chunk->GetBufferLength() > 0 ? static_cast<uint64_t>(chunk->GetBufferLength()) : 0;
    if (file->IsTransferPass()) {
        // A passed file is no longer written; its buffered bytes are released.
        DownloadManager()->DecWriteBufferSize(length);
        return true;
    }
    if (!folder) {
        const uint64_t target = start + static_cast<uint64_t>(slice->GetTotalTransferBytes());
        const std::wstring partial = file->GetCorvaneFilePath();
        if (!m_settings->IsDisableClientIO()) {
            CCorvaneFile handle = file->GetFileHandle();
            bool failed = false;
            std::wstring line;
            std::wstring function;
            if (file->GetFileHandlePos() != target && handle.Seek(target, SEEK_SET) == -1) {
                failed = true;
                line = L"FileWriteThread\t" + partial + L"Seek error\r\n";
                function = L"Seek";
            } else {
                file->SetFileHandlePos(target);
                failed = !WriteAll(handle, chunk->GetDownloadBuffer().get(), length);
                if (failed) {
                    // The position is unknown after a partial write.
                    file->SetFileHandlePos(UINT64_MAX);
                    line = L"FileWriteThread\t" + partial + L"Write error\r\n";
                    function = L"Write";
                }
            }
            if (failed) {
                // The chunk and its buffered bytes are kept for the retry.
                if (m_manager->IsTransferError())
                    return true;
                if (FileAccessFailed(file, line, partial, function)) {
                    m_failedChunks[std::make_pair(uniqueId, start)] = chunk;
                    PushFileCommand(item);
                    return false;
                }
                DownloadManager()->DecWriteBufferSize(length);
                return true;
            }
            file->SetFileHandlePos(target + length);
        } else {
            file->SetFileHandlePos(file->GetFileHandlePos() + length);
        }
    }
    slice->IncTransferBytes(static_cast<int64_t>(length));
    slice->IncTotalTransferBytes(static_cast<int64_t>(length));
    file->IncTransferBytes(length);
    m_manager->IncTransferTotalBytes(length);
    DownloadManager()->DecWriteBufferSize(length);

    const uint64_t sliceLength = end - start + 1;
    const bool complete =
        folder || fileSize == 0 || static_cast<uint64_t>(slice->GetTotalTransferBytes()) >= sliceLength;
    if (!complete)
        return true;
    if (file->IsCrypt() && !folder) {
        CDecryptFileSlicePtr decryptSlice = boost::dynamic_pointer_cast<CDecryptFileSlice>(slice);
        if (decryptSlice)
            decryptSlice->IsReadyDecrypt(true);
        DownloadManager()->PushDecryptFileInfo(boost::dynamic_pointer_cast<CDecryptFileInfo>(file));
        return true;
    }
    slice->SetTransferCompleted(true);
    m_manager->CallbackFileSliceCompleted(file, slice);
#ifdef CORVANE_TEST_HOOKS
    KillWithRowsStored(file, "slice");
#endif
    if (m_settings->IsViaTransfer())
        SendDownloadFileSliceCompleted(file, slice);
    if (!file->IsTransferCompletedAllFileSlice() || !file->IsCreationSliceCompleted()) {
        m_manager->CallbackInsertFileInfoDB(file);
        m_manager->CallbackInsertFileSliceDB(file, slice);
        return true;
    }
    CompleteFile(file, false);
    return true;
}

void CFileWriteThread::WriteDecryptChunk(const CFileCommandItem& item)
{
    const std::string uniqueId = item.GetUniqueId();
    CDecryptFileInfoPtr file = boost::dynamic_pointer_cast<CDecryptFileInfo>(m_fileList->GetFileInfo(uniqueId));
    CDecryptFileSlicePtr slice;
    CDecryptBufferPtr chunk;
    // A chunk kept after a failed write goes first, at its own offset.
    for (auto it = m_failedDecryptChunks.begin(); file && it != m_failedDecryptChunks.end(); ++it) {
        if (it->first.first == uniqueId) {
            slice = boost::dynamic_pointer_cast<CDecryptFileSlice>(file->GetFileSliceFromStartOffset(it->first.second));
            chunk = it->second;
            m_failedDecryptChunks.erase(it);
            break;
        }
    }
    if (file && !slice)
        slice = file->GetDecryptFileSlice();
    if (!slice) {
        WriteBasic(L"FileWrite decryptFileSlice\terror\r\n");
        return;
    }
    const uint64_t start = slice->GetTransferStartOffset();
    if (!chunk)
        chunk = slice->PopDecryptBuffer();
    if (!chunk)
        return;
    const uint64_t length = chunk->GetBufferLength() > 0 ? static_cast<uint64_t>(chunk->GetBufferLength()) : 0;
    if (m_manager->GetTransferringThreadCount() < 1 && m_manager->GetTransferTotalBytes() == m_manager->GetTotalBytes())
        m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_DECRYPT);
    const uint64_t target = start + slice->GetDecryptWriteSize();
    const std::wstring partial = file->GetCorvaneFilePath();
    CCorvaneFile handle = file->GetFileHandle();
    bool failed = false;
    std::wstring line;
    std::wstring function;
    if (file->GetFileHandlePos() != target && handle.Seek(target, SEEK_SET) == -1) {
        failed = true;
        line = L"FileWriteThread\t" + partial + L"Decrypt File Seek error\r\n";
        function = L"DecryptFile Seek";
    } else {
        failed = !WriteAll(handle, chunk->GetDownloadBuffer().get(), length);
        if (failed) {
            line = L"FileWriteThread\t" + partial + L"Decrypt File Write error\r\n";
            function = L"DecryptFile Write";
        }
    }
    if (failed) {
        file->SetFileHandlePos(UINT64_MAX);
        // The chunk and its buffered bytes are kept for a retry; a skipped or failed file
        // gives them back.
        if (!m_manager->IsTransferError() && FileAccessFailed(file, line, partial, function)) {
            m_failedDecryptChunks[std::make_pair(uniqueId, start)] = chunk;
            PushFileCommand(item);
        } else {
            DownloadManager()->DecWriteBufferSize(length);
        }
        return;
    }
    file->SetFileHandlePos(target + length);
    if (length >= 16)
        slice->SetDecryptIV(chunk->GetIV());
    slice->IncDecryptWriteSize(length);
    DownloadManager()->DecWriteBufferSize(length);
    if (slice->IsDecryptCompleted() && slice->GetDecryptBufferCount() == 0) {
        slice->SetTransferCompleted(true);
        m_manager->CallbackFileSliceCompleted(file, slice);
        if (m_settings->IsViaTransfer())
            SendDownloadFileSliceCompleted(file, slice);
        if (file->IsTransferCompletedAllFileSlice() && file->IsCreationSliceCompleted()) {
            CompleteFile(file, true);
        } else {
            m_manager->CallbackInsertFileInfoDB(file);
            m_manager->CallbackInsertFileSliceDB(file, slice);
        }
    } else {
        m_manager->CallbackInsertFileSliceDB(file, slice);
    }
}

#ifdef CORVANE_TEST_HOOKS
void CFileWriteThread::KillWithRowsStored(const CDownloadFileInfoPtr& file, const char* point)
{
    if (!CDownloadManagerThread::IsTestKillPoint(point))
        return;
    // The batched row writes read the file as it is when they run: here, its slices done
    // and the file not finished.
    m_manager->CallbackInsertFileInfoDB(file);
    m_manager->CallbackInsertFileSlicesDB(file);
    DownloadManager()->CallbackFlushDB();
    CDownloadManagerThread::TestKillPoint(point);
}
#endif

void CFileWriteThread::CompleteDoneFile(const std::string& uniqueId)
{
    CDownloadFileInfoPtr file = boost::dynamic_pointer_cast<CDownloadFileInfo>(m_fileList->GetFileInfo(uniqueId));
    // Finished here already, or slices still to write: their last write completes the file.
    if (!file || file->IsTransferCompleted() || file->IsTransferPass() || !file->IsCreationSliceCompleted() ||
        !file->IsTransferCompletedAllFileSlice())
        return;
    const bool decrypted = file->IsCrypt() && !file->IsFolder();
    if (!decrypted && !file->IsFolder() && !m_settings->IsDisableClientIO() &&
        !IsFileOfSize(file->GetCorvaneFilePath(), file->GetFileSize())) {
        // The rows hold every byte as written, but the partial file does not (it took its
        // final name, or was made anew): the file is fetched again.
        WriteBasic(L"FileWrite\t" + file->GetCorvaneFilePath() + L"\tpartial file without its bytes\r\n");
        m_manager->DecTransferTotalBytes(file->GetTransferBytes());
        file->CloseFile();
        file->Clear();
        DownloadManager()->PushRecreateFileSlice(uniqueId);
        return;
    }
    CompleteFile(file, decrypted);
}

void CFileWriteThread::CompleteFile(const CDownloadFileInfoPtr& file, bool decrypted)
{
    const std::string uniqueId = file->GetUniqueId();
    CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
    if (!DownloadManager()->SendCompleteDownloadFile(file, error)) {
        const bool answer = m_manager->CallbackTransferErrorConfirm(file, error);
        m_manager->DecTransferTotalBytes(file->GetTransferBytes());
        if (answer) {
            if (file->IsTransferPass(error.IsSkip())) {
                m_manager->PushMFTDownloadCompletedFileInfo(file);
                // Before the post: the woken manager reads it for its end state.
                m_manager->IsTransferErrorAndSkipFile(true);
                m_manager->PostTransferCompleted(true);
            } else {
                file->CloseFile();
                CDecryptFileInfoPtr decrypt = boost::dynamic_pointer_cast<CDecryptFileInfo>(file);
                if (decrypt)
                    decrypt->Clear();
                else
                    file->Clear();
                DownloadManager()->PushRecreateFileSlice(uniqueId);
            }
        } else {
            CDecryptFileInfoPtr decrypt = boost::dynamic_pointer_cast<CDecryptFileInfo>(file);
            if (decrypt)
                decrypt->Clear();
            else
                file->Clear();
            m_manager->CallbackInsertFileInfoDB(file);
            m_manager->CallbackInsertFileSlicesDB(file);
            file->SetTransferError(true);
            m_manager->SetTransferError(true, error);
        }
        return;
    }
    auto retryLater = [&](const std::wstring& line, const std::wstring& path, const std::wstring& function) {
        if (FileAccessFailed(file, line, path, function)) {
            m_pendingCompletion[uniqueId] = decrypted;
            CFileCommandItem again(decrypted ? FILE_COMMAND_WRITE_DECRYPT : FILE_COMMAND_WRITE_DOWNLOAD);
            again.SetUniqueId(uniqueId);
            PushFileCommand(again);
        }
    };
    boost::system::error_code ec;
    if (file->IsFolder()) {
        const std::wstring folder = file->GetDownloadFullPath();
        bool ok = true;
        bool exists = boost::filesystem::exists(folder, ec);
        // A missing folder is reported through ec as well; only other errors fail.
        if (ec && ec != boost::system::errc::no_such_file_or_directory)
            ok = false;
        else if (!exists) {
            boost::filesystem::create_directories(folder, ec);
            ok = !ec && boost::filesystem::is_directory(folder, ec);
        }
        if (!ok) {
            retryLater(L"FileWrite create_directories\t" + folder + L"error\r\n", folder, L"create_directories");
            return;
        }
    } else if (decrypted || !m_settings->IsDisableClientIO()) {
        const std::wstring partial = file->GetCorvaneFilePath();
        std::wstring target = file->GetDownloadFullPath();
        uint64_t expected = file->GetFileSize();
        CDecryptFileInfoPtr decrypt = boost::dynamic_pointer_cast<CDecryptFileInfo>(file);
        if (decrypted && decrypt) {
            expected = decrypt->GetDecryptFileSize();
            file->GetFileHandle().Truncate(expected);
            const size_t dot = partial.rfind(L'.');
            const size_t slash = partial.rfind(L'/');
            if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
                target = partial.substr(0, dot);
        } else {
            // Every byte of the file is written: a longer partial file left by an
            // earlier attempt must not keep its tail.
            file->Truncate(expected);
        }
        file->CloseFile();
        const bool keep = DownloadManager()->IsKeepPartialName();
        // A run without client I/O has no partial file of its own to check.
        const bool onDisk = !m_settings->IsDisableClientIO() || boost::filesystem::exists(partial, ec);
        if (onDisk) {
            // The writes went through the open handle: a partial file removed meanwhile (or
            // its folder removed or replaced) took them along. Only a whole file at the
            // partial name is complete.
            const std::wstring finalPath = keep ? partial : target;
            bool placed = IsFileOfSize(partial, expected);
            if (placed && !keep) {
                WithPathLock(target, [&]() {
                    placed = RenameOnto(partial, target);
                    if (placed)
                        ChmodRegularFile(WideToUtf8(target), CCorvaneFile::FinalMode());
                });
            }
            if (!placed) {
                retryLater(L"FileWrite rename\t" + finalPath + L"error\r\n", finalPath,
                           decrypted ? L"DecryptFile rename" : L"rename");
                return;
            }
#ifdef CORVANE_TEST_HOOKS
            CDownloadManagerThread::TestKillPoint("final");
            KillWithRowsStored(file, "placed");
#endif
        }
    }
    const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
    if (decrypted)
        file->SetTotalTransferTime(now - file->GetStartTransferTime());
    if (m_settings->IsViaTransfer())
        SendDownloadFileCompleted(file);
    if (!decrypted)
        file->SetTotalTransferTime(now - file->GetStartTransferTime());
    file->SetTransferCompleted(true);
    m_manager->CallbackInsertFileInfoDB(file);
    m_manager->CallbackInsertFileSlicesDB(file);
    // A job's finished files keep their records only.
    file->ReleaseFileSlices();
    m_manager->PushTransferCompletedId(uniqueId);
    m_manager->CallbackFileTransferCompleted(file);
    m_manager->PushMFTDownloadCompletedFileInfo(file);
    m_manager->PostTransferCompleted(true);
}
