// The answer holder of one relayed slice download: the storage's status and headers, and
// the client connection the slice bytes are streamed to as they arrive.
#pragma once

#include <cstdint>

#include "common/core/CResponseData.h"

struct mg_connection;

class CViaDownloadData : public CResponseData {
public:
    // The storage's error bodies kept (they never reach the client).
    static constexpr std::size_t MAX_ERROR_BODY = 65536;

    CViaDownloadData(mg_connection* connection, uint64_t start, uint64_t end);

    void SetConnection(mg_connection* connection) { m_connection = connection; }
    mg_connection* GetConnection() const { return m_connection; }
    void IsSendHeader(bool sent) { m_headerSent = sent; }
    bool IsSendHeader() const { return m_headerSent; }
    void SetContentLength(uint64_t length) { m_contentLength = length; }
    uint64_t GetContentLength() const { return m_contentLength; }
    uint64_t GetSentLength() const { return m_sent; }
    // Whether the answer is the range asked for: 206 with that Content-Range, or 200 with
    // the whole range from offset 0.
    bool IsRequestedRange() const;

    // The body write callback (user data: the holder).
    static size_t ViaDownload(char* data, size_t size, size_t count, void* user);

private:
    mg_connection* m_connection;
    bool m_headerSent;
    uint64_t m_contentLength;
    uint64_t m_start;
    uint64_t m_end;
    uint64_t m_sent;
};
