#include "agent/relay/CViaDownloadData.h"

#include <civetweb.h>

#include "agent/core/AgentAnswers.h"
#include "agent/receive/ReceivePaths.h"
#include "common/core/CorvUtility.h"

CViaDownloadData::CViaDownloadData(mg_connection* connection, uint64_t start, uint64_t end)
    : CResponseData("UTF-8"),
      m_connection(connection),
      m_headerSent(false),
      m_contentLength(end >= start ? receive::SaturatingAdd(end - start, 1) : 0),
      m_start(start),
      m_end(end),
      m_sent(0)
{
}

bool CViaDownloadData::IsRequestedRange() const
{
    uint64_t length = 0;
    const std::wstring lengthText = GetHeader(L"Content-Length");
    const bool lengthOk = lengthText.empty() || (receive::ParseSize(lengthText, length) && length == m_contentLength);
    if (GetStatusCode() == 206) {
        const std::wstring expected = L"bytes " + std::to_wstring(m_start) + L"-" + std::to_wstring(m_end) + L"/";
        return GetHeader(L"Content-Range").compare(0, expected.size(), expected) == 0 && lengthOk;
    }
    return GetStatusCode() == 200 && m_start == 0 && !lengthText.empty() && lengthOk;
}

size_t CViaDownloadData::ViaDownload(char* data, size_t size, size_t count, void* user)
{
    auto* holder = static_cast<CViaDownloadData*>(user);
    const size_t n = size * count;
    if (!holder->IsResponseOK()) {
        // An error answer of the storage stays here; nothing goes to the client.
        if (holder->GetRawResponseData().size() < MAX_ERROR_BODY)
            holder->AddResponseData(data, n);
        return n;
    }
    if (!holder->m_headerSent) {
        if (!holder->IsRequestedRange())
            return 0;  // not the range announced: the transfer fails
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" +
                                 std::string(AGENT_CORS_BLOCK) +
                                 "Content-Length: " + std::to_string(holder->m_contentLength) + "\r\n\r\n";
        if (!WriteAnswerBytes(holder->m_connection, head))
            return 0;
        holder->m_headerSent = true;
    }
    // Never more than announced.
    const uint64_t room = holder->m_contentLength - holder->m_sent;
    const size_t give = n < room ? n : static_cast<size_t>(room);
    if (give > 0 && mg_write(holder->m_connection, data, give) != static_cast<int>(give))
        return 0;
    holder->m_sent += give;
    return give;
}
