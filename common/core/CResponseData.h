// The status, headers and body of one HTTP answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CResponseData {
public:
    typedef std::shared_ptr<unsigned char[]> DataPtr;

    // key: 32 bytes, iv: 16 bytes; both copied when given (they are read only when encrypted).
    explicit CResponseData(const std::string& charset = "UTF-8", bool encrypted = false,
                           const unsigned char* key = nullptr, const unsigned char* iv = nullptr);
    ~CResponseData();
    CResponseData(const CResponseData&) = delete;
    CResponseData& operator=(const CResponseData&) = delete;

    // The body as wide text: decrypted when encrypted (raw body when that fails),
    // cut at its first zero byte, converted from the charset.
    std::wstring GetResponseData() const;
    // The body bytes as received.
    const std::string& GetRawResponseData() const { return m_body; }

    std::wstring GetResponseMessage() const;
    // Appends a header line; past HEADER_LIMIT characters in all, the answer counts as too
    // large and false is returned.
    bool AddResponseMessage(const std::wstring& text);
    void ClearResponseMessage();
    // Appends to the body. Once the body would pass its limit, the body is dropped, the
    // answer counts as too large and false is returned (for this and every later call);
    // status only (below), the bytes past the limit are dropped instead.
    bool AddResponseData(const void* bytes, size_t n);
    // The most body bytes AddResponseData keeps (BODY_LIMIT unless set).
    void SetBodyLimit(size_t bytes) { m_bodyLimit = bytes; }
    size_t GetBodyLimit() const { return m_bodyLimit; }
    bool IsTooLarge() const { return m_tooLarge; }
    // For callers that judge the answer by its status alone: body bytes past the limit are
    // dropped (the first ones are kept); only a body past STATUS_ONLY_BODY_LIMIT in all (an
    // answer without end) makes the answer too large. The header lines keep their limit.
    void SetStatusOnly(bool on = true) { m_statusOnly = on; }
    bool IsStatusOnly() const { return m_statusOnly; }

    // Decimal text with an optional sign; anything else leaves status 0 and not present.
    void SetStatusCode(const std::wstring& text);
    int GetStatusCode() const;
    bool IsStatusCode() const;
    // A 2xx status.
    bool IsResponseOK() const;

    void SetHeader(const std::wstring& name, const std::wstring& value);
    // First header, in map order, whose name equals the given one ignoring case; empty when none.
    std::wstring GetHeader(const std::wstring& name) const;
    const std::map<std::wstring, std::wstring>& GetHeaders() const { return m_headers; }

    // Byte buffer of n bytes; the written count stays. False when it cannot be allocated.
    bool CreateData(uint64_t n);
    // Copies behind the written bytes; false, and nothing copied, when there is no buffer or no room.
    bool AddData(const void* bytes, uint64_t n);
    // Grows the buffer to written + n bytes holding the old bytes and the new ones; length and
    // written count both become that size. False only when the buffer cannot be grown.
    bool AddChunkedData(const void* bytes, uint64_t n);
    DataPtr GetData() const;
    uint64_t GetLength() const;
    uint64_t GetWriteSize() const;
    void IncWriteSize(uint64_t n);
    bool IsNULL() const;

    const std::string& GetCharset() const { return m_charset; }
    bool IsEncrypted() const { return m_encrypted; }

    // Largest byte buffer an answer may hold in memory.
    static const uint64_t MAX_DATA_SIZE;
    // Body limit of an answer: every answer of a remote server is a few items or a short text.
    static constexpr size_t BODY_LIMIT = 1 << 20;
    // Body limit of answers that list files or slices, whose size grows with what they list.
    static constexpr size_t LIST_BODY_LIMIT = 16 << 20;
    // The most body bytes a status-only answer may bring, kept or dropped.
    static constexpr uint64_t STATUS_ONLY_BODY_LIMIT = 64ULL << 20;
    // Limit of the header lines of an answer, in characters.
    static constexpr size_t HEADER_LIMIT = 256 << 10;
    // The limit of an answer that lists that many entries (of 256 bytes at most, beside the
    // few items of any answer), up to LIST_BODY_LIMIT.
    static size_t ListBodyLimit(uint64_t entries);

private:
    DataPtr m_data;
    uint64_t m_writeSize;
    uint64_t m_length;
    uint64_t m_capacity;
    std::map<std::wstring, std::wstring> m_headers;
    int m_statusCode;
    bool m_statusPresent;
    std::wstring m_headerText;
    std::string m_body;
    size_t m_bodyLimit = BODY_LIMIT;
    bool m_tooLarge = false;
    bool m_statusOnly = false;
    uint64_t m_bodyBytes = 0;  // received, kept or not
    std::string m_charset;
    bool m_encrypted;
    unsigned char m_iv[16];
    unsigned char m_key[32];
};
