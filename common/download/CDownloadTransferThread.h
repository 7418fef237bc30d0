// One download session: takes slice items from the job's transfer queue, fetches each
// slice (offset query, Range header or presigned URL) and hands every received chunk to
// the writer through the manager.
//
// No virtual destructor: hold it through a shared pointer made from this class.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <boost/shared_ptr.hpp>
#include "common/core/CResponseData.h"
#include "common/datamodel/CDownloadBuffer.h"
#include "common/download/CReceivePacer.h"
#include "common/engine/CTransferBaseThread.h"
#include "common/engine/CTransferItem.h"

class CDownloadFileInfo;
class CDownloadFileSlice;
class CDownloadManagerThread;
class CTransferError;

// Context of one slice request for the receive callback.
class CDownloadData : public CResponseData {
public:
    CDownloadData(CDownloadManagerThread* manager, const boost::shared_ptr<CDownloadFileInfo>& file,
                  const boost::shared_ptr<CDownloadFileSlice>& slice, const CTransferItemPtr& item,
                  const std::string& charset, CReceivePacer* pacer);
    // Hands a partly filled block to the writer.
    ~CDownloadData();
    CDownloadData(const CDownloadData&) = delete;
    CDownloadData& operator=(const CDownloadData&) = delete;
    boost::shared_ptr<CDownloadFileInfo> GetDownloadFileInfo() const { return m_file; }
    boost::shared_ptr<CDownloadFileSlice> GetFileSlice() const { return m_slice; }
    CTransferItemPtr GetTransferItem() const { return m_item; }
    CDownloadManagerThread* GetManager() const { return m_manager; }
    bool IsStartTransfer() const { return m_startTransfer; }
    void SetStartTransfer(bool flag) { m_startTransfer = flag; }
    void IncTransferringThread();
    void SetTransferringStatusId();
    void PushTransferringId(const std::string& uniqueId);
    void PushFileWriteCommand(const std::string& uniqueId, int64_t bytes);
    // Bytes of the slice received before this request.
    uint64_t GetReceivedBefore() const { return m_receivedBefore; }
    void SetReceivedBefore(uint64_t bytes) { m_receivedBefore = bytes; }
    // Holds a chunk of a 2xx answer back to the session's share of the rate limit; false
    // when the job stops meanwhile.
    bool Pace(size_t length);
    // One chunk of a 2xx answer; false when the request must be aborted (its announced
    // length differs from what the slice misses, or it runs past the slice's end).
    bool Receive(const char* bytes, size_t length);
    // Copies received bytes into blocks of up to 2 MiB, cut at the end of the slice
    // (missing: bytes the slice still misses, 0 when unknown; now: when they arrived). A
    // block goes to the writer when it is full or once its first byte is half a second old.
    void AppendChunk(const char* bytes, size_t length, uint64_t missing, CReceivePacer::Clock::time_point now);
    // Counts the block filled so far as received and hands it to the writer.
    void FlushChunk();
    // Hands over a block whose first byte is half a second old; the milliseconds until the
    // gathering block is due, negative when none gathers. The request's wait tick.
    int FlushDue();
    // How long a block gathers at most.
    static constexpr std::chrono::milliseconds BLOCK_AGE{500};

private:
    CDownloadManagerThread* m_manager;
    CReceivePacer* m_pacer;
    boost::shared_ptr<CDownloadFileInfo> m_file;
    CTransferItemPtr m_item;
    boost::shared_ptr<CDownloadFileSlice> m_slice;
    const std::string m_uniqueId;
    const uint64_t m_sliceStart;
    const uint64_t m_expected;  // bytes the item asks for, 0 when the file size is unknown
    bool m_startTransfer;
    uint64_t m_receivedBefore;
    CByteArray m_block;
    size_t m_blockSize;
    size_t m_blockUsed;
    CReceivePacer::Clock::time_point m_blockDue;  // when the gathering block goes to the writer
};

// A download job holds the pool of received-byte blocks while its sessions run, so that
// free blocks stay for reuse; the last job to let go gives all but a few back.
void HoldChunkBlocks();
void ReleaseChunkBlocks();

// The receive callback of a slice request (user data: CDownloadData).
size_t Download(char* buffer, size_t size, size_t count, void* data);

class CDownloadTransferThread : public CTransferBaseThread {
public:
    // Value the receive callback returns to abort a request.
    static constexpr size_t ABORT_TRANSFER = 0x10000000;
    // Not-ready answers tolerated without progress of the job.
    static constexpr int MAX_NOT_READY_COUNT = 9;

    // Starts the session thread; throws boost::thread_resource_error.
    CDownloadTransferThread(int index, CTransferManagerBaseThread* manager, const CPropertyDataBasePtr& settings,
                            const engine::FileInfoListPtr& fileList, CTransferQueue* queue);
    ~CDownloadTransferThread();

    void Entry() override;
    bool ExecuteGetFileSlice(const CTransferItemPtr& item, CTransferError& error, bool& retry, bool& front);
    bool GetFileSlice(const CTransferItemPtr& item, CTransferError& error, bool& retry, bool& front);
    std::wstring GetPreSignedUrl(const boost::shared_ptr<CDownloadFileInfo>& file, uint64_t start, uint64_t end,
                                 bool sliceTransfer, uint64_t origStart, CTransferError& error);
    bool GetViaFileSlice(const CTransferItemPtr& item, CTransferError& error, bool& retry);

    // Seconds a session waits after a not-ready answer (settable for tests).
    static void SetNotReadyDelayMs(int ms);
    static int GetNotReadyDelayMs();

private:
    // The file and slice of a work item, with the bytes of the slice received so far.
    struct SliceTarget {
        boost::shared_ptr<CDownloadFileInfo> file;
        boost::shared_ptr<CDownloadFileSlice> slice;
        uint64_t start = 0, end = 0;  // the item's offsets, end included
        uint64_t received = 0;        // written or still queued for the writer
        bool emptyRecord = false;     // a 0-byte file or a folder: nothing to fetch
    };
    // What a slice request whose transfer failed leads to.
    enum FailedTransfer {
        FAILED_STOPPED,  // the job is stopping or has failed: nothing to report
        FAILED_REFETCH,  // cut short after a correct announcement: fetch the rest again
        FAILED_REPORT,   // report the failure
    };

    CDownloadManagerThread* DownloadManager() const;
    // The job is stopping or has failed.
    bool IsStopping() const;
    // Waits for room in the write buffer, then finds the item's file and slice. False when
    // nothing is to be fetched: the job stops, the item is unknown or the slice is received.
    bool FindSliceTarget(const CTransferItemPtr& item, SliceTarget& target);
    void MarkTransferStart(const SliceTarget& target);
    // An empty record asks nothing: the writer gets one empty chunk to complete it.
    void PushEmptyRecord(const SliceTarget& target);
    // Makes data the receiver of the next request (answer, body and its blocks' time).
    void AttachData(CDownloadData& data);
    // Runs the slice request; a request that received bytes stops counting as transferring.
    int PerformSlice(const CDownloadData& data);
    // Stores the rows, then checks the announced length against the bytes asked for;
    // lengthNote is the text of a mismatch, empty when the length agreed or was absent.
    // Sets retry for a refetch.
    FailedTransfer CheckFailedTransfer(const SliceTarget& target, const CDownloadData& data, int code,
                                       uint64_t requested, std::wstring& lengthNote, bool& retry);
    // After a 2xx answer: completes the slice (logging done) when every byte arrived, else
    // marks it for a refetch of the rest; an answer that brought no byte fails the request
    // (error filled, url and function name it). Stores the rows either way.
    bool CompleteSlice(const SliceTarget& target, const std::wstring& done, const std::wstring& head,
                       const CDownloadData& data, const std::wstring& url, const std::wstring& function,
                       CTransferError& error, bool& retry);
    // True when the not-ready rule applies (retry and front are then set).
    bool ApplyNotReady(const boost::shared_ptr<CDownloadFileSlice>& slice, int status, const std::wstring& text,
                       bool& retry, bool& front);
    // withCookie false: the request carries neither the settings' cookie nor the session id.
    void SetupClient(const std::wstring& url, bool withCookie = true);
    // Error of a transport failure.
    void FillCurlError(const boost::shared_ptr<CDownloadFileInfo>& file, int code, const std::wstring& url,
                       const std::wstring& message, const std::wstring& response, const std::wstring& function,
                       CTransferError& error);
    // Error of a slice answer that is not 2xx, read from its code items; a custom code is
    // logged under the function's name, ending with customTail.
    void FillAnswerError(const boost::shared_ptr<CDownloadFileInfo>& file, int status, const std::wstring& body,
                         const std::wstring& url, const std::wstring& function, const std::wstring& customTail,
                         CTransferError& error);
    void WriteBasic(const std::wstring& text);
    void WriteHttp(const std::wstring& text);

    // The session's share of the rate limit, over all its requests.
    CReceivePacer m_pacer;
};
typedef boost::shared_ptr<CDownloadTransferThread> CDownloadTransferThreadPtr;
