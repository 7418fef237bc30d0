/*
 * Fetches file slices over HTTP on session threads and hands their bytes to a writer in memory
 * blocks. Entry takes an item from the queue, and one of two fetch methods works out which bytes
 * are still missing, sets up the client and performs the request. During the request libcurl's
 * data arrives in Download, which paces it and lets CDownloadData copy it into blocks, queued on
 * the slice and followed by a write command. The outcome returns to Entry, which asks for the next
 * slice, puts the item back or has the error confirmed. Blocks come from one pool shared by the
 * process, so HoldChunkBlocks and ReleaseChunkBlocks must be called in pairs.
 */
#include "common/download/CDownloadTransferThread.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <sys/mman.h>
#include <boost/thread/thread.hpp>
#include <rapidjson/document.h>
#include "common/core/CCodeParser.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CRedirectLoop.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/engine/CTransferQueue.h"

namespace {

// Milliseconds a session waits before it asks again for a slice the server does not have ready.
// Atomic because the static setter may run while sessions read it; a wait already begun keeps its
// old end.
std::atomic<int> g_notReadyDelayMs{5000};

// Received bytes go to the writer in blocks of up to this size, or sooner once a block has
// gathered for CDownloadData::BLOCK_AGE (a slow or stalled answer). Full blocks are mapped in
// small pages, all faulted in by one call when the block is made: a fresh huge page costs
// several times the CPU of the same bytes in small pages where the memory comes back from
// a virtual machine's host, and the kernel fills a populated block faster than page by
// page. Free blocks are kept while any download job runs (or any block is in use) and
// reused most recent first, so that a steady transfer cycles through warm memory instead
// of faulting in fresh pages whenever the writer catches up.
// Once no job runs and every block is back, all but a few are handed to the kernel as
// lazily freeable (MADV_FREE): their memory goes back only under pressure, and the next
// transfer reuses them without faulting in and zeroing fresh pages. Beyond
// kMaxLazyChunkBlocks they are unmapped.
const size_t kChunkBlockBytes = 2097152;
// Blocks that stay in the free list untouched when the pool goes idle: 2 blocks of 2 MiB, so 4 MiB
// remain resident.
const size_t kIdleChunkBlocks = 2;
// Cap of the lazy list: 128 blocks of 2 MiB, at most 256 MiB of address space that the kernel may
// reclaim.
const size_t kMaxLazyChunkBlocks = 128;

// The mutex guards all the other fields. `used` counts pool blocks now handed out and `jobs` the
// holds taken by HoldChunkBlocks; surplus blocks leave the free list only when both are zero. A
// block is in one of the lists or in use, never two at once. Blocks from plain new[] are not
// counted here.
struct ChunkBlockPool {
    std::mutex mutex;
    std::vector<unsigned char*> free;  // ready, most recent last
    std::vector<unsigned char*> lazy;  // lazily freed, taken when `free` is empty
    size_t used = 0;
    size_t jobs = 0;
};

// Takes the free blocks beyond a few when nothing holds them (pool locked).
std::vector<unsigned char*> TakeIdleBlocks(ChunkBlockPool& pool)
{
    std::vector<unsigned char*> release;
    // With 10 free blocks, no user and no job, the 8 oldest are taken and the 2 at the back stay.
    // With 2 or fewer nothing is taken, which also keeps the subtraction from the end iterator
    // within the vector.
    if (pool.used == 0 && pool.jobs == 0 && pool.free.size() > kIdleChunkBlocks) {
        // The most recent stay.
        release.assign(pool.free.begin(), pool.free.end() - kIdleChunkBlocks);
        pool.free.erase(pool.free.begin(), pool.free.end() - kIdleChunkBlocks);
    }
    return release;
}

ChunkBlockPool& BlockPool()
{
    // A function-local static is initialised once even when several threads arrive together. The
    // pool is reached through a pointer so that no static destructor runs while a late block is
    // still being returned.
    static ChunkBlockPool* pool = new ChunkBlockPool();  // never destroyed: blocks may return at exit
    return *pool;
}

// A block of kChunkBlockBytes with its pages faulted in; null when the mapping fails.
unsigned char* MapChunkBlock()
{
    // MAP_POPULATE has the kernel fault in the pages within this one call. mmap reports failure as
    // MAP_FAILED, not as null, hence the translation for the caller, which tests for null.
    void* block =
        mmap(nullptr, kChunkBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<unsigned char*>(block);
}

// Hands the surplus blocks to the kernel as lazily freeable; a block that cannot be
// marked, and any beyond the cap, is unmapped. Runs without the pool lock: the blocks
// are nobody's until they are back in the lazy list.
void ParkChunkBlocks(std::vector<unsigned char*> blocks)
{
    ChunkBlockPool& pool = BlockPool();
    std::vector<unsigned char*> parked;
    std::vector<unsigned char*> release;
    for (unsigned char* block : blocks) {
        if (madvise(block, kChunkBlockBytes, MADV_FREE) == 0)
            parked.push_back(block);
        else
            release.push_back(block);
    }
    {
        // The cap is checked under the lock because other threads may have parked blocks since. If
        // the lazy list holds 126 blocks and 8 arrive, 2 are parked and the other 6 join the ones
        // to unmap.
        std::lock_guard<std::mutex> lock(pool.mutex);
        for (unsigned char* block : parked) {
            if (pool.lazy.size() < kMaxLazyChunkBlocks)
                pool.lazy.push_back(block);
            else
                release.push_back(block);
        }
    }
    // Unmapping needs no lock, as these blocks are in neither list; doing it here keeps the system
    // calls from holding up sessions that want a block.
    for (unsigned char* block : release)
        munmap(block, kChunkBlockBytes);
}

// Deleter of a pooled block, run by whichever thread drops the last reference, so it must not be
// called with the pool mutex held. The block goes back and the count falls under one lock, so that
// TakeIdleBlocks never sees one without the other. The last block returned after the jobs have
// ended is the one that triggers the parking.
struct ReturnChunkBlock {
    void operator()(unsigned char* block) const
    {
        ChunkBlockPool& pool = BlockPool();
        std::vector<unsigned char*> surplus;
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.free.push_back(block);
            --pool.used;
            surplus = TakeIdleBlocks(pool);
        }
        if (!surplus.empty())
            ParkChunkBlocks(std::move(surplus));
    }
};

// Only full-size blocks come from the pool; any other size, such as the short tail of a slice, is
// an ordinary array freed with its last reference. A reused block still holds old bytes, so the
// used length must always travel with it.
CByteArray NewChunkBlock(size_t size)
{
    if (size != kChunkBlockBytes)
        return CByteArray(new unsigned char[size]);
    ChunkBlockPool& pool = BlockPool();
    unsigned char* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        // Warm blocks come first and lazily freed ones second, each list from its back, where the
        // most recent lie.
        std::vector<unsigned char*>& from = !pool.free.empty() ? pool.free : pool.lazy;
        if (!from.empty()) {
            block = from.back();
            from.pop_back();
            ++pool.used;
        }
    }
    // The lock is released while mapping, because faulting in 2 MiB takes time. When the mapping
    // fails, a heap array of the same size is returned without raising `used`: its deleter is the
    // plain one and would never lower the count, and the pool would then never count as idle.
    if (!block) {
        block = MapChunkBlock();
        if (!block)
            return CByteArray(new unsigned char[size]);
        std::lock_guard<std::mutex> lock(pool.mutex);
        ++pool.used;
    }
    return CByteArray(block, ReturnChunkBlock());
}

// This text and the next are compared letter for letter with the server's answer in ApplyNotReady.
// They are protocol, not display text, and must not be translated or reworded.
const wchar_t* const kNotExist = L"The slice does not exist";
const wchar_t* const kNotValid = L"The slice is not valid";
const wchar_t* const EMPTY_ANSWER_MESSAGE = L"The answer holds no data of the slice.";

std::wstring Lower(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Abort check of a session's requests: the job stops or has failed. libcurl asks at least
// once a second, also while the rate cap holds a request back and no byte arrives.
bool JobStopped(void* manager) { return static_cast<const CTransferManagerBaseThread*>(manager)->IsStopRequested(); }

// True only when the whole text is a number: for "12abc" stoll stops after 2 of 5 characters and
// the result is false, though value then already holds 12. Text without digits or out of range
// makes stoll throw, which also gives false. Callers must therefore not use value after a false.
bool ReadInt64(const std::wstring& text, long long& value)
{
    if (text.empty())
        return false;
    try {
        size_t used = 0;
        value = std::stoll(text, &used, 10);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

}  // namespace

// Call once when a download job begins and match it with one ReleaseChunkBlocks. While a hold is
// open, returned blocks stay in the free list for the next request, however many there are.
void HoldChunkBlocks()
{
    ChunkBlockPool& pool = BlockPool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    ++pool.jobs;
}

void ReleaseChunkBlocks()
{
    ChunkBlockPool& pool = BlockPool();
    std::vector<unsigned char*> release;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        // The test keeps a surplus release from wrapping the unsigned count to a huge number,
        // after which the pool would never be idle again.
        if (pool.jobs > 0)
            --pool.jobs;
        // If blocks are still with the writer this takes nothing; the deleter of the last of them
        // does the same step later.
        release = TakeIdleBlocks(pool);
    }
    if (!release.empty())
        ParkChunkBlocks(std::move(release));
}

// ---- CDownloadData ----

CDownloadData::CDownloadData(CDownloadManagerThread* manager, const CDownloadFileInfoPtr& file,
                             const CDownloadFileSlicePtr& slice, const CTransferItemPtr& item,
                             const std::string& charset, CReceivePacer* pacer)
    : CResponseData(charset, false, nullptr, nullptr),
      m_manager(manager),
      m_pacer(pacer),
      m_file(file),
      m_item(item),
      m_slice(slice),
      m_uniqueId(file->GetUniqueId()),
      m_sliceStart(item->GetTransferStartOffsset()),
      m_expected(file->GetFileSize() != 0 ? item->GetTransferEndOffset() - item->GetTransferStartOffsset() + 1 : 0),
      m_startTransfer(false),
      m_receivedBefore(0),
      m_blockSize(0),
      m_blockUsed(0)
{
}

// Queues what a partly filled block still holds, also after a failed or aborted request. These
// bytes were already counted as received, and a refetch starts behind them, so dropping them would
// leave a hole in the file.
CDownloadData::~CDownloadData() { FlushChunk(); }

// Holds the session thread until the rate cap admits the chunk. False means that the wait ended
// without leave to go on, and Download then aborts the transfer. The flush comes before the wait
// because nothing else could hand the gathered block over while this thread is held in Take.
bool CDownloadData::Pace(size_t length)
{
    if (!m_pacer)
        return true;
    // No block waits out the cap past its time.
    if (m_blockUsed > 0 && m_pacer->Due() > m_blockDue)
        FlushChunk();
    CDownloadManagerThread* manager = m_manager;
    return m_pacer->Take(length, [manager]() { return manager->IsStopRequested(); });
}

bool CDownloadData::Receive(const char* bytes, size_t length)
{
    // Bytes of the slice that this request has still to bring. The comparison comes first because
    // the subtraction is unsigned and would wrap if nothing were missing.
    const uint64_t remaining = m_expected > m_receivedBefore ? m_expected - m_receivedBefore : 0;
    if (!m_startTransfer) {
        // Checked before the first chunk is accepted, so a wrong answer leaves no trace. For a
        // slice 0 to 99 with 40 bytes received, 60 remain; a server that ignores the offset and
        // announces 100 is refused. Without a readable length the check is skipped, and the limit
        // below catches an overrun.
        long long announced = 0;
        if (ReadInt64(GetHeader(L"Content-Length"), announced) &&
            static_cast<unsigned long long>(announced) != remaining)
            return false;
    }
    // Never more than the slice still misses: extra bytes would land in the next slice.
    if (m_expected != 0 && m_receivedBefore + length > m_expected)
        return false;
    // Runs once per request, on its first accepted chunk. The raised thread count is lowered again
    // in PerformSlice, which goes by the flag set at the end of this method.
    if (!m_startTransfer) {
        PushTransferringId(m_uniqueId);
        IncTransferringThread();
        SetTransferringStatusId();
        m_slice->SetStartTransferTime(boost::posix_time::microsec_clock::local_time());
        // Nothing clears the mark while a request runs: once per request is enough.
        m_slice->SetTransferStart(true);
    }
    // Counted on arrival, so that progress moves with every chunk (before the writer can
    // see the bytes, so that a written byte is never counted twice).
    m_manager->AddReceivedBytes(m_uniqueId, m_sliceStart, static_cast<uint64_t>(m_slice->GetTotalTransferBytes()),
                                length);
    // `remaining` is the amount missing before this chunk, as AppendChunk sizes a new block by it;
    // m_receivedBefore must therefore be raised after the call.
    AppendChunk(bytes, length, remaining, CReceivePacer::Clock::now());
    m_receivedBefore += length;
    m_startTransfer = true;
    return true;
}

// Copies the chunk, because libcurl's buffer is valid only during the callback. One chunk may fill
// several blocks, and a block may gather many chunks. The block fields have no lock, so Receive,
// FlushDue and the destructor must not run at the same time.
void CDownloadData::AppendChunk(const char* bytes, size_t length, uint64_t missing,
                                CReceivePacer::Clock::time_point now)
{
    while (length > 0) {
        if (!m_block) {
            // The block is no larger than what is missing, so the last one fills exactly with the
            // slice's last byte and is flushed at once. With 5 MiB missing and no early flush, the
            // blocks are 2, 2 and 1 MiB. CompleteSlice depends on this: it marks the slice as
            // fully pushed while this object still exists.
            m_blockSize = missing > 0 && missing < kChunkBlockBytes ? static_cast<size_t>(missing) : kChunkBlockBytes;
            m_block = NewChunkBlock(m_blockSize);
            m_blockUsed = 0;
            m_blockDue = now + BLOCK_AGE;
        }
        const size_t n = std::min(length, m_blockSize - m_blockUsed);
        memcpy(m_block.get() + m_blockUsed, bytes, n);
        m_blockUsed += n;
        bytes += n;
        length -= n;
        missing = missing > n ? missing - n : 0;
        if (m_blockUsed == m_blockSize)
            FlushChunk();
    }
    // Hands over a block that is old but not full. The time is the chunk's arrival, taken once by
    // the caller, so a block begun in this same call is not yet due.
    if (m_blockUsed > 0 && now >= m_blockDue)
        FlushChunk();
}

// Called while a request waits for data, when no chunk arrives to trigger the age check in
// AppendChunk. Returns the milliseconds until the gathered block is due, or -1 when no block is
// waiting.
int CDownloadData::FlushDue()
{
    if (m_blockUsed == 0)
        return -1;
    const CReceivePacer::Clock::time_point now = CReceivePacer::Clock::now();
    if (now >= m_blockDue) {
        FlushChunk();
        return -1;
    }
    // Rounded up: a wait that ends before the block is due only costs one more turn.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(m_blockDue - now).count());
}

void CDownloadData::FlushChunk()
{
    // The buffer is queued before the write command, so that a writer woken by the command finds
    // the bytes. Afterwards this object must let go of the block: further chunks go to a new one,
    // since the writer may be reading the old.
    if (m_block && m_blockUsed > 0) {
        m_slice->PushDownloadBuffer(m_block, static_cast<int64_t>(m_blockUsed));
        PushFileWriteCommand(m_uniqueId, static_cast<int64_t>(m_blockUsed));
    }
    m_block.reset();
    m_blockUsed = 0;
}

void CDownloadData::IncTransferringThread() { m_manager->IncTransferringThreadCount(); }
void CDownloadData::SetTransferringStatusId() { m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_TRANSFER); }
void CDownloadData::PushTransferringId(const std::string& uniqueId) { m_manager->PushTransferringId(uniqueId); }
void CDownloadData::PushFileWriteCommand(const std::string& uniqueId, int64_t bytes)
{
    m_manager->PushFileWriteCommand(uniqueId, bytes);
}

namespace {

// Plain function for the client's wait tick; `user` must be the CDownloadData that AttachData
// registered.
int FlushDueBlock(void* user) { return static_cast<CDownloadData*>(user)->FlushDue(); }

}  // namespace

// Write callback of the slice requests. Returning a number other than the chunk's length makes
// libcurl end the transfer with an error. The body of a non-2xx answer is kept as text for the
// error report, neither paced nor counted, and so never reaches the file. Stop and pacing come
// before Receive, so a chunk refused there is not counted as received.
size_t Download(char* buffer, size_t size, size_t count, void* user)
{
    CDownloadData* data = static_cast<CDownloadData*>(user);
    const size_t length = size * count;
    if (!data->IsResponseOK())
        return data->AddResponseData(buffer, length) ? length : CDownloadTransferThread::ABORT_TRANSFER;
    if (data->GetManager()->IsStopRequested() || !data->Pace(length))
        return CDownloadTransferThread::ABORT_TRANSFER;
    return data->Receive(buffer, length) ? length : CDownloadTransferThread::ABORT_TRANSFER;
}

// ---- CDownloadTransferThread ----

CDownloadTransferThread::CDownloadTransferThread(int index, CTransferManagerBaseThread* manager,
                                                 const CPropertyDataBasePtr& settings,
                                                 const engine::FileInfoListPtr& fileList, CTransferQueue* queue)
    : CTransferBaseThread(index, manager, settings, fileList, queue)
{
    // The start is the last step, after the base part is built. From a base constructor a virtual
    // call would not yet reach this class's Entry.
    StartSessionThread();
}

CDownloadTransferThread::~CDownloadTransferThread() {}

void CDownloadTransferThread::SetNotReadyDelayMs(int ms) { g_notReadyDelayMs = ms; }
int CDownloadTransferThread::GetNotReadyDelayMs() { return g_notReadyDelayMs; }

bool CDownloadTransferThread::IsStopping() const { return m_manager->IsTerminate() || m_manager->IsTransferError(); }

// The cast is unchecked: a session must be constructed with a CDownloadManagerThread as its
// manager.
CDownloadManagerThread* CDownloadTransferThread::DownloadManager() const
{
    return static_cast<CDownloadManagerThread*>(m_manager);
}

void CDownloadTransferThread::WriteBasic(const std::wstring& text)
{
    if (m_log)
        m_log->Write(LOG_LEVEL_BASIC, text, LOG_LAYOUT_TIME);
}

void CDownloadTransferThread::WriteHttp(const std::wstring& text)
{
    if (m_log)
        m_log->Write(LOG_LEVEL_HTTP, text, LOG_LAYOUT_ALL);
}

// Loop of one session, ended by a terminate item. Items whose file is no longer listed or has been
// passed over are dropped without asking for another slice. For the rest ExecuteGetFileSlice
// decides: true asks for the next slice, false with retry requeues the item, and false without
// retry takes the error to confirmation.
void CDownloadTransferThread::Entry()
{
    for (;;) {
        CTransferItemPtr item = m_queue->Pop();
        if (!item)
            continue;
        if (item->GetTransferItemType() == TRANSFER_ITEM_TERMINATE)
            return;
        // Made anew for every item: GetFileSlice takes a nonzero status in it as a failure of the
        // presigned URL request, so a leftover from an earlier item would stop a good one.
        CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
        CDownloadFileInfoPtr file =
            boost::dynamic_pointer_cast<CDownloadFileInfo>(m_fileList->GetFileInfo(item->GetUniqueId()));
        if (!file)
            continue;
        const std::wstring url = file->GetURL(m_index);
        const std::wstring name = file->GetNewFileName();
        const std::wstring s = std::to_wstring(item->GetTransferStartOffsset());
        const std::wstring e = std::to_wstring(item->GetTransferEndOffset());
        if (file->IsTransferPass()) {
            WriteBasic(L"GetFileSlice\t" + url + L"\t" + name + L"\tstartOffset: " + s + L"\tendOffset: " + e +
                       L"\tGetFileSlice Skip\r\n");
            continue;
        }
        bool retry = false;
        bool front = false;
        if (ExecuteGetFileSlice(item, error, retry, front)) {
            if (file->CheckPushDownloadBufferComplete()) {
                boost::posix_time::time_duration spent =
                    boost::posix_time::microsec_clock::local_time() - file->GetStartFileTransferTime();
                // The stored time is at least 1 ms: 300 microseconds become 1000. This also covers
                // a zero or negative difference, possible because local time can be set back
                // during a transfer.
                if (spent < boost::posix_time::microseconds(1000))
                    spent = boost::posix_time::microseconds(1000);
                file->SetFileTransferTime(spent);
            }
            WriteBasic(L"GetFileSlice\t" + url + L"\t" + name + L"\tGetFileSlice Completed\r\n");
            if (m_log)
                m_log->Write(LOG_LEVEL_DEBUG,
                             WideToUtf8(Utf8ToWide(item->GetUniqueId())) + " - transfer Thread End\r\n",
                             LOG_LAYOUT_TIME);
            m_manager->PushCreateFileSlice();
            continue;
        }
        WriteBasic(L"GetFileSlice\t" + url + L"\t" + name + L"\tGetFileSlice Failed\r\n");
        if (retry) {
            // A slice the server had not ready goes to the front, to be asked for next; one cut
            // short goes to the back, behind the slices already waiting.
            if (front)
                m_queue->PushFront(item);
            else
                m_queue->Push(item);
            continue;
        }
        // True means that the job goes on: either the file is passed over and counted as completed
        // with a skip, or the same item is tried again first. False marks the file and the whole
        // job as failed, and the other sessions see that through IsTransferError and stop.
        if (m_manager->CallbackTransferErrorConfirm(file, error)) {
            if (file->IsTransferPass(error.IsSkip())) {
                m_manager->PushMFTDownloadCompletedFileInfo(file);
                // Before the post: the woken manager reads it for its end state.
                m_manager->IsTransferErrorAndSkipFile(true);
                m_manager->PostTransferCompleted(true);
            } else {
                m_queue->PushFront(item);
            }
        } else {
            file->SetTransferError(true);
            m_manager->SetTransferError(true, error);
        }
    }
}

// True means that nothing is left to do for this item, which includes a stopped job, a vanished
// file or slice and a slice already complete. False with `retry` asks for another attempt, and
// `front` says where in the queue; false without it means that `error` tells why. The counter ends
// after the fetch method has returned, hence after its CDownloadData has flushed the last block.
bool CDownloadTransferThread::ExecuteGetFileSlice(const CTransferItemPtr& item, CTransferError& error, bool& retry,
                                                  bool& front)
{
    engine::FileInfoPtr file = m_fileList->GetFileInfo(item->GetUniqueId());
    // Counted in the fetch backlog from before the request until its chunks are handed over.
    struct FetchCount {
        CDownloadManagerThread* manager;
        explicit FetchCount(CDownloadManagerThread* m) : manager(m) { manager->BeginFetch(); }
        ~FetchCount() { manager->EndFetch(); }
    } counted(DownloadManager());
    if (file && !file->GetViaUrl().empty())
        return GetViaFileSlice(item, error, retry);
    return GetFileSlice(item, error, retry, front);
}

// Fills the target, or returns false when there is nothing to fetch, which callers report as
// success. The stop check follows the wait for the write buffer because the job may have ended in
// the meantime.
bool CDownloadTransferThread::FindSliceTarget(const CTransferItemPtr& item, SliceTarget& target)
{
    CDownloadManagerThread* manager = DownloadManager();
    manager->WaitFullWriteBuffer();
    if (m_manager->IsTerminate() || m_manager->IsTransferError())
        return false;
    target.file = boost::dynamic_pointer_cast<CDownloadFileInfo>(m_fileList->GetFileInfo(item->GetUniqueId()));
    if (!target.file)
        return false;
    target.slice = boost::dynamic_pointer_cast<CDownloadFileSlice>(
        target.file->GetFileSliceFromStartOffset(item->GetTransferStartOffsset()));
    if (!target.slice)
        return false;
    target.start = item->GetTransferStartOffsset();
    target.end = item->GetTransferEndOffset();
    // A refetch resumes after the bytes already received, written or still queued.
    target.received = manager->GetReceivedBytes(target.file->GetUniqueId(), target.start,
                                                static_cast<uint64_t>(target.slice->GetTotalTransferBytes()));
    // Empty files and folders have no bytes to compare, so they skip the completeness test and
    // still get their record. For others both offsets are inclusive: slice 100 to 199 has 199 -
    // 100 + 1 = 100 bytes, and with 100 received it is marked complete without a request.
    target.emptyRecord = target.file->GetFileSize() == 0 || target.file->IsFolder();
    if (!target.emptyRecord && target.received >= target.end - target.start + 1) {
        target.slice->SetEndTransferTime(boost::posix_time::microsec_clock::local_time());
        target.slice->IsPushComplete(true);
        return false;
    }
    return true;
}

// The first slice sets the file's start time; later slices and retries leave it alone, so that the
// duration worked out in Entry covers the file from its first request.
void CDownloadTransferThread::MarkTransferStart(const SliceTarget& target)
{
    if (!target.file->IsTransferStart()) {
        target.file->SetTransferStart(true);
        target.file->SetStartFileTransferTime(boost::posix_time::microsec_clock::local_time());
    }
    target.slice->SetTransferStart(true);
}

// Takes a file without content through the same stations as one with data, but without a request.
// The zero-byte buffer and write command let the writer handle the file like any other, and the
// thread count is raised and lowered at once to stay balanced.
void CDownloadTransferThread::PushEmptyRecord(const SliceTarget& target)
{
    const std::string uniqueId = target.file->GetUniqueId();
    m_manager->PushTransferringId(uniqueId);
    m_manager->IncTransferringThreadCount();
    m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_TRANSFER);
    m_manager->DecTransferringThreadCount();
    CByteArray none(new unsigned char[1]);
    target.slice->PushDownloadBuffer(none, 0);
    target.slice->IsPushComplete(true);
    DownloadManager()->PushFileWriteCommand(uniqueId, 0);
}

// Sorts a request that libcurl ended with an error. Callers turn FAILED_STOPPED into a quiet true,
// FAILED_REFETCH into false with `retry` set, and report the error themselves for FAILED_REPORT.
// The rows are stored first, so that progress is kept even when the job is stopping.
CDownloadTransferThread::FailedTransfer CDownloadTransferThread::CheckFailedTransfer(const SliceTarget& target,
                                                                                     const CDownloadData& data,
                                                                                     int code, uint64_t requested,
                                                                                     std::wstring& lengthNote,
                                                                                     bool& retry)
{
    m_manager->CallbackInsertFileInfoDB(target.file);
    m_manager->CallbackInsertFileSliceDB(target.file, target.slice);
    if (m_manager->IsTerminate() || m_manager->IsTransferError())
        return FAILED_STOPPED;
    long long announced = 0;
    const std::wstring lengthHeader = data.GetHeader(L"Content-Length");
    // Only a 2xx answer announces the slice's bytes; an error answer's length is its text's.
    const bool hasLength = data.IsResponseOK() && ReadInt64(lengthHeader, announced);
    const bool mismatch = hasLength && static_cast<unsigned long long>(announced) != requested;
    // A connection that ended early after a correct announcement is fetched again
    // from the bytes received so far.
    if (code == 18 && hasLength && !mismatch) {
        retry = true;
        return FAILED_REFETCH;
    }
    lengthNote.clear();
    // After a mismatch Receive refused the first chunk, so libcurl's code speaks only of a failed
    // write. The note carries both lengths, for example 60 asked for and 100 announced, and
    // callers log it in place of the answer's text.
    if (mismatch)
        lengthNote =
            L"Orignal Content-Length : " + std::to_wstring(requested) + L"\tRecieve Content-Length : " + lengthHeader;
    return FAILED_REPORT;
}

// Must follow SetupClient, which begins by clearing the client. Raw pointers are handed over, so
// `data` has to live until the request has ended.
void CDownloadTransferThread::AttachData(CDownloadData& data)
{
    m_curl->SetResponseHeaderPtr(&data);
    m_curl->SetDownloadDataPtr(&data, Download);
    m_curl->SetWaitTick(FlushDueBlock, &data);
}

// Lowers the count that Receive raised, whatever the result of the request. An answer that passed
// on no bytes never raised it, hence the test.
int CDownloadTransferThread::PerformSlice(const CDownloadData& data)
{
    const int code = m_curl->Perform(false, nullptr, nullptr);
    if (data.IsStartTransfer())
        m_manager->DecTransferringThreadCount();
    return code;
}

// Judges a 2xx answer by the bytes received, not by its status. If a slice 0 to 999 got 400 bytes,
// as can happen when no length was announced, `retry` is set and the next attempt asks for 400 to
// 999. Returns true only when the whole slice has arrived.
bool CDownloadTransferThread::CompleteSlice(const SliceTarget& target, const std::wstring& done,
                                            const std::wstring& head, const CDownloadData& data,
                                            const std::wstring& url, const std::wstring& function,
                                            CTransferError& error, bool& retry)
{
    const uint64_t written = static_cast<uint64_t>(target.slice->GetTotalTransferBytes());
    const uint64_t got = DownloadManager()->GetReceivedBytes(target.file->GetUniqueId(), target.start, written);
    if (got < target.end - target.start + 1) {
        m_manager->CallbackInsertFileInfoDB(target.file);
        m_manager->CallbackInsertFileSliceDB(target.file, target.slice);
        if (data.IsStartTransfer()) {
            // A 2xx answer shorter than the slice: the rest is fetched again.
            retry = true;
            return false;
        }
        // A 2xx answer without a byte of the slice would be fetched again for ever.
        WriteBasic(url + L"\tstartOffset: " + std::to_wstring(target.start + target.received) + L"\tendOffset: " +
                   std::to_wstring(target.end) + L"\t" + EMPTY_ANSWER_MESSAGE + L"\t" + function + L" Failed\r\n");
        WriteHttp(head + data.GetResponseMessage());
        error.SetErrorType(GETFILESLICE_ERROR).SetTitle(m_manager->GetString(L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL"));
        error.SetStatusCode(data.GetStatusCode())
            .SetErrorMessage(EMPTY_ANSWER_MESSAGE)
            .SetResponse(data.GetResponseData());
        error.SetFilename(target.file->GetFileName()).SetUniqueId(target.file->GetUniqueId()).SetUrl(url);
        error.SetFilePath(target.file->GetNewFileName()).SetErrorFunction(function);
        return false;
    }
    // Reached when all bytes have been counted and their blocks queued, so the slice may be marked
    // as pushed; the writer may still be busy with them.
    target.slice->SetEndTransferTime(boost::posix_time::microsec_clock::local_time());
    target.slice->IsPushComplete(true);
    WriteBasic(done);
    WriteHttp(head + data.GetResponseMessage());
    m_manager->CallbackInsertFileInfoDB(target.file);
    m_manager->CallbackInsertFileSliceDB(target.file, target.slice);
    return true;
}

// Fetches the slice through the file's via URL: the offsets are posted as form fields, with the
// file's own URL as `_destination`. Unlike GetFileSlice it asks for no presigned URL, runs no
// redirect loop and has no waiting for slices that are not ready.
bool CDownloadTransferThread::GetViaFileSlice(const CTransferItemPtr& item, CTransferError& error, bool& retry)
{
    SliceTarget target;
    if (!FindSliceTarget(item, target))
        return true;
    const CDownloadFileInfoPtr& file = target.file;
    const uint64_t r = target.start + target.received;
    const std::wstring s = std::to_wstring(r);
    const std::wstring e = std::to_wstring(target.end);
    const std::wstring via = file->GetViaUrl();
    const std::wstring url = via.empty() ? file->GetURL(m_index) : via;
    const std::wstring name = file->GetNewFileName();

    CDownloadData data(DownloadManager(), file, target.slice, item, m_settings->GetCharset(), &m_pacer);
    // Needed before the request starts: without it a resumed slice would expect its full length
    // again, and Receive would refuse the correct, shorter answer.
    data.SetReceivedBefore(target.received);
    SetupClient(url);
    m_curl->SetPostData(L"_action", std::wstring(L"getFileSlice"));
    m_curl->SetPostData(L"_startOffset", s);
    m_curl->SetPostData(L"_endOffset", e);
    if (!via.empty())
        m_curl->SetPostData(L"_destination", file->GetURL(m_index));
    AttachData(data);
    WriteBasic(L"GetViaFileSlice\t" + url + L"\t" + name + L"\tstartOffset: " + s + L"\tendOffset: " + e +
               L"\tDownload Start\r\n");
    MarkTransferStart(target);
    const std::wstring range = L"\tstartOffset: " + s + L"\tendOffset: " + e;
    const std::wstring completed = L"GetViaFileSlice\t" + url + range + L"\tgetViaFileSlice Completed\r\n";
    if (target.emptyRecord) {
        PushEmptyRecord(target);
        WriteBasic(completed);
        m_manager->CallbackInsertFileInfoDB(file);
        m_manager->CallbackInsertFileSliceDB(file, target.slice);
        return true;
    }

    const int code = PerformSlice(data);
    const std::wstring head = L"getViaFileSlice\r\n\r\n" + m_curl->GetRequestMessage() + L"\r\n";
    if (code != 0) {
        std::wstring lengthNote;
        const FailedTransfer failed = CheckFailedTransfer(target, data, code, target.end - r + 1, lengthNote, retry);
        // A stopped job gives true, so that Entry raises no error for a request the stop itself
        // cut off; a refetch gives false with `retry` already set.
        if (failed != FAILED_REPORT)
            return failed == FAILED_STOPPED;
        const std::wstring curlText = CCorvCURL::GetErrorMessage(code);
        const std::wstring body = lengthNote.empty() ? data.GetResponseData() : lengthNote;
        WriteBasic(url + range + L"\t" + curlText + L"\tgetViaFileSlice Failed\r\n");
        WriteHttp(head + data.GetResponseMessage() + body);
        FillCurlError(file, code, url, lengthNote.empty() ? curlText : body, curlText, L"getViaFileSlice", error);
        return false;
    }
    if (data.IsResponseOK())
        return CompleteSlice(target, completed, head, data, url, L"getViaFileSlice", error, retry);
    const std::wstring body = data.GetResponseData();
    WriteBasic(L"GetViaFileSlice\t" + url + range + L"getViaFileSlice Failed\r\n");
    WriteHttp(head + data.GetResponseMessage() + body);
    FillAnswerError(file, data.GetStatusCode(), body, url, L"getViaFileSlice", L"\ncustom Error\n", error);
    return false;
}

// The status stored here is libcurl's result code, not an HTTP status. It is nonzero whenever this
// is called, and GetFileSlice relies on that to notice a failed presigned URL request.
void CDownloadTransferThread::FillCurlError(const CDownloadFileInfoPtr& file, int code, const std::wstring& url,
                                            const std::wstring& message, const std::wstring& response,
                                            const std::wstring& function, CTransferError& error)
{
    error.SetErrorType(CURL_ERROR).SetTitle(m_manager->GetString(L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL"));
    error.SetStatusCode(code).SetErrorMessage(message).SetResponse(response).SetConfirm(true);
    error.SetFilename(file->GetFileName()).SetUniqueId(file->GetUniqueId()).SetUrl(url);
    error.SetFilePath(file->GetNewFileName()).SetErrorFunction(function);
}

// Turns the text of a non-2xx answer into an error. `file_customerrorcode` is preferred over
// `file_code`; with neither, or with no numeric result, the HTTP status and the raw body are
// reported. Otherwise the server's own message, detail and choices are used.
void CDownloadTransferThread::FillAnswerError(const CDownloadFileInfoPtr& file, int status, const std::wstring& body,
                                              const std::wstring& url, const std::wstring& function,
                                              const std::wstring& customTail, CTransferError& error)
{
    error.SetUrl(url).SetFilePath(file->GetNewFileName()).SetResponse(body).SetErrorFunction(function);
    error.SetFilename(file->GetFileName()).SetUniqueId(file->GetUniqueId());
    CCodeParser parser;
    parser.SetCode(body);
    std::wstring code = parser.GetCodeData(L"file_customerrorcode");
    if (code.empty())
        code = parser.GetCodeData(L"file_code");
    int value = 0;
    if (code.empty() || !parser.GetResultCode(value)) {
        error.SetTitle(m_manager->GetString(L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL")).SetErrorType(GETFILESLICE_ERROR);
        error.SetStatusCode(status).SetErrorMessage(body);
    } else if (code == L"0010") {
        // The server no longer holds the transfer: retrying cannot help.
        error.SetErrorType(GETFILESLICE_ERROR).SetTitle(m_manager->GetString(L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL"));
        error.SetStatusCode(value).SetErrorMessage(body).SetConfirm(false);
    } else {
        const std::wstring msg = parser.GetCodeData(L"file_custommsg");
        const std::wstring detail = parser.GetCodeData(L"file_customdetail");
        const std::wstring confirm = parser.GetCodeData(L"file_confirm");
        WriteBasic(function + L"\n\n file_code\t\t\t: " + code + L"\nfile_custommsg\t\t\t: " + msg +
                   L"\nfile_customdetail\t\t: " + detail + L"\nfile_confirm\t\t\t: " + confirm + customTail);
        error.SetErrorType(CUSTOM_ERROR).SetTitle(msg).SetStatusCode(value).SetErrorMessage(detail);
        // The defaults differ: a missing or unknown `file_confirm` counts as true and only "false"
        // turns it off, while `file_cancel` needs an explicit "true". Case does not matter, so
        // "False" works as well.
        error.SetConfirm(Lower(confirm) != L"false").SetCancel(Lower(parser.GetCodeData(L"file_cancel")) == L"true");
    }
}

// The client is reused for all requests of the session, so everything is cleared and set again,
// lest a header, form field or callback of the previous request leak into the next. Callers add
// their own fields, headers and data pointers after this call.
void CDownloadTransferThread::SetupClient(const std::wstring& url, bool withCookie)
{
    m_curl->Clear();
    // Zero means no limit on the total time, as a large slice may rightly take long; a stalled
    // request is left to the low-speed limit.
    m_curl->SetTimeOut(0);
    m_curl->SetLowSpeedTimeOut(1, 60);
    // libcurl's own cap is checked only between its reads; the pacer holds every chunk.
    const int limit = m_settings->GetCalculatedLimitRate();
    m_curl->SetLimitRecvSpeed(limit);
    m_pacer.SetRate(limit);
    m_curl->SetCharset(m_settings->GetCharset());
    m_curl->SetUserAgent(m_settings->GetUserAgent());
    if (withCookie)
        m_curl->SetCookie(m_settings->GetCookie(), m_settings->GetJSessionId());
    // The configured size counts only when it exceeds the default, and the pacer then has the last
    // word, so that under a rate cap the buffer suits the chunks it has to hold back.
    m_curl->SetTransferBufferSize(
        m_pacer.CapBuffer(std::max(m_settings->GetTransferBufferSize(), CCorvCURL::DATA_TRANSFER_BUFFER_SIZE)));
    m_curl->SetNoProxyDomain(m_settings->GetNoProxyDomain());
    m_curl->SetInterface(m_manager->GetAddressList(m_index));
    if (m_manager->GetProxyUrlListCallback())
        m_curl->SetProxyUrlListCallback(m_manager->GetProxyUrlListCallback());
    m_curl->SetURL(url, L"", L"");
    // A stop cuts the request in flight: the slice keeps what was received for a resume.
    m_curl->SetAbortCheck(JobStopped, m_manager);
}

// Handles a 403 whose text says that the slice is not there yet. True means handled: the wait is
// over and the item is to be requeued at the front. False leaves the answer to the normal error
// path, as does a slice that has used up its tries without progress.
bool CDownloadTransferThread::ApplyNotReady(const CDownloadFileSlicePtr& slice, int status, const std::wstring& text,
                                            bool& retry, bool& front)
{
    if (status != 403 || (text != kNotExist && text != kNotValid))
        return false;
    if (slice->GetExistSliceErrorCount() > MAX_NOT_READY_COUNT)
        return false;
    retry = true;
    front = true;
    // The mark is the job's total plus one, so that a job that has moved nothing yet
    // counts too; progress of the job moves the mark and starts the count again.
    const uint64_t mark = slice->GetExistSliceErrorTransferBytes();
    // With 1000 bytes moved the mark becomes 1001. If the next refusal also finds 1000, the count
    // rises by one; if it finds 1500, the mark becomes 1501 and the count starts over. The first
    // refusal only sets the mark.
    const uint64_t now = m_manager->GetTransferTotalBytes() + 1;
    if (mark == 0) {
        slice->SetExistSliceErrorTransferBytes(now);
    } else if (now == mark) {
        slice->IncExistSliceErrorCount();
    } else {
        slice->SetExistSliceErrorTransferBytes(now);
        slice->InitExistSliceErrorCount();
    }
    // The wait ends early when the job stops.
    const boost::chrono::steady_clock::time_point until =
        boost::chrono::steady_clock::now() + boost::chrono::milliseconds(g_notReadyDelayMs.load());
    // The session itself sleeps here, before Entry requeues the item, which keeps it from asking
    // again at once. Steps of 20 ms bound how late a stop is noticed.
    while (!m_manager->IsStopRequested() && boost::chrono::steady_clock::now() < until)
        boost::this_thread::sleep_for(boost::chrono::milliseconds(20));
    return true;
}

// An empty result has two meanings, told apart by `error`: with a status set the request failed;
// without one there is simply no presigned URL, and the caller uses the file's own. The second
// covers the setting being off, a stop, and a 2xx answer without a usable URL.
std::wstring CDownloadTransferThread::GetPreSignedUrl(const CDownloadFileInfoPtr& file, uint64_t start, uint64_t end,
                                                      bool sliceTransfer, uint64_t origStart, CTransferError& error)
{
    if (m_manager->IsTerminate() || m_manager->IsTransferError() || !m_settings->IsPreSignedUrl())
        return std::wstring();
    std::wstring v = file->GetURL(m_index);
    if (sliceTransfer) {
        if (v.find(L'?') == std::wstring::npos)
            v += L"?";
        v += CCorvCURL::GetFileSizeQueryString(v, start, end, true, origStart);
    }
    const std::wstring name = file->GetNewFileName();
    // Each hop replaces the holder, so that headers and text of a redirect do not mix with the
    // final answer. The last one is read after the loop; it stays null when the loop ended before
    // the first request.
    std::unique_ptr<CResponseData> holder;
    auto hop = [&](const std::wstring& url) {
        v = url;
        SetupClient(v);
        holder.reset(new CResponseData(m_settings->GetCharset(), m_settings->IsEncryptMetaData(),
                                       m_settings->GetCryptKey(), m_settings->GetCryptIV()));
        m_curl->SetResponseHeaderPtr(holder.get());
        m_curl->SetDownloadDataPtr(holder.get(), WriteResponseData);
        WriteBasic(L"GetPreSignedUrl\t" + v + L"\t" + name + L"\tStart\r\n");
        return m_curl->Perform(false, nullptr, nullptr);
    };
    auto follow = [&](int code) { return code == 0 && !holder->IsResponseOK(); };
    const int code = CRedirectLoop::Run(*m_curl, v, hop, follow, [this]() { return IsStopping(); });
    if (!holder)
        return std::wstring();
    const CResponseData& answer = *holder;
    const std::wstring head = L"GetPreSignedUrl\r\n\r\n" + m_curl->GetRequestMessage() + L"\r\n";
    if (code != 0) {
        const std::wstring message = CCorvCURL::GetErrorMessage(code);
        FillCurlError(file, code, v, message, message, L"getPreSignedUrl", error);
        return std::wstring();
    }
    const std::wstring body = answer.GetResponseData();
    WriteHttp(head + answer.GetResponseMessage() + body);
    // The HTTP status and the raw text go into the error unchanged, because GetFileSlice passes
    // both to ApplyNotReady.
    if (!answer.IsResponseOK()) {
        error.SetTitle(m_manager->GetString(L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL")).SetErrorType(GETFILESLICE_ERROR);
        error.SetStatusCode(answer.GetStatusCode()).SetErrorMessage(body).SetFilename(file->GetFileName());
        error.SetUniqueId(file->GetUniqueId()).SetUrl(v).SetFilePath(name).SetResponse(body);
        error.SetErrorFunction(L"getPreSignedUrl");
        return std::wstring();
    }
    WriteBasic(L"GetPreSignedUrl\t" + v + L"\tCompleted\r\n");
    // The answer may be the bare URL or a JSON object holding it. A body shorter than four
    // characters is no problem for compare, which then just finds a difference.
    if (body.compare(0, 4, L"http") == 0)
        return body;
    rapidjson::GenericDocument<rapidjson::UTF32<wchar_t>> doc;
    ParseWideJson(doc, body);
    if (doc.HasParseError() || !doc.IsObject())
        return std::wstring();
    auto it = doc.FindMember(L"presignedUrl");
    if (it == doc.MemberEnd() || !it->value.IsString())
        return std::wstring();
    return std::wstring(it->value.GetString(), it->value.GetStringLength());
}

// Fetches the slice from a presigned URL or the file's own, following redirects. Three ways of
// naming the bytes exist: offsets in the query for streaming, a Range header, or a slice transfer
// without that header. `r` is the first missing byte and `q` the last, both inclusive.
bool CDownloadTransferThread::GetFileSlice(const CTransferItemPtr& item, CTransferError& error, bool& retry,
                                           bool& front)
{
    SliceTarget target;
    if (!FindSliceTarget(item, target))
        return true;
    const CDownloadFileInfoPtr& file = target.file;
    const CDownloadFileSlicePtr& slice = target.slice;
    const uint64_t itemStart = target.start;
    const uint64_t q = target.end;
    const uint64_t r = itemStart + target.received;
    const std::wstring s = std::to_wstring(r);
    const std::wstring e = std::to_wstring(q);
    const bool sliceTransfer = file->IsSliceTransfer();
    const std::wstring presigned = GetPreSignedUrl(file, r, q, sliceTransfer, itemStart, error);
    std::wstring base = presigned.empty() ? file->GetURL(m_index) : presigned;
    // A stop during the presigned URL request is no failure of the file: the error is dropped, and
    // true keeps Entry from asking for a confirmation.
    if (error.GetStatusCode() != 0 && IsStopping()) {
        error.Clear();
        return true;
    }
    if (error.GetStatusCode() != 0) {
        if (ApplyNotReady(slice, error.GetStatusCode(), error.GetErrorMessage(), retry, front)) {
            error.Clear();
            return false;
        }
        WriteBasic(base + L"\tstartOffset: " + s + L"\tendOffset: " + e + L"\t" + error.GetErrorMessage() +
                   L"\tGetPreSignedUrl Failed\r\n");
        return false;
    }
    const std::wstring name = file->GetNewFileName();
    const std::string type = m_settings->GetDownloadType();
    const std::wstring range = L"\tstartOffset: " + s + L"\tendOffset: " + e;
    // The request URL of a hop: offsets travel in the query of each target when streaming.
    auto sliceUrl = [&](const std::wstring& hopBase) {
        std::wstring url = hopBase;
        // With presigned URLs switched on, the target is used as it stands, since adding to the
        // query could invalidate its signature.
        if (!m_settings->IsPreSignedUrl() && type == "stream") {
            if (url.find(L'?') == std::wstring::npos)
                url += L"?";
            url += CCorvCURL::GetFileSizeQueryString(url, r, q, sliceTransfer, itemStart);
            url += CCorvCURL::GetCustomValueQueryString(url, file->GetCustomValue());
            if (m_settings->IsDisableServerIO())
                url += L"&_IsDisableIO=true";
        }
        return url;
    };
    std::wstring w = sliceUrl(base);
    auto startLine = [&]() {
        WriteBasic(L"GetFileSlice\t" + w + L"\t" + name + range + L"\tDownload Start\r\n");
        MarkTransferStart(target);
    };
    if (target.emptyRecord) {
        startLine();
        PushEmptyRecord(target);
        WriteBasic(L"GetFileSlice\t" + w + range + L"\tgetFileSlice Completed\r\n");
        return true;
    }
    // The cookie belongs to the file's own host, not to a storage host a presigned URL names.
    const bool withCookie = presigned.empty() || CCorvCURL::IsSameHost(presigned, file->GetURL(m_index));
    // Holds the receiver of the latest hop. It has to outlive the loop, as the headers, status and
    // text are read from it below, and its destruction on return flushes any remaining bytes.
    std::unique_ptr<CDownloadData> data;
    // A new CDownloadData for each hop starts with clean headers and status. Reusing
    // `target.received` is correct because a hop that passed bytes on is never followed by
    // another. `w` is renewed too, so that later log lines and errors name the last URL asked.
    auto hop = [&](const std::wstring& hopBase) {
        w = sliceUrl(hopBase);
        data.reset(new CDownloadData(DownloadManager(), file, slice, item, m_settings->GetCharset(), &m_pacer));
        data->SetReceivedBefore(target.received);
        SetupClient(w, withCookie);
        AttachData(*data);
        // HTTP ranges include both ends: a slice 0 to 99 with 40 bytes received asks for
        // bytes=40-99.
        if (type != "stream" && !sliceTransfer)
            m_curl->SetHeader(L"Range", L"bytes=" + s + L"-" + e);
        startLine();
        return PerformSlice(*data);
    };
    // A redirect is followed unless its answer already passed bytes on.
    auto follow = [&](int code) { return code == 0 ? !data->IsResponseOK() : !data->IsStartTransfer(); };
    const int code = CRedirectLoop::Run(*m_curl, base, hop, follow, [this]() { return IsStopping(); });
    if (!data)
        return true;  // stopped before the request went out
    const std::wstring head = L"getFileSlice\r\n\r\n" + m_curl->GetRequestMessage() + L"\r\n";
    const std::wstring completed = L"GetFileSlice\t" + w + range + L"\tgetFileSlice Completed\r\n";
    if (code != 0) {
        std::wstring lengthNote;
        const FailedTransfer failed = CheckFailedTransfer(target, *data, code, q - r + 1, lengthNote, retry);
        if (failed != FAILED_REPORT)
            return failed == FAILED_STOPPED;
        std::wstring message = CCorvCURL::GetErrorMessage(code);
        std::wstring logBody = data->GetResponseData();
        if (!lengthNote.empty()) {
            message = L"Content-Length Error";
            logBody = lengthNote;
        }
        WriteBasic(w + range + L"\t" + message + L"\tgetFileSlice Failed\r\n");
        WriteHttp(head + data->GetResponseMessage() + logBody);
        FillCurlError(file, code, w, message, message, L"getFileSlice", error);
        return false;
    }
    if (data->IsResponseOK())
        return CompleteSlice(target, completed, head, *data, w, L"getFileSlice", error, retry);
    const std::wstring body = data->GetResponseData();
    WriteBasic(L"GetFileSlice\t" + w + range + L"\tgetFileSlice Failed\r\n");
    WriteHttp(head + data->GetResponseMessage() + body);
    // Tried before the error is filled in, so that a slice which is merely late is waited for and
    // requeued instead of being put to confirmation.
    if (ApplyNotReady(slice, data->GetStatusCode(), body, retry, front))
        return false;
    FillAnswerError(file, data->GetStatusCode(), body, w, L"getFileSlice", L"\n", error);
    return false;
}
