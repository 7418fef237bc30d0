// Base of every local request module: reads a request's multipart form and holds the answer.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "common/core/CUnperfectedPost.h"

struct mg_connection;

class CCorvParser {
public:
    // Reads up to size body bytes into buffer; returns the count read, 0 or less at the
    // end of the stream or on an error (as mg_read).
    using BodyReader = std::function<long long(char* buffer, unsigned long long size)>;

    // Largest body chunk handed to Parsing.
    static constexpr unsigned long long MAX_CHUNK_SIZE = 0x40000;
    // Form-field bytes (every part outside a "_file" part) allowed in one request.
    static constexpr unsigned long long MAX_FIELD_BYTES = 16ull * 1024 * 1024;
    // A request whose fields held this much gives the freed memory back when it ends.
    static constexpr unsigned long long TRIM_AFTER_FIELD_BYTES = 1024ull * 1024;
    // Form-field memory that the requests of other machines hold together: the bytes of
    // their field parts, taken or waiting, and for each field its widened copy
    // (sizeof(wchar_t) a byte) unless the module reads it as bytes only. A request whose
    // fields would pass it fails; the desktop user's own requests are not counted.
    static constexpr unsigned long long REMOTE_FIELD_BYTES = 64ull * 1024 * 1024;
    // Environment variable that replaces REMOTE_FIELD_BYTES (a count of bytes; tests).
    static constexpr const char* REMOTE_FIELD_BYTES_VARIABLE = "CORVANE_REMOTE_FIELD_BYTES";

    CCorvParser();
    virtual ~CCorvParser();
    CCorvParser(const CCorvParser&) = delete;
    CCorvParser& operator=(const CCorvParser&) = delete;

    // Keeps the Origin header, then reads a POST body by its Content-Length and feeds it
    // to Parsing. True when the module may run. False on a short body, a Content-Length
    // that is not a decimal number, a body that is not multipart, too many field bytes,
    // or when Parsing refuses a chunk. A body that is not multipart, and fields over the
    // bound of other machines' requests, are logged with the path. A connection that was
    // not accepted as the desktop user's own counts against REMOTE_FIELD_BYTES.
    bool Parse(struct mg_connection* connection);
    // The same from explicit request data; null contentLength means no such header,
    // null origin no Origin header.
    bool Parse(const char* method, const char* contentLength, const char* origin, const BodyReader& reader);

    // Parses one body chunk; false stops Parse with failure. Overrides that receive
    // file contents call this first, then work on m_pending under m_lock.
    virtual bool Parsing(char* data, unsigned long long length);
    // Where the next body read of at most size bytes goes (size may be lowered, not to 0):
    // null for the parser's own buffer and Parsing; else room of the module's own, and
    // the bytes read into it are handed to BodyRead instead (0 after a failed read).
    virtual char* BodyRoom(unsigned long long& size);
    virtual bool BodyRead(unsigned long long length);

    // The named field widened (its UTF-8 bytes decoded, invalid ones dropped), empty when
    // absent. Takes no lock.
    std::wstring GetValue(const std::wstring& name) const;
    // The named field as the bytes it came in, empty when absent. Takes no lock.
    const std::string& GetBytes(const std::string& name) const;
    // Counts this request's fields against REMOTE_FIELD_BYTES (Parse of a connection sets
    // it); set before the body is read.
    void SetBounded(bool bounded) { m_bounded = bounded; }
    // Whether the request failed because its fields would pass REMOTE_FIELD_BYTES.
    bool IsOverFieldBound() const { return m_overBound; }
    // Field bytes that the bounded requests hold now (reserved against the bound).
    static unsigned long long RemoteFieldBytes();
    // Drops the fields and the bytes not yet parsed, and what they held against the bound.
    void DropFields();
    std::string GetResult() const;
    std::string GetOrigin() const { return m_origin; }

    // The bytes before the first CR LF, empty when there is none.
    std::string FindBoundary(const char* data, unsigned long long length) const;

    // Whether the address text (IPv4, IPv6 or IPv4-mapped IPv6) is a loopback address.
    static bool IsLoopbackAddress(const std::string& address);
    // Whether the connection's peer is a loopback address; false for a null connection.
    static bool IsLoopbackPeer(const struct mg_connection* connection);

protected:
    // Whether the module reads the named field with GetBytes only: then no widened copy
    // of it is counted.
    virtual bool ReadsAsBytes(const std::string& name) const;

    std::string m_boundary;                       // first body line, with its leading "--"
    std::map<std::string, std::string> m_fields;  // parsed form fields, as UTF-8 bytes
    std::mutex m_lock;                            // guards m_pending and m_fields
    CUnperfectedPost m_pending;                   // received bytes not yet parsed
    std::string m_result;                         // answer text for the router
    std::string m_origin;                         // Origin header, when present

private:
    // False when the field bytes (taken and waiting at the front) pass MAX_FIELD_BYTES,
    // or (bounded) when what they hold cannot be reserved against REMOTE_FIELD_BYTES.
    bool CheckFieldLimit();
    // Field bytes waiting at the front of m_pending, and what they hold once taken.
    unsigned long long WaitingFieldBytes(unsigned long long& held) const;
    // Makes this request's reservation held bytes; false (nothing changed) when that
    // would pass the bound.
    bool Reserve(unsigned long long held);

    unsigned long long m_fieldBytes;  // bytes of parts taken as fields
    unsigned long long m_fieldHeld;   // what the taken fields hold, widened copies counted
    unsigned long long m_peakHeld;    // the most the fields held (then freed memory is given back)
    unsigned long long m_reserved;    // held against REMOTE_FIELD_BYTES
    bool m_bounded;                   // counted against REMOTE_FIELD_BYTES
    bool m_overBound;                 // refused by REMOTE_FIELD_BYTES
    bool m_finished;                  // the closing delimiter was taken
    bool m_notMultipart;              // the body does not open a multipart form
};
