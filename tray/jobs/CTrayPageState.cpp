#include "tray/jobs/CTrayPageState.h"

#include <utility>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/core/CStringTable.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/engine/EngineTypes.h"
#include "tray/jobs/TrayJobClock.h"
#include "tray/server/CTransferManager.h"
#include "tray/server/TrayJsonOut.h"

namespace {

const wchar_t* StateText(int state)
{
    switch (state) {
    case WEBPAGE_TRANSFER_TRANSFERRING:
        return L"Transferring";
    case WEBPAGE_TRANSFER_COMPLETE:
        return L"Complete";
    case WEBPAGE_TRANSFER_CANCEL:
        return L"Cancel";
    case WEBPAGE_TRANSFER_PAUSE:
        return L"Pause";
    case WEBPAGE_TRANSFER_ERROR:
        return L"Error";
    default:
        return L"Ready";
    }
}

}  // namespace

// ---- state ----

int CTrayPageState::PageState()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_state;
}

void CTrayPageState::SetTransferState(int state)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_state = state;
}

void CTrayPageState::StartTransferring(const std::function<void()>& write)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_state = WEBPAGE_TRANSFER_TRANSFERRING;
    write();
}

void CTrayPageState::ResetPageState()
{
    SetTransferState(WEBPAGE_TRANSFER_READY);
    {
        std::lock_guard<std::mutex> guard(m_timeoutLock);
        m_polled = false;
    }
    m_needRetry = false;
    m_timedOut = false;
    m_stopRetrying = false;
    {
        std::lock_guard<std::mutex> guard(m_statusIdLock);
        m_statusHeld = false;
    }
    std::lock_guard<std::mutex> guard(m_eraseLock);
    m_eraseConsent = false;
    m_ended = false;
}

void CTrayPageState::SetStatusId(const std::wstring& id, const std::wstring& code, const std::wstring& customError)
{
    std::lock_guard<std::mutex> guard(m_statusIdLock);
    m_resourceId = id;
    m_resourceCode = code;
    m_customError = customError;
    m_statusHeld = id == WEBPAGE_ERROR_RESOURCE_ID;
}

void CTrayPageState::SetTransferStatusId(int id)
{
    const wchar_t* word = nullptr;
    switch (id) {
    case TRANSFER_STATUS_ID_ENCRYPT:
        word = L"encrypt";
        break;
    case TRANSFER_STATUS_ID_DECRYPT:
        word = L"decrypt";
        break;
    case TRANSFER_STATUS_ID_TRANSFER:
        word = L"transferring";
        break;
    case TRANSFER_STATUS_ID_WAIT_SERVER:
        word = L"workingServer";
        break;
    case TRANSFER_STATUS_ID_ALL_BYTES_SENT:
        word = L"transferCompleted";
        break;
    default:
        return;
    }
    std::lock_guard<std::mutex> guard(m_statusIdLock);
    if (m_statusHeld)
        return;
    m_resourceId = word;
    m_resourceCode.clear();
    m_customError.clear();
}

void CTrayPageState::FillStringTable(const std::wstring& language, const std::wstring& resource)
{
    if (!m_strings)
        m_strings = std::make_shared<CStringTable>();
    if (!resource.empty())
        m_strings->SetStringTable(language, resource);
}

// ---- stored lists ----

const wchar_t* CTrayPageState::RunningFileWord(const CTransferFileInfo& file)
{
    return file.IsTransferCompleted() ? L"complete"
           : file.IsTransferCancel()  ? L"cancel"
           : file.IsTransferError()   ? L"error"
           : file.IsTransferPass()    ? L"pass"
           : file.IsTransferStart()   ? L"transferring"
                                      : L"wait";
}

const wchar_t* CTrayPageState::StoredFileWord(const CTransferFileInfo& file, ListKind kind)
{
    return file.IsTransferCompleted()                       ? L"complete"
           : file.IsTransferCancel()                        ? L"cancel"
           : file.IsTransferError()                         ? L"error"
           : file.IsTransferPass()                          ? L"pass"
           : (kind == LIST_PAUSE && file.IsTransferStart()) ? L"pause"
                                                            : L"wait";
}

bool CTrayPageState::TakeFirstCompleted(CTransferFileInfo& file, ListKind kind, bool& first)
{
    if (!file.IsTransferCompleted() || kind == LIST_PAUSE)
        return false;
    first = file.IsFirstTransferCompleted();
    file.IsFirstTransferCompleted(false);
    return true;
}

void CTrayPageState::AddFileTail(WValue& item, const CTransferFileInfo& file, WAllocator& a)
{
    if (file.IsTransferCompleted()) {
        item.AddMember(L"totalTransferTime",
                       WValue(static_cast<int64_t>(file.GetTotalTransferTime().total_microseconds() / 1000)), a);
        item.AddMember(L"transferTime",
                       WValue(static_cast<int64_t>(file.GetFileTransferTime().total_microseconds() / 1000)), a);
    } else if (file.IsTransferError()) {
        item.AddMember(L"errorCode", WValue(file.GetErrorCode().c_str(), a), a);
        item.AddMember(L"errorMessage", WValue(file.GetErrorMessage().c_str(), a), a);
        item.AddMember(L"errorTitle", WValue(file.GetErrorTitle().c_str(), a), a);
    }
    for (const auto& custom : file.GetCustomValue()) {
        if (item.HasMember(custom.first.c_str()))
            continue;
        item.AddMember(WValue(custom.first.c_str(), a), WValue(custom.second.c_str(), a), a);
    }
}

void CTrayPageState::StoreList(ListKind kind, std::string files)
{
    auto kept = std::make_shared<const std::string>(std::move(files));
    std::lock_guard<std::mutex> guard(m_listLock);
    switch (kind) {
    case LIST_COMPLETED:
        m_completedList.swap(kept);
        break;
    case LIST_CANCEL:
        m_cancelList.swap(kept);
        break;
    case LIST_PAUSE:
        m_pauseList.swap(kept);
        break;
    case LIST_ERROR:
        m_errorList.swap(kept);
        break;
    }
}

std::shared_ptr<const std::string> CTrayPageState::StoredList(int state)
{
    std::lock_guard<std::mutex> guard(m_listLock);
    switch (state) {
    case WEBPAGE_TRANSFER_COMPLETE:
        return m_completedList;
    case WEBPAGE_TRANSFER_CANCEL:
        return m_cancelList;
    case WEBPAGE_TRANSFER_PAUSE:
        return m_pauseList;
    case WEBPAGE_TRANSFER_ERROR:
        return m_errorList;
    default:
        return nullptr;
    }
}

// ---- erase handshake ----

bool CTrayPageState::ConsentToErase(bool consent)
{
    std::lock_guard<std::mutex> guard(m_eraseLock);
    if (!consent) {
        m_eraseConsent = false;
        return false;
    }
    if (m_eraseConsent && m_ended)
        return true;
    m_eraseConsent = true;
    return false;
}

void CTrayPageState::NoteJobEnded()
{
    std::lock_guard<std::mutex> guard(m_eraseLock);
    m_ended = true;
}

// ---- polls ----

void CTrayPageState::BeginPoll()
{
    std::lock_guard<std::mutex> guard(m_timeoutLock);
    m_polled = false;
}

void CTrayPageState::AddPollCounters(WDocument& document, const std::wstring& controlId, const std::string& transferId,
                                     const PollCounters& counters)
{
    WAllocator& a = document.GetAllocator();
    document.AddMember(L"controlID", WValue(controlId.c_str(), a), a);
    document.AddMember(L"transferID", WValue(Utf8ToWide(transferId).c_str(), a), a);
    document.AddMember(L"transferBytes", WValue(counters.transferred), a);
    document.AddMember(L"totalBytes", WValue(counters.total), a);
    document.AddMember(L"transferSpeed", WValue(counters.speed), a);
    document.AddMember(L"totalFileCount", WValue(counters.fileCount), a);
    document.AddMember(L"transferCompletedFileCount", WValue(counters.completed), a);
}

void CTrayPageState::FinishPollAnswer(const WDocument& document, int state, const std::string* runningFiles,
                                      std::string& out)
{
    std::shared_ptr<const std::string> stored;
    if (state >= WEBPAGE_TRANSFER_COMPLETE && state <= WEBPAGE_TRANSFER_ERROR)
        stored = StoredList(state);
    const std::string* files = runningFiles ? runningFiles : stored.get();
    WDocument tail;
    tail.SetObject();
    WAllocator& a = tail.GetAllocator();
    tail.AddMember(L"transferState", WValue(StateText(state), a), a);
    tail.AddMember(L"client_ip", WValue(GetLocalIP().c_str(), a), a);
    std::wstring id, code, custom;
    {
        std::lock_guard<std::mutex> guard(m_statusIdLock);
        id = m_resourceId;
        code = m_resourceCode;
        custom = m_customError;
    }
    tail.AddMember(L"resourceID", WValue(id.c_str(), a), a);
    tail.AddMember(L"resourceCode", WValue(code.c_str(), a), a);
    if (custom.empty())
        tail.AddMember(L"customError", WValue(rapidjson::kNullType), a);
    else
        tail.AddMember(L"customError", WValue(custom.c_str(), a), a);
    tail.AddMember(L"stopRetrying", WValue(m_stopRetrying.load()), a);
    // Written straight into the answer, the files spliced in as the bytes they were kept as.
    out.clear();
    // Room for the answer that carries this text as a string, escaped in place.
    out.reserve((files ? JsonEscapedLength(files->data(), files->size()) : 0) + 8192);
    TrayJsonOut stream{out};
    TrayJsonOut::Writer writer(stream);
    writer.StartObject();
    for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
        writer.Key(it->name.GetString(), it->name.GetStringLength());
        it->value.Accept(writer);
    }
    if (files)
        TrayJsonOut::RawValue(writer, out, L"files", *files);
    for (auto it = tail.MemberBegin(); it != tail.MemberEnd(); ++it) {
        writer.Key(it->name.GetString(), it->name.GetStringLength());
        it->value.Accept(writer);
    }
    writer.EndObject();
    std::lock_guard<std::mutex> guard(m_timeoutLock);
    m_lastPollTime = GetTrayJobNow();
    m_polled = true;
}

void CTrayPageState::CheckPollTimeout(const std::wstring& logName, int kind, const std::string& transferId,
                                      const std::function<void(const std::wstring&)>& writeDebug)
{
    bool fire = false;
    {
        std::lock_guard<std::mutex> guard(m_timeoutLock);
        const boost::posix_time::ptime now = GetTrayJobNow();
        if (m_polled) {
            if (m_lastStatusTime.is_special() || TrayJobElapsedSeconds(m_lastStatusTime, now) >= POLL_TIMEOUT_SECONDS)
                m_lastPollTime = now - boost::posix_time::seconds(POLL_GRACE_SECONDS);
            else if (TrayJobElapsedSeconds(m_lastPollTime, now) >= POLL_TIMEOUT_SECONDS) {
                writeDebug(logName + L" CheckTimeout " +
                           Utf8ToWide(boost::posix_time::to_simple_string(m_lastPollTime)) + L"\t" +
                           Utf8ToWide(boost::posix_time::to_simple_string(now)) + L"\r\n");
                m_timedOut = true;
                m_needRetry = true;
                fire = true;
            }
        }
        m_lastStatusTime = now;
    }
    if (fire) {
        std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
        if (manager)
            manager->CancelTransfer(kind, transferId);
    }
}
