// One HTTP(S) client session over one libcurl easy handle.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/core/CCorvPost.h"

class CConnectionShare;
class CResponseData;

// libcurl callbacks collecting an answer into a CResponseData (user data).
size_t WriteResponseData(char* data, size_t size, size_t count, void* user);
size_t WriteFullDownloaded(char* data, size_t size, size_t count, void* user);
size_t WriteHeader(char* data, size_t size, size_t count, void* user);
// Debug callback: records the sent header blocks into a std::wstring (user data), secrets masked.
int Debuging_Message(CURL* handle, curl_infotype type, char* data, size_t size, void* user);

class CCorvCURL {
public:
    typedef std::function<std::vector<std::wstring>(const std::wstring&)> ProxyUrlListCallback;

    // Redirect hops one request may take; the next one fails with CURLE_TOO_MANY_REDIRECTS.
    static const int MAX_REDIRECT_COUNT = 10;
    // Receive buffer of slice transfers (SetTransferBufferSize); other requests take the settings' size.
    static constexpr int64_t DATA_TRANSFER_BUFFER_SIZE = 524288;

    CCorvCURL(const std::string& browserInfo, int connectTimeOut, int timeOut, bool useProxy,
              const std::string& proxyUserId, const std::string& proxyPassword, bool multipart = true);
    ~CCorvCURL();
    CCorvCURL(const CCorvCURL&) = delete;
    CCorvCURL& operator=(const CCorvCURL&) = delete;

    // Resets the session for the next request; the time-out goes back to the constructor's.
    void Clear();

    // Resolves the redirect against the URL, rebuilds and escapes it; an empty port keeps the
    // URL's own port. Passing the target that the last answer redirected to counts a redirect hop.
    void SetURL(const std::wstring& url, const std::wstring& port = L"", const std::wstring& redirect = L"");
    std::wstring GetURL() const;
    // The rebuilt, escaped URL handed to libcurl by the last SetURL.
    std::string GetRequestURL() const { return m_requestUrl; }

    void SetHeader(const std::wstring& name, const std::wstring& value);
    void SetPostData(const std::wstring& name, const std::wstring& value);
    void SetPostData(const std::wstring& name, const std::string& valueUtf8);
    void SetPostData(const std::map<std::wstring, std::wstring>& values);
    void SetFile(const std::wstring& fileName, void* stream, int64_t length);
    void SetMultiForm(bool multipart);
    void IsPut(bool put);
    bool IsPut() const;
    void SetTimeOut(int seconds);
    void SetCookie(const std::string& cookie, const std::string& sessionCookie);
    void SetUserAgent(const std::string& userAgent);
    void SetCharset(const std::string& charset);
    // libcurl's receive buffer in bytes, kept within libcurl's bounds (1 KiB to 10 MiB);
    // 0 or less keeps libcurl's default.
    void SetTransferBufferSize(int64_t size);
    void SetLowSpeedTimeOut(int limit, int seconds);
    // Keeps the bytes that a body may run ahead of the peer small: the socket's send buffer
    // (SO_SNDBUF) and libcurl's upload buffer. For measurements that count bytes as sent
    // when they are handed over (the upload speed check).
    void SetSendBufferLimit(int bytes);
    void SetLimitRecvSpeed(int64_t bytesPerSecond);
    void SetLimitSendSpeed(int64_t bytesPerSecond);
    void SetInterface(const std::wstring& address);
    void SetInterface(const std::string& address);
    void SetNoProxyDomain(const std::string& domain);
    void SetNoProxyDomain(const std::set<std::string>& domains);
    const std::string& GetNoProxyDomain() const { return m_noProxy; }
    void SetProxyUrlListCallback(const ProxyUrlListCallback& callback);
    bool HasProxyCallback() const;
    std::vector<std::wstring> CallbackProxyUrlList(const std::wstring& url) const;

    void SetDownloadDataPtr(void* user, curl_write_callback writer);
    void SpeedCheckDownloadSetting(void* user, curl_write_callback writer);
    void SetNotDownloadDataPtr();
    void SetResponseHeaderPtr(CResponseData* answer);
    void SetUploadDataPtr(void* user, curl_read_callback reader);
    void SpeedCheckUploadSetting(void* user, curl_read_callback reader, CCorvPost::POST_DATA* entry,
                                 const std::wstring& fileName);
    void SpeedCheckUploadSetting(void* user, curl_read_callback reader, int64_t length, const std::wstring& fileName);
    void SetOption(CURLoption option, const std::string& value);
    void SetOption(CURLoption option, long value);
    void SetOption(CURLoption option, int value) { SetOption(option, static_cast<long>(value)); }
    // Abandons the running request (CURLE_ABORTED_BY_CALLBACK) once *flag is true; libcurl
    // looks at it about once a second, also while it waits for an answer. Null removes it;
    // Clear() drops it too. The flag must outlive the request.
    void SetAbortFlag(const std::atomic<bool>* flag);
    // The same with a test: the request is abandoned once check(user) is true. Null
    // removes it; Clear() drops it too. user must outlive the request.
    struct AbortCheck {
        bool (*check)(void* user) = nullptr;
        void* user = nullptr;
    };
    void SetAbortCheck(bool (*check)(void* user), void* user);
    // Called from the read callback as it hands over the body's last byte. libcurl's
    // low-speed rule (SetLowSpeedTimeOut) then goes on over the bytes the peer has
    // acknowledged (the socket's send queue), and once it has acknowledged every byte the
    // answer is awaited at most that many seconds more (looked at about once a second).
    // Either ends the request as timed out (CURLE_OPERATION_TIMEDOUT). Every Perform
    // starts without it.
    void AwaitAnswerWithin(int seconds);
    // While the next requests run, tick(user) is called before every wait for the network
    // and answers how many milliseconds that wait may last at most (negative: as long as
    // libcurl likes, at most a second). It runs on the calling thread, between the
    // callbacks. Null removes it; Clear() drops it too. user must outlive the requests.
    struct WaitTick {
        int (*tick)(void* user) = nullptr;
        void* user = nullptr;
    };
    void SetWaitTick(int (*tick)(void* user), void* user);
    // Every address the next request connects to is first given to check; false refuses
    // the connection (the request fails as a connect failure). Empty removes it; Clear()
    // drops it too.
    typedef std::function<bool(const struct sockaddr* address)> AddressCheck;
    void SetAddressCheck(const AddressCheck& check);
    // The requests take their connection from the share's cache and resume its TLS
    // sessions, and leave their connection there; the client holds the share until it
    // is destroyed or given another (Clear keeps it). Empty: connections of its own.
    void SetConnectionShare(const std::shared_ptr<CConnectionShare>& share);

    // libcurl result code, 0 when an answer arrived whatever its status. key: 32 bytes, iv: 16.
    // An answer whose body passes the limit of its CResponseData (the header holder, or the
    // body holder of WriteResponseData) fails with CURLE_FILESIZE_EXCEEDED.
    int Perform(bool encrypt = false, const unsigned char* key = nullptr, const unsigned char* iv = nullptr);
    int SpeedCheckPerform();
    // Sends the request the last Perform built once more as it was built (URL, headers,
    // fields; a form keeps its boundary); only the answer pointers set since then are new.
    // Not for requests with file parts.
    int PerformAgain();

    // Request trace, CR LF, field trace, CR LF (secrets masked).
    std::wstring GetRequestMessage() const;
    // Whether the next requests build the traces of GetRequestMessage (on; Clear() turns it
    // on again). Off, both traces stay empty and libcurl writes no verbose output.
    void SetRequestTrace(bool on) { m_trace = on; }
    static std::wstring GetErrorMessage(int code);
    // Whether two URLs name the same host (letter case aside), as the requests go out.
    static bool IsSameHost(const std::wstring& first, const std::wstring& second);
    // The redirect target of the last answer, or empty.
    std::wstring GetRedirectUrl() const;
    int GetResponseTime() const;
    double GetSpeedUpload() const;
    double GetSpeedDownload() const;
    double GetContentLengthDownload() const;
    double GetContentLengthUpload() const;
    // Redirect hops taken so far by the current request.
    int GetRedirectCount() const { return m_redirectCount; }
    // The next SetURL continues the redirect chain of the last answer (true: also when its URL
    // adds a query to the target) or starts a new request (false), whatever its URL.
    void SetRedirectHop(bool hop) { m_nextHop = hop ? 1 : 0; }

    const CCorvPost& GetPost() const { return m_post; }
    bool IsMultiForm() const { return m_multipart; }
    bool IsSecure() const { return m_secure; }

    static std::wstring GetFileSizeQueryString(const std::wstring& url, uint64_t start, uint64_t end,
                                               bool isSlice = false, uint64_t origStart = 0);
    static std::wstring GetCustomValueQueryString(const std::wstring& url,
                                                  const std::map<std::wstring, std::wstring>& values);

    // Process-wide trust set of HTTPS requests: a PEM file of trusted certificates, added to the
    // system's trust store, or used alone when withSystemStore is false. Empty: the system store.
    // Loaded once and shared by all connections; loaded again after this call or when the
    // file changes on disk. Thread-safe.
    static void SetTrustedCertificates(const std::string& caFile, bool withSystemStore = true);
    static std::string GetTrustedCertificates();

private:
    int PerformBody(bool speedCheck, bool encrypt, const unsigned char* key, const unsigned char* iv);
    int PerformWithProxies();
    int PerformOnce();
    // One transfer on the session's own multi handle, asking the wait tick before each wait.
    CURLcode PerformTicking();
    void ApplyTls();
    void FreeForm();
    void FreeHeaders();
    void RecordRedirect();
    // Installs the progress callback while an abort flag, check, acknowledgment wait or
    // answer deadline is set.
    void UpdateProgress();
    void ApplyConnectionShare();
    static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    // While the peer acknowledges the body's last bytes: false once they come slower than
    // the low-speed rule; starts the answer's deadline once all are acknowledged.
    bool WatchAcknowledged(curl_off_t total, curl_off_t sent);

    CURL* m_curl;
    struct curl_slist* m_headerList;
    std::vector<std::string> m_headerLines;
    std::wstring m_requestTrace;
    std::wstring m_fieldTrace;
    bool m_trace = true;
    int m_connectTimeOut;
    int m_initialTimeOut;
    int m_timeOut;
    curl_mime* m_form;
    bool m_multipart;
    CCorvPost m_post;
    std::string m_urlEncodedBody;
    std::wstring m_url;
    std::string m_requestUrl;
    std::string m_scheme;
    std::string m_proxyCharset;
    std::string m_userAgent;
    std::string m_browserInfo;
    std::string m_proxyUserId;
    std::string m_proxyPassword;
    std::string m_noProxy;
    bool m_secure;
    bool m_put;
    bool m_useProxy;
    ProxyUrlListCallback m_proxyCallback;

    curl_read_callback m_readCallback;
    void* m_readData;
    // Redirect chain of the current request; kept across Clear.
    std::wstring m_lastRedirect;
    std::wstring m_pendingRedirect;
    std::string m_chainHost;
    int m_redirectCount;
    bool m_crossHost;
    int m_nextHop;  // -1: decided by the URL, else as SetRedirectHop said
    int m_sendBufferLimit = 0;
    AddressCheck m_addressCheck;
    AbortCheck m_abortCheck;
    const std::atomic<bool>* m_abortFlag = nullptr;
    typedef std::chrono::steady_clock AnswerClock;
    AnswerClock::time_point m_answerDeadline;  // epoch: none
    bool m_answerTimedOut = false;
    // The low-speed rule set last, and the wait for the acknowledgment of a body's last
    // bytes (AwaitAnswerWithin).
    int m_lowSpeedLimit = 0;
    int m_lowSpeedSeconds = 0;
    struct SAcknowledgeWait {
        bool on = false;
        int socket = -1;
        int answerSeconds = 0;
        bool measured = false;
        int64_t acknowledged = 0;
        AnswerClock::time_point since;
    } m_ackWait;
    WaitTick m_waitTick;
    // The holders of the request's answer, for telling an answer past its limit.
    CResponseData* m_headerAnswer = nullptr;
    CResponseData* m_bodyAnswer = nullptr;
    // Made by the first ticking request; keeps the connections of ticking requests.
    CURLM* m_multi = nullptr;
    // Outlives the easy handle (released after its clean-up).
    std::shared_ptr<CConnectionShare> m_share;
};
