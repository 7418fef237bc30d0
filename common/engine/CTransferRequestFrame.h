// The frame shared by every request to a transfer server: client set-up, headers, common
// form fields, metadata encryption, the log lines around the exchange, redirects, and the
// classification of the answer with the CTransferError fields filled for each failure.
//
// A request describes itself in a CTransferRequestInfo and calls Send on a client: a
// client owned by the caller (manager and scheduler requests make a new one with
// CreateClient, sessions use their own). The same client carries every redirect hop, so
// that CCorvCURL bounds the chain (CCorvCURL::MAX_REDIRECT_COUNT hops, then a transport
// failure) and drops the Cookie header and the `_cookie` field when the host changes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/core/CCodeParser.h"
#include "common/engine/EngineTypes.h"

class CCorvCURL;
class CResponseData;

// How an answer was classified.
enum eTransferAnswer : int {
    TRANSFER_ANSWER_SUCCESS = 0,       // code 0
    TRANSFER_ANSWER_CONNECT_FAIL = 1,  // libcurl failure (kind "Curl")
    TRANSFER_ANSWER_REDIRECT = 2,      // non-2xx with a redirect target (only inside Send)
    TRANSFER_ANSWER_HTTP_ERROR = 3,    // non-2xx without a redirect
    TRANSFER_ANSWER_UNREADABLE = 4,    // 2xx without a readable code (status 0)
    TRANSFER_ANSWER_CUSTOM_ERROR = 5,  // code 1000..1999 (kind "Custom")
    TRANSFER_ANSWER_SCRIPT_ERROR = 6,  // any other code
};

// What one kind of request puts into the frame.
struct CTransferRequestInfo {
    std::wstring action;             // `_action`; empty: no `_action`, `_corvane`, `_product`
    bool actionOnly = false;         // only `_action` (speed check): no other common field, no post data
    std::wstring function;           // error function, e.g. "getServerInfo"
    std::wstring errorKind;          // kind of HTTP and script errors, e.g. GETSERVERINFO_ERROR
    std::wstring connectFailKey;     // message-table key of the connection-failure title
    std::wstring logPrefix;          // basic-log prefix, e.g. "getServerInfo\t"
    std::wstring connectFailLogEnd;  // closing of the connection-failure line, e.g. "\tgetServerInfo Failed\r\n"
    std::wstring httpLogHeading;     // HTTP-log heading, e.g. "sendGetServerInfo\r\n\r\n"
    bool logAnswerErrors = true;     // basic-log lines for HTTP errors, unreadable answers and codes
    bool logConnectFailure = true;   // basic-log line for a connection failure (false: the request writes its own)
    // Data request of a session: no overall time-out, low-speed abort, rate limit, local address.
    bool dataRequest = false;
    bool sendLimit = true;      // data request: limit the send (true) or the receive speed
    std::wstring localAddress;  // data request: address to bind, empty for any
    std::wstring redirectPort;  // SetURL's port and redirect address (usually empty)
    std::wstring redirectAddress;
    size_t answerLimit = 0;  // body limit of the answer; 0: CResponseData's own
};

// Result of one request.
struct CTransferAnswer {
    eTransferAnswer kind = TRANSFER_ANSWER_CONNECT_FAIL;
    int curlCode = 0;
    int httpStatus = 0;
    int code = 0;                             // the answer code (success, custom and script errors)
    std::wstring body;                        // decrypted answer body
    std::wstring url;                         // the client URL of the last hop
    CCodeParser parser;                       // the parsed answer items
    std::shared_ptr<CResponseData> response;  // headers and raw body of the last hop

    bool IsSuccess() const { return kind == TRANSFER_ANSWER_SUCCESS; }
};

class CTransferRequestFrame {
public:
    // Fields the request adds to the form, called on every hop.
    typedef std::function<void(CCorvCURL&)> FieldsFunction;

    CTransferRequestFrame(const CPropertyDataBasePtr& settings, const CCorvLogPtr& log, const CStringTablePtr& strings,
                          const engine::ProxyUrlListCallback& proxyUrlList);

    // A new client made from the settings, with the proxy-URL-list callback.
    std::unique_ptr<CCorvCURL> CreateClient() const;

    // Builds and sends the request to url (redirects followed), classifies the answer and,
    // on failure, fills error as the frame prescribes. ownFields come right after the
    // common fields, then the job's post data, then extraFields (the file's post data...).
    // logUrl names the request in the basic log (empty: url). True on code 0.
    bool Send(CCorvCURL& client, const CTransferRequestInfo& info, const std::wstring& url,
              const FieldsFunction& ownFields, const FieldsFunction& extraFields, CTransferError& error,
              CTransferAnswer& answer, const std::wstring& logUrl = std::wstring()) const;

    // Classification of one exchange (steps of the answer table). parser is filled from
    // the body for 2xx answers; code receives the answer code.
    static eTransferAnswer ClassifyAnswer(int curlCode, int httpStatus, bool hasRedirect, const std::wstring& body,
                                          CCodeParser& parser, int& code);

    // Fills error for a classified failure (nothing for success and redirect).
    void FillError(const CTransferRequestInfo& info, const CTransferAnswer& answer, CTransferError& error) const;

    std::wstring GetString(const std::wstring& key) const;

    // Accept header value of every request.
    static const wchar_t* const ACCEPT_TEXT;

private:
    void Build(CCorvCURL& client, const CTransferRequestInfo& info, const std::wstring& url,
               const FieldsFunction& ownFields, const FieldsFunction& extraFields) const;
    void LogFailure(const CTransferRequestInfo& info, const CTransferAnswer& answer, const std::wstring& logUrl) const;

    CPropertyDataBasePtr m_settings;
    CCorvLogPtr m_log;
    CStringTablePtr m_strings;
    engine::ProxyUrlListCallback m_proxyUrlList;
};
