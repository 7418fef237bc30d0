#include "agent/jobs/CWebpageJobState.h"

#include <cstdlib>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "agent/jobs/JobClock.h"
#include "common/datamodel/CFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "agent/jobs/JobReportJson.h"
#include "common/datamodel/CTransferFileInfo.h"

CWebpageJobState::CWebpageJobState()
    : m_state(WEBPAGE_TRANSFER_READY),
      m_statusHeld(false),
      m_stopRetrying(false),
      m_polled(false),
      m_timedOut(false),
      m_pageSawFinal(false),
      m_jobEnded(false)
{
}

void CWebpageJobState::Reset()
{
    SetTransferState(WEBPAGE_TRANSFER_READY);
    m_stopRetrying = false;
    {
        std::lock_guard<std::mutex> lock(m_statusLock);
        m_statusHeld = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_pollLock);
        m_polled = false;
        m_timedOut = false;
    }
    std::lock_guard<std::mutex> lock(m_eraseLock);
    m_pageSawFinal = false;
    m_jobEnded = false;
}

eWebpageTransferState CWebpageJobState::GetTransferState() const
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_state;
}

void CWebpageJobState::SetTransferState(eWebpageTransferState state)
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_state = state;
}

void CWebpageJobState::SetTransferState(eWebpageTransferState state, const std::function<void()>& alongside)
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_state = state;
    if (alongside)
        alongside();
}

std::wstring CWebpageJobState::FileStateWord(const CTransferFileInfo& file, eWebpageTransferState state, bool live)
{
    const std::wstring end = job_json::EndFileState(file);
    if (end != L"wait")
        return end;
    if (file.IsTransferPass())
        return L"pass";
    if (file.IsTransferStart() && live)
        return L"transferring";
    if (file.IsTransferStart() && state == WEBPAGE_TRANSFER_PAUSE)
        return L"pause";
    return end;
}

const wchar_t* CWebpageJobState::StateWord(eWebpageTransferState state)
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

std::wstring CWebpageJobState::FirstFileUrl(const boost::shared_ptr<CFileInfoList>& fileList)
{
    const boost::shared_ptr<CFileInfo> first = fileList ? fileList->GetFileInfo(0) : boost::shared_ptr<CFileInfo>();
    return first ? first->GetURL(0) : std::wstring();
}

void CWebpageJobState::SetStatusId(const std::wstring& resourceId, const std::wstring& resourceCode,
                                   const std::wstring& customError)
{
    std::lock_guard<std::mutex> lock(m_statusLock);
    m_resourceId = resourceId;
    m_resourceCode = resourceCode;
    m_customError = customError;
    m_statusHeld = resourceId == WEBPAGE_ERROR_RESOURCE_ID;
}

void CWebpageJobState::GetStatusId(std::wstring& resourceId, std::wstring& resourceCode,
                                   std::wstring& customError) const
{
    std::lock_guard<std::mutex> lock(m_statusLock);
    resourceId = m_resourceId;
    resourceCode = m_resourceCode;
    customError = m_customError;
}

void CWebpageJobState::SetTransferStatusId(eTRANSFER_STATUS_ID id)
{
    const wchar_t* resourceId = nullptr;
    switch (id) {
    case TRANSFER_STATUS_ID_ENCRYPT:
        resourceId = L"encrypt";
        break;
    case TRANSFER_STATUS_ID_DECRYPT:
        resourceId = L"decrypt";
        break;
    case TRANSFER_STATUS_ID_TRANSFER:
        resourceId = L"transferring";
        break;
    case TRANSFER_STATUS_ID_WAIT_SERVER:
        resourceId = L"workingServer";
        break;
    case TRANSFER_STATUS_ID_ALL_BYTES_SENT:
        resourceId = L"transferCompleted";
        break;
    default:
        return;
    }
    std::lock_guard<std::mutex> lock(m_statusLock);
    if (m_statusHeld)
        return;
    m_resourceId = resourceId;
    m_resourceCode.clear();
    m_customError.clear();
}

void CWebpageJobState::SetFilesText(eWebpageTransferState state, const std::wstring& text)
{
    std::shared_ptr<const std::string> files;
    {
        WDocument kept;
        ParseWideJson(kept, text);
        if (!kept.HasParseError() && kept.IsObject() && kept.HasMember(L"files")) {
            // The writer of the poll answer's own kind: the same bytes as writing the value there.
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer, WEncoding, rapidjson::UTF8<>> writer(buffer);
            kept[L"files"].Accept(writer);
            files = std::make_shared<const std::string>(buffer.GetString(), buffer.GetSize());
        }
    }
    KeepFiles(state, std::move(files));
}

void CWebpageJobState::SetFilesValue(eWebpageTransferState state, std::string files)
{
    KeepFiles(state, std::make_shared<const std::string>(std::move(files)));
}

void CWebpageJobState::KeepFiles(eWebpageTransferState state, std::shared_ptr<const std::string> files)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    switch (state) {
    case WEBPAGE_TRANSFER_COMPLETE:
        m_completedFiles.swap(files);
        break;
    case WEBPAGE_TRANSFER_CANCEL:
        m_cancelledFiles.swap(files);
        break;
    case WEBPAGE_TRANSFER_PAUSE:
        m_pausedFiles.swap(files);
        break;
    case WEBPAGE_TRANSFER_ERROR:
        m_failedFiles.swap(files);
        break;
    default:
        break;
    }
}

std::shared_ptr<const std::string> CWebpageJobState::GetFilesValue(eWebpageTransferState state) const
{
    std::lock_guard<std::mutex> lock(m_textLock);
    switch (state) {
    case WEBPAGE_TRANSFER_COMPLETE:
        return m_completedFiles;
    case WEBPAGE_TRANSFER_CANCEL:
        return m_cancelledFiles;
    case WEBPAGE_TRANSFER_PAUSE:
        return m_pausedFiles;
    case WEBPAGE_TRANSFER_ERROR:
        return m_failedFiles;
    default:
        return std::shared_ptr<const std::string>();
    }
}

void CWebpageJobState::BeginPoll()
{
    std::lock_guard<std::mutex> lock(m_pollLock);
    m_polled = false;
}

void CWebpageJobState::EndPoll()
{
    const boost::posix_time::ptime now = job_clock::Now();
    std::lock_guard<std::mutex> lock(m_pollLock);
    m_lastPollTime = now;
    m_polled = true;
}

int CWebpageJobState::PollTimeoutSeconds()
{
    static const int seconds = [] {
        const char* text = std::getenv("CORVANE_PAGE_POLL_TIMEOUT_S");
        if (text == nullptr || *text == '\0')
            return POLL_TIMEOUT_SECONDS;
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        return *end == '\0' && value >= 1 && value <= 86400 ? static_cast<int>(value) : POLL_TIMEOUT_SECONDS;
    }();
    return seconds;
}

int CWebpageJobState::StallGraceSeconds() { return PollTimeoutSeconds() * STALL_GRACE_SECONDS / POLL_TIMEOUT_SECONDS; }

bool CWebpageJobState::CheckTimeout(const std::wstring& prefix, std::wstring& logLine)
{
    std::lock_guard<std::mutex> lock(m_pollLock);
    const boost::posix_time::ptime now = job_clock::Now();
    bool fire = false;
    if (m_polled) {
        // A stall of the callbacks gives the page its grace; the first check of a job is
        // no stall (it would cut the time-out to 20 s).
        const int timeout = PollTimeoutSeconds();
        if (!m_lastCheckTime.is_special() && (now - m_lastCheckTime).total_seconds() >= timeout)
            m_lastPollTime = now - boost::posix_time::seconds(StallGraceSeconds());
        if (!m_timedOut && !m_lastPollTime.is_special() && (now - m_lastPollTime).total_seconds() >= timeout) {
            m_timedOut = true;
            fire = true;
            logLine = prefix + L" CheckTimeout " +
                      boost::posix_time::to_iso_extended_string_type<wchar_t>(m_lastPollTime) + L"\t" +
                      boost::posix_time::to_iso_extended_string_type<wchar_t>(now) + L"\r\n";
        }
    }
    m_lastCheckTime = now;
    return fire;
}

bool CWebpageJobState::SetCheckEraseThreadEvent(bool ended)
{
    std::lock_guard<std::mutex> lock(m_eraseLock);
    m_jobEnded = ended;
    return m_jobEnded && m_pageSawFinal;
}

bool CWebpageJobState::SetEnableEraseTransferThread(bool saw)
{
    std::lock_guard<std::mutex> lock(m_eraseLock);
    m_pageSawFinal = saw;
    return m_pageSawFinal && m_jobEnded;
}

bool CWebpageJobState::IsEraseEnabled()
{
    std::lock_guard<std::mutex> lock(m_eraseLock);
    return m_pageSawFinal;
}
