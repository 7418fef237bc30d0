// /viatransfer: the relay. An upload that names a `_destination` is forwarded step by
// step to that server (a slice streamed on while it arrives, or PUT to the presigned URL
// the server names); without one the relay holds the uploaded slices in the relay store
// until a downloader fetches them with GETs. With `_destination` a download slice is
// fetched from the storage the destination names and streamed to the client.
//
// Names from peers (transfer ids, file names) must be plain names, numbers whole decimal
// texts; the relay only sends to http(s) URLs and never to this host's own agent or tray
// ports (relay_target).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <boost/thread/thread.hpp>

#include "agent/receive/CCorvServerModule.h"

struct mg_connection;
class CCorvCURL;
class CViaTransferInfoList;
class CViaTransferSliceInfo;

class CCorvViaTransferModule : public CCorvServerModule {
public:
    // Bytes read from a held slice (and written to a GET) per step.
    static constexpr uint64_t SEND_BUFFER_SIZE = 524288;
    // Longest query string taken (decoded bytes).
    static constexpr std::size_t MAX_QUERY_SIZE = 12287;
    // Body bytes a forwarded slice may hold in memory ahead of the destination (most of a
    // slice is read straight into the outgoing request's buffer instead).
    static constexpr uint64_t MAX_PENDING_SIZE = 1024 * 1024;
    // Room kept for them: twice the most they reach, so that the taken front is reused
    // without moving the bytes on every take.
    static constexpr uint64_t PENDING_ROOM = 2 * (MAX_PENDING_SIZE + CCorvParser::MAX_CHUNK_SIZE);

    // maxPostSize is unsigned; what does not fit the signed size is taken as the largest one.
    CCorvViaTransferModule(const std::wstring& destPath, uint64_t maxPostSize, const std::wstring& latitude,
                           const std::wstring& longitude);
    ~CCorvViaTransferModule() override;

    void SetStopTest(std::function<bool()> test) { m_stopTest = std::move(test); }
    // The agent's and the tray's listening ports, asked at each connect: the relay never
    // connects to them locally.
    void SetOwnPorts(std::function<std::set<int>()> ports) { m_ownPorts = std::move(ports); }
    // The most bytes the relay holds at once; 0: what leaves 1 % of the destination's file
    // system (at most 1 GiB) free.
    void SetHeldBytesLimit(uint64_t limit) { m_heldBytesLimit = limit; }
    // Seconds both sides of a held transfer may be silent before it is removed; 0: a day.
    void SetHoldSeconds(long seconds) { m_holdSeconds = seconds; }

    bool Parse(mg_connection* connection);
    // Ends the forwarding of the body: no more bytes come (parsed false: the request
    // failed, the forwarding is abandoned and joined).
    void EndOfBody(bool parsed);
    // Every action (a GET: "GET"): other machines' agents (execute serves the loopback
    // peer only).
    static const local_actions::ActionTable<CCorvViaTransferModule>& Actions();
    // Dispatches and answers; false: nothing was written, the caller sends the failure.
    bool Run(const local_actions::ActionCall& call);

    // GET fields: split at "&", then at the first "=", then each side decoded.
    static void ParseQuery(const std::string& query, std::map<std::string, std::string>& fields);
    const std::map<std::string, std::string>& GetQueryFields() const { return m_queryFields; }

    std::wstring GetServerInfo() override;
    std::wstring SpeedCheck() override;
    std::wstring GetFileInfo() override;
    std::wstring AttachFile() override;
    std::wstring AttachFileCompleted() override;
    bool WriteFile() override;
    bool WriteFile(char* data, unsigned long long length) override;
    // A running forwarding reads the slice bytes straight into the pending body.
    char* BodyRoom(unsigned long long& size) override;
    // The resume text is read as its bytes: no widened copy of it is held.
    bool ReadsAsBytes(const std::string& name) const override;
    bool BodyRead(unsigned long long length) override;

    // Forwarding.
    std::wstring ViaGetServerInfo(const std::wstring& destination);
    std::wstring ViaGetFileInfo(const std::wstring& destination);
    std::wstring ViaAttachFile(const std::wstring& destination);
    bool ViaAttachFileByPut(const std::wstring& url, const std::wstring& clientPath, uint64_t start, uint64_t end,
                            const std::wstring& endpoint, std::wstring& output);
    std::wstring ViaAttachFileCompleted(const std::wstring& destination);
    // Fills target with the next wanted slice bytes, waiting for them; wanted, or 0 when
    // they cannot come (the body ended short, the forwarding was abandoned).
    int64_t GetBuffer(char* target, int64_t wanted);
    // The read callback of a forwarded slice body.
    static size_t ViaUpload(char* buffer, size_t size, size_t count, void* user);

    // Downloads.
    bool DownloadFileInfo();
    bool DownloadFileSliceCompleted();
    bool DownloadFileCompleted();
    bool GetFileSlice(mg_connection* connection);
    std::wstring GetDownloadEndPoint(const std::wstring& destination);
    void CheckEndPoint(const std::wstring& endpoint);
    std::wstring GetPreSignedUrl(const std::wstring& destination, std::wstring& endpoint);
    bool DownloadFile(mg_connection* connection, const std::wstring& url, uint64_t start, uint64_t end,
                      const std::wstring& endpoint);

    // A GET of held bytes.
    bool SendFile(mg_connection* connection);
    // execute for the loopback peer; false (logged) for any other.
    bool LoopbackExecute(mg_connection* connection);
    // Writes a non-empty answer of the upload protocol; false for an empty one.
    bool AnswerUpload(mg_connection* connection, const std::wstring& answer);
    // Writes the empty answer of a download report; false when the report failed.
    bool AnswerDownload(mg_connection* connection, bool ok);

private:
    // The checked slice of an attachFile (offsets, announced size).
    struct SliceRange {
        bool checked = false;
        bool ok = false;
        uint64_t start = 0;
        uint64_t end = 0;
        uint64_t expected = 0;  // slice bytes this request must deliver
    };
    bool CheckSliceRange();
    bool IsStopping() const { return m_stopTest && m_stopTest(); }
    // A client as every relay request uses it, with the own-ports check.
    void SetUpClient(CCorvCURL& client) const;
    // The transfer id and file name of a holding request, checked; false refuses it.
    bool HeldNames(const wchar_t* nameField, std::wstring& transferId, std::wstring& fileName) const;
    std::wstring FileCodeItem() const;
    // Holding: the refusal checks of a body writer, once per request.
    bool HoldChecks();
    // A chunk of the file part: all but its last bytes, which may be the closing
    // delimiter, are stored; the held-back ones when the body has ended.
    bool HoldWrite(const char* data, uint64_t length);
    bool StoreHeld(const char* data, uint64_t length);
    void FinishHeldBody();
    // Bytes before the body's closing delimiter that may be forwarded (m_lock held).
    uint64_t ForwardableBytes() const;
    // Bytes held back at the end of the file part until the body ends.
    std::size_t TailReserve() const { return m_boundary.size() + 8; }
    // Slice bytes before this one may be read straight into the outgoing body: only the
    // last TailReserve() of them pass the pending buffer, where the closing delimiter is
    // looked for.
    uint64_t DirectEnd() const;
    // The next body bytes go to the pending buffer (m_lock held).
    bool PendingReadWanted() const;
    // Withdraws the outgoing buffer handed to the worker, once no read into it runs (lock on m_lock).
    void WithdrawTarget(std::unique_lock<std::mutex>& lock);
    bool StartForwarding();
    // The destination sets the pace: waits while enough of the body is ahead of it. False
    // when no more body bytes are taken (the forwarding has answered).
    bool WaitForPendingRoom(std::unique_lock<std::mutex>& lock);
    void JoinForwarding();
    // The refused-target answer: nothing sent, the transport-failure text.
    std::wstring RefuseTarget(const std::wstring& url, const char* what) const;

    boost::thread m_forwardThread;
    bool m_forwardStarted;
    std::wstring m_forwardAnswer;
    bool m_forwardAnswered;
    std::map<std::string, std::string> m_queryFields;
    bool m_isPost;

    std::function<bool()> m_stopTest;
    std::function<std::set<int>()> m_ownPorts;
    SliceRange m_range;
    std::string m_destRoot;
    bool m_holdChecked;
    bool m_refused;                                         // a body writer refused the slice: its code answers
    bool m_bodyShort;                                       // the body ended before the forwarded slice was complete
    bool m_storeFailed;                                     // a held slice could not be written
    std::string m_tail;                                     // held back end of the file part (holding)
    std::shared_ptr<CViaTransferSliceInfo> m_removedSlice;  // reported by the downloader
    uint64_t m_heldBytesLimit = 0;
    long m_holdSeconds = 0;
    std::shared_ptr<CViaTransferInfoList> m_heldStore;  // where m_heldReserved is set aside
    uint64_t m_heldReserved = 0;                        // room for the bytes this attachFile brings
    std::shared_ptr<void> m_heldActive;                 // the held transfer this request works on
    std::condition_variable m_pendingChanged;           // with m_lock
    // The outgoing body's buffer that the worker reads the slice into (with m_lock): the
    // forwarding thread hands it out from its read callback and waits until it is full.
    char* m_target = nullptr;
    uint64_t m_targetSize = 0;
    uint64_t m_targetFilled = 0;
    bool m_roomOut = false;       // the worker reads into a room that BodyRoom gave
    bool m_roomInTarget = false;  // ... and that room is in m_target
    uint64_t m_taken = 0;         // slice bytes in the outgoing body's buffers
    std::atomic<bool> m_bodyEnded;
    std::atomic<bool> m_abort;
};
