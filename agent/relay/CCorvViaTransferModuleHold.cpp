// Holding: the upload steps answered by the relay itself, slices kept in the relay store,
// and the GETs that hand them to the downloader.
#include "agent/relay/CCorvViaTransferModule.h"

#include <civetweb.h>
#include <unistd.h>

#include <chrono>
#include <limits.h>
#include <vector>

#include "agent/core/AgentAnswers.h"
#include "agent/receive/ReceivePaths.h"
#include "agent/relay/CViaTransferFileInfo.h"
#include "agent/relay/CViaTransferInfoList.h"
#include "agent/relay/RelayTargets.h"
#include "common/core/CorvUtility.h"

namespace {

// How long a "0007" answer waits for the other side: it comes at once when the awaited
// step arrives meanwhile.
constexpr std::chrono::milliseconds WAIT_ANSWER_PAUSE(100);

std::string GetAnswerHead(const std::string& status, const std::string& type, uint64_t length)
{
    std::string head = "HTTP/1.1 " + status + "\r\n";
    if (!type.empty())
        head += "Content-Type: " + type + "\r\n";
    head += AGENT_CORS_BLOCK;
    head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    return head;
}

}  // namespace

bool CCorvViaTransferModule::CheckSliceRange()
{
    if (m_range.checked)
        return m_range.ok;
    m_range.checked = true;
    uint64_t fileSize = 0;
    if (!receive::ParseSize(GetValue(L"_start_offset"), m_range.start) ||
        !receive::ParseSize(GetValue(L"_end_offset"), m_range.end) ||
        !receive::ParseSize(GetValue(L"_filesize"), fileSize) || m_range.end < m_range.start) {
        receive::LogError("viatransfer: attachFile with missing, non-decimal or reversed offsets or size");
        return false;
    }
    const bool compressed = GetValue(L"_compressed") == L"1";
    uint64_t announced = fileSize;
    if (GetValue(L"_encrypt") == L"1" && !receive::ParseSize(GetValue(L"_encryptFileSize"), announced))
        announced = fileSize == 0 ? 0 : UINT64_MAX;
    if (GetValue(L"_empty_folder") == L"1" || (announced == 0 && !compressed)) {
        m_range.expected = 0;  // a folder or an empty file: no bytes
    } else {
        if (!compressed && m_range.end >= announced) {
            receive::LogError("viatransfer: attachFile offsets past the end of the file");
            return false;
        }
        m_range.expected = receive::SaturatingAdd(m_range.end - m_range.start, 1);
    }
    m_range.ok = true;
    return true;
}

std::wstring CCorvViaTransferModule::GetServerInfo()
{
    const std::wstring destination = GetValue(L"_destination");
    if (!destination.empty())
        return ViaGetServerInfo(destination);
    std::wstring transferId, fileName;
    m_destRoot = DestinationRoot();
    if (m_destRoot.empty()) {
        receive::LogError("viatransfer: no destination folder (dest_path) to hold relay transfers in");
        return std::wstring();
    }
    if (!HeldNames(nullptr, transferId, fileName))
        return std::wstring();
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    store->SetHoldSeconds(m_holdSeconds);
    store->PushViaTransferInfo(m_destRoot, transferId);
    store->StartSweeper();
    return FileCodeItem() + receive::Item(L"file_max_post_size", std::to_wstring(m_clientMaxBodySize));
}

std::wstring CCorvViaTransferModule::GetFileInfo()
{
    const std::wstring destination = GetValue(L"_destination");
    if (!destination.empty())
        return ViaGetFileInfo(destination);
    std::wstring transferId, fileName;
    if (!HeldNames(L"_orig_filename", transferId, fileName))
        return std::wstring();
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    if (store->SendTimeOut(transferId)) {
        m_fileCode = SEND_TIME_OUT_ERROR;
        return FileCodeItem();
    }
    store->SetPreviousReceiveTime(transferId);
    if (!store->WaitUntil([&] { return store->ExistViaTransferFileInfo(transferId, fileName); }, WAIT_ANSWER_PAUSE)) {
        m_fileCode = WAIT_TRANSFER_ERROR;
        return FileCodeItem();
    }
    std::wstring savePath = m_destPath;
    if (!GetValue(L"_rootPath").empty())
        savePath = GetValue(L"_rootPath");
    if (savePath.empty()) {
        char cwd[PATH_MAX] = {0};
        if (::getcwd(cwd, sizeof(cwd)) != nullptr)
            savePath = Utf8ToWide(cwd);
    }
    savePath = AppendPath(AppendPath(savePath, GetValue(L"_subdir")), GetValue(L"_folder"));
    savePath = AppendPath(ConvertFilePath(savePath), fileName);
    const std::wstring resume = store->GetResumeViaTransferFileInfo(transferId, fileName);
    std::wstring answer =
        FileCodeItem() + receive::Item(L"file_index", GetValue(L"_index")) +
        receive::Item(L"file_origfilename", fileName) + receive::Item(L"file_savefilename", fileName) +
        receive::Item(L"file_filesize", GetValue(L"_filesize")) +
        receive::Item(L"file_clientpath", GetValue(L"_clientpath")) + receive::Item(L"file_savepath", savePath) +
        receive::Item(L"file_componentname", GetValue(L"_componentname")) +
        receive::Item(L"file_neednewupload", resume.empty() ? L"1" : L"0") + receive::Item(L"file_skip", L"0") +
        receive::Item(L"server_latitude", m_latitude) + receive::Item(L"server_longitude", m_longitude);
    if (!resume.empty())
        answer += receive::Item(L"file_resumeinfo", resume);
    store->IsGetFileInfoViaTransferFileInfo(transferId, fileName, true);
    return answer;
}

bool CCorvViaTransferModule::HoldChecks()
{
    if (m_holdChecked)
        return true;
    m_holdChecked = true;
    std::wstring transferId, fileName;
    if (!HeldNames(L"_orig_filename", transferId, fileName) || !CheckSliceRange())
        return false;
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    if (store->SendTimeOut(transferId)) {
        m_fileCode = SEND_TIME_OUT_ERROR;
        m_refused = true;
    } else if (!store->IsGetFileInfoViaTransferFileInfo(transferId, fileName)) {
        m_fileCode = REMOVE_VIATRANSFERFILEINFO_ERROR;
        m_refused = true;
    } else if (m_range.expected > 0) {
        // The bytes must fit the bound of what the relay holds, before one is stored.
        const std::string root = DestinationRoot();
        if (root.empty() || !store->ReserveHeldBytes(root, m_range.expected, m_heldBytesLimit)) {
            receive::LogError(
                "viatransfer: attachFile of " + std::to_string(m_range.expected) + " bytes of " + WideToUtf8(fileName) +
                " refused: the relay holds " + std::to_string(store->GetHeldBytes()) + " bytes and may hold no more" +
                (m_heldBytesLimit > 0 ? " than " + std::to_string(m_heldBytesLimit)
                                      : std::string(" (1 % of the file system, at most 1 GiB, stays free)")));
            return false;
        }
        m_heldStore = store;
        m_heldReserved = m_range.expected;
        m_heldActive = store->KeepActive(transferId);
    }
    return true;
}

bool CCorvViaTransferModule::HoldWrite(const char* data, uint64_t length)
{
    if (!HoldChecks())
        return false;
    if (m_refused)
        return true;  // the rest of the body is dropped; the code answers
    const std::size_t reserve = TailReserve();
    const std::size_t held = m_tail.size();
    if (held + length <= reserve) {
        m_tail.append(data, static_cast<std::size_t>(length));
        return true;
    }
    const uint64_t store = held + length - reserve;
    bool ok;
    if (store <= held) {
        ok = StoreHeld(m_tail.data(), store);
        m_tail.erase(0, static_cast<std::size_t>(store));
        m_tail.append(data, static_cast<std::size_t>(length));
    } else {
        const uint64_t fromData = store - held;
        ok = StoreHeld(m_tail.data(), held) && StoreHeld(data, fromData);
        m_tail.assign(data + fromData, static_cast<std::size_t>(length - fromData));
    }
    return ok;
}

void CCorvViaTransferModule::FinishHeldBody()
{
    if (m_refused || !m_holdChecked)
        return;
    // The file part ends where the closing delimiter begins.
    std::string::size_type end = m_tail.rfind("\r\n" + m_boundary);
    if (end == std::string::npos)
        end = m_tail.size();
    if (!StoreHeld(m_tail.data(), end))
        m_storeFailed = true;
    m_tail.clear();
}

bool CCorvViaTransferModule::StoreHeld(const char* data, uint64_t length)
{
    const std::wstring transferId = GetValue(L"_transferId");
    const std::wstring fileName = GetValue(L"_orig_filename");
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    store->SetPreviousReceiveTime(transferId);
    std::unique_lock<std::shared_mutex> lock(m_writtenSizeMutex);
    const uint64_t room = m_range.expected > m_writtenSize ? m_range.expected - m_writtenSize : 0;
    const uint64_t count = length < room ? length : room;
    if (count == 0)
        return true;
    if (!store->PushTransferSlice(transferId, fileName, m_range.start, m_range.end,
                                  receive::SaturatingAdd(m_range.start, m_writtenSize), data, count)) {
        receive::LogError("viatransfer: slice bytes of " + WideToUtf8(fileName) + " could not be stored");
        return false;
    }
    m_writtenSize += count;
    // Stored bytes count as held now: their part of the room set aside goes back.
    if (m_heldStore) {
        const uint64_t back = count < m_heldReserved ? count : m_heldReserved;
        m_heldStore->ReleaseHeldBytes(back);
        m_heldReserved -= back;
    }
    return true;
}

bool CCorvViaTransferModule::WriteFile()
{
    if (!GetValue(L"_destination").empty())
        return StartForwarding();
    std::lock_guard<std::mutex> guard(m_lock);
    const bool ok = HoldWrite(m_pending.GetData(), m_pending.GetWrittenSize());
    m_pending.Clear();
    return ok;
}

bool CCorvViaTransferModule::WriteFile(char* data, unsigned long long length)
{
    if (GetValue(L"_destination").empty())
        return HoldWrite(data, length);
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (WaitForPendingRoom(lock))
            m_pending.PushData(data, length);
    }
    m_pendingChanged.notify_all();
    return StartForwarding();
}

std::wstring CCorvViaTransferModule::AttachFile()
{
    const std::wstring destination = GetValue(L"_destination");
    if (!destination.empty()) {
        // A folder or an empty file may come without a file part: its fields alone go on.
        if (!m_forwardStarted && CheckSliceRange() && m_range.expected == 0) {
            if (!relay_target::IsWebUrl(destination))
                return RefuseTarget(destination, "destination");
            return ViaAttachFile(destination);
        }
        JoinForwarding();
        if (!m_forwardStarted || !m_forwardAnswered)
            return std::wstring();
        return m_forwardAnswer;
    }
    std::wstring transferId, fileName;
    if (!HeldNames(L"_orig_filename", transferId, fileName) || !CheckSliceRange())
        return std::wstring();
    if (m_refused)
        return FileCodeItem();
    if (m_storeFailed)
        return std::wstring();
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    if (!store->IsGetFileInfoViaTransferFileInfo(transferId, fileName)) {
        // A transfer removed for its silence is still the downloader's time-out.
        m_fileCode = store->WasRemoved(transferId) ? SEND_TIME_OUT_ERROR : REMOVE_VIATRANSFERFILEINFO_ERROR;
        return FileCodeItem();
    }
    if (GetWrittenSize() != m_range.expected) {
        // A short slice is not complete: the uploader sends it again.
        receive::LogError("viatransfer: attachFile of " + WideToUtf8(fileName) + " brought " +
                          std::to_string(GetWrittenSize()) + " of " + std::to_string(m_range.expected) + " bytes");
        m_fileCode = L"0002";
        return FileCodeItem();
    }
    store->IsUploadCompletedViaTransferSlice(transferId, fileName, m_range.end, true);
    return FileCodeItem() + receive::Item(L"file_index", GetValue(L"_index")) +
           receive::Item(L"file_origfilename", fileName) +
           receive::Item(L"file_savefilename", GetValue(L"_new_filename")) +
           receive::Item(L"file_filesize", GetValue(L"_filesize")) +
           receive::Item(L"file_clientpath", GetValue(L"_clientpath")) +
           receive::Item(L"file_savepath", GetValue(L"_serverpath")) +
           receive::Item(L"file_componentname", GetValue(L"_componentname"));
}

std::wstring CCorvViaTransferModule::AttachFileCompleted()
{
    const std::wstring destination = GetValue(L"_destination");
    if (!destination.empty())
        return ViaAttachFileCompleted(destination);
    std::wstring transferId, fileName;
    if (!HeldNames(L"_orig_filename", transferId, fileName))
        return std::wstring();
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    if (!store->IsGetFileInfoViaTransferFileInfo(transferId, fileName)) {
        m_fileCode = store->WasRemoved(transferId) ? SEND_TIME_OUT_ERROR : REMOVE_VIATRANSFERFILEINFO_ERROR;
        return FileCodeItem();
    }
    store->SetPreviousReceiveTime(transferId);
    store->IsUploadCompletedViaTransferFileInfo(transferId, fileName, true);
    auto downloaded = [&] { return store->IsDownloadCompletedViaTransferFileInfo(transferId, fileName); };
    if (!downloaded() && store->SendTimeOut(transferId)) {
        m_fileCode = SEND_TIME_OUT_ERROR;
    } else if (store->WaitUntil(downloaded, WAIT_ANSWER_PAUSE)) {
        m_fileCode = L"0000";
        store->RemoveViaTransferFileInfo(transferId, fileName);
    } else {
        m_fileCode = WAIT_TRANSFER_ERROR;
    }
    return FileCodeItem();
}

bool CCorvViaTransferModule::SendFile(mg_connection* connection)
{
    auto field = [&](const char* name, bool& present) {
        auto it = m_queryFields.find(name);
        present = it != m_queryFields.end();
        return present ? Utf8ToWide(it->second) : std::wstring();
    };
    bool present = false;
    const std::wstring transferId = field("t", present);
    const std::wstring fileName = field("fileName", present);
    const std::string badRequest = GetAnswerHead("400 Bad Request", "", 0);
    if ((!transferId.empty() && !receive::IsPlainName(transferId)) ||
        (!fileName.empty() && !receive::IsPlainName(fileName))) {
        receive::LogError("viatransfer: a GET for a transfer id or file name that is not a plain name");
        WriteAnswerBytes(connection, badRequest);
        return true;
    }
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    std::shared_ptr<CViaTransferFileInfo> file =
        transferId.empty() || fileName.empty() ? nullptr : store->GetFile(transferId, fileName);
    if (!file) {
        const std::string body = "<file_code>0010</file_code>\n";
        WriteAnswerBytes(connection, GetAnswerHead("404 Not Found", "", body.size()) + body);
        return true;
    }
    // A GET at work keeps its transfer held.
    const std::shared_ptr<void> active = store->KeepActive(transferId);
    const std::string type = GetMimeType(fileName);
    bool hasStart = false, hasEnd = false;
    const std::wstring startText = field("_StartOffset", hasStart);
    const std::wstring endText = field("_EndOffset", hasEnd);
    uint64_t start = 0, end = 0;
    if (startText.empty() || endText.empty() || !receive::ParseSize(startText, start) ||
        !receive::ParseSize(endText, end) || (end != UINT64_MAX && start > end + 1) ||
        (file->GetFileSize() > 0 && end >= file->GetFileSize() && start <= end)) {
        WriteAnswerBytes(connection, badRequest);
        return true;
    }
    uint64_t remaining = start > end ? 0 : receive::SaturatingAdd(end - start, 1);
    if (!WriteAnswerBytes(connection, GetAnswerHead("200 OK", type, remaining)))
        return true;
    std::vector<char> buffer(SEND_BUFFER_SIZE);
    uint64_t position = start;
    bool complete = false;
    for (;;) {
        if (remaining == 0) {
            store->IsDownloadCompletedViaTransferSlice(transferId, fileName, end, true);
            complete = true;
            break;
        }
        if (IsStopping())
            break;
        store->SetPreviousSendTime(transferId);
        const uint64_t seen = store->GetDataGeneration();
        const uint64_t want = remaining < SEND_BUFFER_SIZE ? remaining : SEND_BUFFER_SIZE;
        const int64_t n = store->GetTransferBuffer(transferId, fileName, end, position, buffer.data(), want);
        if (n < 0)
            break;
        if (n > 0) {
            // Only what the connection took counts as sent.
            if (mg_write(connection, buffer.data(), static_cast<size_t>(n)) != static_cast<int>(n))
                break;
            position += static_cast<uint64_t>(n);
            remaining -= static_cast<uint64_t>(n);
            store->AddSendLength(transferId, fileName, end, position);
            continue;
        }
        if (!store->ExistViaTransferFileInfo(transferId, fileName) || store->ReceiveTimeOut(transferId))
            break;
        store->WaitForSliceData(transferId, fileName, end, position, seen, std::chrono::milliseconds(100));
    }
    // A short body ends with the connection.
    if (!complete)
        mg_disable_connection_keep_alive(connection);
    return true;
}
