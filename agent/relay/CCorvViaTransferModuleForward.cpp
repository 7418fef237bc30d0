// Forwarding: the upload steps sent on to the `_destination` server, a slice streamed on
// while it arrives, or PUT to the presigned URL that server names.
#include "agent/relay/CCorvViaTransferModule.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "agent/receive/ReceivePaths.h"
#include "agent/relay/CMultiAdapterManager.h"
#include "agent/relay/RelayTargets.h"
#include "common/core/CCodeParser.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"
#include "common/engine/EngineThread.h"

namespace {

const wchar_t* const ACCEPT_TEXT =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// Bytes libcurl asks for at a time from a forwarded body (libcurl's largest upload buffer):
// the worker reads them straight from the uploader's connection.
const long UPLOAD_BUFFER_SIZE = 2 * 1024 * 1024;

// A wait for the other thread of a forwarded slice also notices a stopping server.
constexpr std::chrono::milliseconds WAIT_STEP(100);

void LogLine(const std::string& text)
{
    static CCorvLog log;
    log.Write(LOG_LEVEL_ERROR, Utf8ToWide(text), LOG_LAYOUT_TIME);
}

std::wstring Normalized(const std::wstring& value) { return value == L"1" ? L"1" : L"0"; }

// The code of a parsed answer: file_customerrorcode when not empty, else file_code.
bool AnswerCode(const CCodeParser& parser, long long& code)
{
    std::wstring text = parser.GetCodeData(L"file_customerrorcode");
    if (text.empty())
        text = parser.GetCodeData(L"file_code");
    uint64_t value = 0;
    if (!receive::ParseSize(text, value) || value > 0x7fffffffull)
        return false;
    code = static_cast<long long>(value);
    return true;
}

}  // namespace

// A client for one forwarded step: no proxy, multipart, the two headers, the own-ports check.
#define RELAY_CLIENT(name, timeout)                       \
    CCorvCURL name("", 10, timeout, false, "", "", true); \
    name.SetHeader(L"Accept", ACCEPT_TEXT);               \
    name.SetHeader(L"Cache-Control", L"no-cache");        \
    SetUpClient(name)

std::wstring CCorvViaTransferModule::ViaGetServerInfo(const std::wstring& destination)
{
    if (!relay_target::IsWebUrl(destination))
        return RefuseTarget(destination, "destination");
    RELAY_CLIENT(client, 30);
    client.SetURL(destination);
    client.SetPostData(L"_action", std::wstring(L"getServerInfo"));
    client.SetPostData(L"_corvane", std::wstring(L"MultiSessionUpload"));
    client.SetPostData(L"_product", GetValue(L"_product"));
    client.SetPostData(L"_transferId", GetValue(L"_transferId"));
    CResponseData answer("UTF-8");
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    const int code = client.Perform();
    if (code != 0)
        return CCorvCURL::GetErrorMessage(code);
    return answer.GetResponseData();
}

std::wstring CCorvViaTransferModule::ViaGetFileInfo(const std::wstring& destination)
{
    if (!relay_target::IsWebUrl(destination))
        return RefuseTarget(destination, "destination");
    RELAY_CLIENT(client, 30);
    client.SetURL(destination);
    client.SetPostData(L"_action", std::wstring(L"getFileInfo"));
    client.SetPostData(L"_corvane", std::wstring(L"MultiSessionUpload"));
    for (const wchar_t* name : {L"_orig_filename", L"_filesize", L"_folder", L"_clientpath"})
        client.SetPostData(name, GetValue(name));
    client.SetPostData(L"_compressed", Normalized(GetValue(L"_compressed")));
    client.SetPostData(L"_rootPath", GetValue(L"_rootPath"));
    client.SetPostData(L"_subdir", GetValue(L"_subdir"));
    client.SetPostData(L"_encrypt", Normalized(GetValue(L"_encrypt")));
    client.SetPostData(L"_transferId", GetValue(L"_transferId"));
    client.SetPostData(L"_duplicationFile", GetValue(L"_duplicationFile"));
    for (const wchar_t* name : {L"_newname", L"_uploadId"}) {
        if (!GetValue(name).empty())
            client.SetPostData(name, GetValue(name));
    }
    client.SetPostData(L"_empty_folder", Normalized(GetValue(L"_empty_folder")));
    CResponseData answer("UTF-8");
    // The destination's resume information lists the slices it holds.
    answer.SetBodyLimit(CResponseData::LIST_BODY_LIMIT);
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    const int code = client.Perform();
    if (code != 0)
        return CCorvCURL::GetErrorMessage(code);
    const std::wstring body = answer.GetResponseData();
    CCodeParser parser;
    long long value = -1;
    if (answer.IsResponseOK() && parser.SetCode(body) && AnswerCode(parser, value) && value == 0)
        CheckEndPoint(parser.GetCodeData(L"file_endpoint"));
    return body;
}

bool CCorvViaTransferModule::StartForwarding()
{
    if (m_forwardStarted)
        return true;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_forwardAnswered)
            return true;
    }
    if (!CheckSliceRange())
        return false;  // nothing is forwarded
    const std::wstring destination = GetValue(L"_destination");
    if (!relay_target::IsWebUrl(destination)) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_forwardAnswer = RefuseTarget(destination, "destination");
        m_forwardAnswered = true;
        m_pending.Clear();
        return true;
    }
    m_forwardStarted = true;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pending.Reserve(PENDING_ROOM);
    }
    try {
        m_forwardThread = engine_thread::Start([this, destination]() { ViaAttachFile(destination); });
    } catch (const std::exception&) {
        receive::LogError("viatransfer: the forwarding thread could not be started");
        m_forwardStarted = false;
        return false;
    }
    return true;
}

bool CCorvViaTransferModule::WaitForPendingRoom(std::unique_lock<std::mutex>& lock)
{
    while (m_pending.GetWrittenSize() >= MAX_PENDING_SIZE && !m_forwardAnswered && !m_abort && !IsStopping())
        m_pendingChanged.wait_for(lock, WAIT_STEP);
    return !m_forwardAnswered && !m_abort;
}

uint64_t CCorvViaTransferModule::DirectEnd() const
{
    const uint64_t reserve = TailReserve();
    return m_range.expected > reserve ? m_range.expected - reserve : 0;
}

bool CCorvViaTransferModule::PendingReadWanted() const
{
    // The direct part of the slice waits for the outgoing buffer, the rest of the body
    // (the last slice bytes and the closing delimiter) comes here.
    return m_taken + m_pending.GetWrittenSize() >= DirectEnd() && m_pending.GetWrittenSize() < MAX_PENDING_SIZE;
}

char* CCorvViaTransferModule::BodyRoom(unsigned long long& size)
{
    if (!m_forwardStarted || !m_isFilePart)
        return nullptr;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_forwardAnswered || m_abort || IsStopping())
            return nullptr;  // read and dropped by WriteFile
        if (m_target != nullptr && m_targetFilled < m_targetSize) {
            size = std::min<unsigned long long>(size, m_targetSize - m_targetFilled);
            m_roomOut = m_roomInTarget = true;
            return m_target + m_targetFilled;
        }
        if (PendingReadWanted()) {
            m_roomOut = true;
            return m_pending.GetRoom(size);
        }
        m_pendingChanged.wait_for(lock, WAIT_STEP);
    }
}

bool CCorvViaTransferModule::BodyRead(unsigned long long length)
{
    bool wake = true;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_roomInTarget) {
            m_targetFilled += length;
            m_taken += length;
            // The forwarding thread waits for a full buffer.
            wake = length == 0 || m_targetFilled == m_targetSize;
        } else {
            m_pending.TakeRoom(length);
        }
        m_roomOut = m_roomInTarget = false;
    }
    if (wake)
        m_pendingChanged.notify_all();
    return length > 0;
}

std::wstring CCorvViaTransferModule::ViaAttachFile(const std::wstring& destination)
{
    const bool presigned = GetValue(L"_presigngedUrl") == L"1";
    const bool withBody = m_forwardStarted && !presigned;
    RELAY_CLIENT(client, 30);
    client.SetTimeOut(0);
    client.SetLowSpeedTimeOut(1, 60);
    client.SetAbortFlag(&m_abort);
    client.SetURL(destination);
    client.SetPostData(L"_action", std::wstring(L"attachFile"));
    client.SetPostData(L"_corvane", std::wstring(L"MultiSessionUpload"));
    for (const wchar_t* name :
         {L"_product",      L"_transferId", L"_orig_filename",     L"_new_filename",    L"_duplicationFile",
          L"_clientpath",   L"_serverpath", L"_unique_filename",   L"_unique_filepath", L"_compressed",
          L"_filesize",     L"_folder",     L"_rootPath",          L"_subdir",          L"_cookie",
          L"_start_offset", L"_end_offset", L"_orig_start_offset", L"_encrypt",         L"_slice_transfer"})
        client.SetPostData(name, GetValue(name));
    client.SetPostData(L"_empty_folder", Normalized(GetValue(L"_empty_folder")));
    client.SetPostData(L"_index", GetValue(L"_index"));
    if (!GetValue(L"_uploadId").empty())
        client.SetPostData(L"_uploadId", GetValue(L"_uploadId"));
    if (GetValue(L"_encrypt") == L"1")
        client.SetPostData(L"_encryptFileSize", GetValue(L"_encryptFileSize"));
    if (!GetValue(L"_crc32").empty() || !GetValue(L"_md5").empty()) {
        for (const wchar_t* name : {L"_integrity_start_offset", L"_integrity_end_offset", L"_crc32", L"_md5"})
            client.SetPostData(name, GetValue(name));
    }
    client.SetPostData(L"_disableIO", GetValue(L"_disableIO"));
    if (withBody) {
        client.SetOption(CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER_SIZE);
        client.SetUploadDataPtr(this, ViaUpload);
        client.SetFile(GetValue(L"_clientpath"), this, static_cast<int64_t>(m_range.expected));
        LogLine("ViaAttachFile transferStartOffset:" + std::to_string(m_range.start) + "\t transferEndOffset:" +
                std::to_string(m_range.end) + "\t contentLength:" + std::to_string(m_range.expected) + "\r\n");
    }
    CResponseData response("UTF-8");
    client.SetResponseHeaderPtr(&response);
    client.SetDownloadDataPtr(&response, WriteResponseData);
    const int result = client.Perform();

    bool answered = true;
    std::wstring answer;
    if (result != 0) {
        // A body that ended short or a request that failed: the uploader gets the failure answer.
        if (m_bodyShort || m_abort)
            answered = false;
        else
            answer = CCorvCURL::GetErrorMessage(result);
    } else {
        answer = response.GetResponseData();
        CCodeParser parser;
        long long code = -1;
        if (response.IsResponseOK() && parser.SetCode(answer) && AnswerCode(parser, code)) {
            if (code == 0) {
                const std::wstring url = parser.GetCodeData(L"file_presignedurl");
                const std::wstring blockId = parser.GetCodeData(L"file_blockid");
                if (!url.empty()) {
                    std::wstring output;
                    if (ViaAttachFileByPut(url, GetValue(L"_clientpath"), m_range.start, m_range.end,
                                           parser.GetCodeData(L"file_endpoint"), output)) {
                        const std::wstring tag = blockId.empty() ? output : blockId;
                        if (!tag.empty())
                            answer += L"<file_etag>" + tag + L"</file_etag>\n";
                    } else if (m_bodyShort || m_abort) {
                        answered = false;
                    } else {
                        answer = output;
                    }
                }
            } else if (code == 8) {
                answered = false;
            } else if (code == 9) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (answered) {
            m_forwardAnswer = answer;
            m_forwardAnswered = true;
        } else {
            m_abort = true;  // nothing more is taken from the body
        }
    }
    m_pendingChanged.notify_all();
    return answered ? answer : std::wstring();
}

bool CCorvViaTransferModule::ViaAttachFileByPut(const std::wstring& url, const std::wstring& clientPath, uint64_t start,
                                                uint64_t end, const std::wstring& endpoint, std::wstring& output)
{
    if (!relay_target::IsWebUrl(url)) {
        output = RefuseTarget(url, "presigned URL");
        return false;
    }
    (void)start;
    (void)end;
    std::shared_ptr<CMultiAdapterManager> adapters = CMultiAdapterManager::Instance();
    const std::wstring ip = adapters->GetOptimumIpAddress(endpoint);
    bool ok = false;
    {
        RELAY_CLIENT(client, 30);
        client.IsPut(true);
        client.SetTimeOut(0);
        client.SetLowSpeedTimeOut(1, 60);
        client.SetAbortFlag(&m_abort);
        client.SetURL(url);
        if (!ip.empty())
            client.SetInterface(ip);
        client.SetOption(CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER_SIZE);
        client.SetUploadDataPtr(this, ViaUpload);
        client.SetFile(clientPath, this, static_cast<int64_t>(m_range.expected));
        CResponseData response("UTF-8");
        client.SetResponseHeaderPtr(&response);
        client.SetDownloadDataPtr(&response, WriteResponseData);
        const int result = client.Perform();
        if (result != 0) {
            output = CCorvCURL::GetErrorMessage(result);
        } else if (response.IsResponseOK()) {
            output.clear();
            for (wchar_t c : response.GetHeader(L"ETag")) {
                if (c != L'"')
                    output += c;
            }
            ok = true;
        } else {
            output = response.GetResponseData();
        }
    }
    adapters->DecTransferringCount(ip);
    return ok;
}

std::wstring CCorvViaTransferModule::ViaAttachFileCompleted(const std::wstring& destination)
{
    if (!relay_target::IsWebUrl(destination)) {
        RefuseTarget(destination, "destination");
        return std::wstring();
    }
    RELAY_CLIENT(client, 30);
    client.SetURL(destination);
    client.SetPostData(L"_action", std::wstring(L"attachFileCompleted"));
    client.SetPostData(L"_corvane", std::wstring(L"MultiSessionUpload"));
    for (const wchar_t* name : {L"_product", L"_filepath", L"_unique_filename", L"_unique_filepath", L"_filesize"})
        client.SetPostData(name, GetValue(name));
    client.SetPostData(L"_check_integrity", std::wstring(L"0"));
    client.SetPostData(L"_integrity_crc32", std::wstring());
    client.SetPostData(L"_integrity_md5", std::wstring());
    client.SetPostData(L"_merging", std::wstring(L"0"));
    client.SetPostData(L"_orig_filename", GetValue(L"_orig_filename"));
    client.SetPostData(L"_new_filename", GetValue(L"_new_filename"));
    client.SetPostData(L"_compress_upload_type", std::wstring(L"0"));
    for (const wchar_t* name : {L"_folder", L"_rootPath", L"_subdir", L"_isfolder", L"_encrypt", L"_slice_transfer",
                                L"_empty_folder", L"_disableIO", L"_transferId"})
        client.SetPostData(name, GetValue(name));
    if (!GetValue(L"_uploadId").empty()) {
        client.SetPostData(L"_uploadId", GetValue(L"_uploadId"));
        client.SetPostData(L"_partETags", GetValue(L"_partETags"));
    }
    client.SetPostData(L"_compressed", GetValue(L"_compressed"));
    if (GetValue(L"_compressed") == L"1") {
        for (const wchar_t* name :
             {L"_compress_crc32", L"_compressed_size", L"_uncompressed_size", L"_compressedFileSize"})
            client.SetPostData(name, GetValue(name));
    }
    if (GetValue(L"_encrypt") == L"1")
        client.SetPostData(L"_encryptFileSize", GetValue(L"_encryptFileSize"));
    const std::wstring viaUrls = GetValue(L"_viaUrls");
    if (!viaUrls.empty()) {
        client.SetPostData(L"_viaUrls", viaUrls);
        uint64_t index = 0;
        if (!receive::ParseSize(GetValue(L"_viaIndex"), index) || index > 0x7ffffffeull)
            index = 0;
        client.SetPostData(L"_viaIndex", std::to_wstring(index + 1));
    }
    CResponseData answer("UTF-8");
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    if (client.Perform() != 0)
        return std::wstring();
    return answer.GetResponseData();
}

uint64_t CCorvViaTransferModule::ForwardableBytes() const
{
    const uint64_t size = m_pending.GetWrittenSize();
    if (!m_bodyEnded) {
        const uint64_t reserve = TailReserve();
        return size > reserve ? size - reserve : 0;
    }
    // The whole body is here: the file part ends where the closing delimiter begins.
    const std::string delimiter = "\r\n" + m_boundary;
    const char* data = m_pending.GetData();
    if (data == nullptr || size < delimiter.size())
        return size;
    for (uint64_t at = size - delimiter.size() + 1; at-- > 0;) {
        if (std::memcmp(data + at, delimiter.data(), delimiter.size()) == 0)
            return at;
    }
    return size;
}

void CCorvViaTransferModule::WithdrawTarget(std::unique_lock<std::mutex>& lock)
{
    // libcurl owns the buffer: no read may still write into it.
    while (m_roomOut && m_roomInTarget)
        m_pendingChanged.wait_for(lock, WAIT_STEP);
    m_target = nullptr;
    m_targetSize = m_targetFilled = 0;
}

int64_t CCorvViaTransferModule::GetBuffer(char* target, int64_t wanted)
{
    if (wanted <= 0)
        return 0;
    const uint64_t want = static_cast<uint64_t>(wanted);
    uint64_t filled = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    while (filled < want) {
        if (m_abort || IsStopping())
            return 0;
        // Slice bytes already in the pending buffer come first, the last ones only once the
        // closing delimiter is known not to be among them.
        if (m_roomOut && !m_roomInTarget) {
            m_pendingChanged.wait_for(lock, WAIT_STEP);  // a read into the pending buffer runs
            continue;
        }
        const uint64_t directEnd = DirectEnd();
        const uint64_t available = m_taken < directEnd
                                       ? std::min<uint64_t>(m_pending.GetWrittenSize(), directEnd - m_taken)
                                       : ForwardableBytes();
        const uint64_t copied = std::min(available, want - filled);
        if (copied > 0) {
            std::memcpy(target + filled, m_pending.GetData(), static_cast<size_t>(copied));
            m_pending.Remove_First_Of(copied);
            m_taken += copied;
            filled += copied;
            lock.unlock();
            m_pendingChanged.notify_all();  // room for the worker
            lock.lock();
            continue;
        }
        if (m_bodyEnded)
            return 0;  // no more bytes come
        if (m_taken >= directEnd) {
            m_pendingChanged.wait_for(lock, WAIT_STEP);
            continue;
        }
        // The worker reads the next bytes straight into the outgoing buffer.
        m_target = target + filled;
        m_targetSize = std::min(want - filled, directEnd - m_taken);
        m_targetFilled = 0;
        lock.unlock();
        m_pendingChanged.notify_all();
        lock.lock();
        while (m_targetFilled < m_targetSize && !m_bodyEnded && !m_abort && !IsStopping())
            m_pendingChanged.wait_for(lock, WAIT_STEP);
        const uint64_t read = m_targetFilled;
        WithdrawTarget(lock);
        filled += read;
    }
    IncWrittenSize(want);
    return wanted;
}

size_t CCorvViaTransferModule::ViaUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* module = static_cast<CCorvViaTransferModule*>(user);
    LogLine("ViaTransfer size:" + std::to_string(size) + "\t nmemb:" + std::to_string(count) + " start\r\n");
    if (module->IsStopping())
        return CURL_READFUNC_ABORT;
    const uint64_t offered = static_cast<uint64_t>(size) * count;
    if (offered == 0)
        return 0;
    const uint64_t written = module->GetWrittenSize();
    const uint64_t remaining = module->m_range.expected > written ? module->m_range.expected - written : 0;
    const uint64_t give = remaining < offered ? remaining : offered;
    LogLine("ViaTransfer startOffset:" + std::to_string(module->m_range.start) +
            "\t endOffset:" + std::to_string(module->m_range.end) + "\t writtenSize:" + std::to_string(written) +
            "\t remainSize:" + std::to_string(give) + "\r\n");
    if (give > 0 && module->GetBuffer(buffer, static_cast<int64_t>(give)) == 0) {
        std::lock_guard<std::mutex> guard(module->m_lock);
        // No more bytes come: the slice cannot be completed.
        if (module->m_bodyEnded && !module->m_abort)
            module->m_bodyShort = true;
        return CURL_READFUNC_ABORT;
    }
    LogLine("ViaTransfer readedSize:" + std::to_string(give) + " end\r\n");
    return static_cast<size_t>(give);
}
