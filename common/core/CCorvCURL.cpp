/*
 * Runs HTTP and HTTPS requests on a libcurl handle that the caller sets up step by step. SetURL
 * fixes the target and the redirect state, setters collect headers and fields, and Perform builds
 * the body and sends it, through proxies in turn when they are in use. Answers reach CResponseData
 * holders through the write callbacks. Redirects are recorded, not followed: the caller passes the
 * target back to SetURL. TLS connections share one certificate store behind a mutex. libcurl keeps
 * pointers into this object and to the caller's holders, so both must outlive the transfer.
 */
#include "common/core/CCorvCURL.h"

#include "common/core/CConnectionShare.h"
#include "common/core/CCorvLog.h"
#include "common/core/CEncryption.h"
#include "common/core/CProxyConfig.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvLocalUrls.h"
#include "common/core/CorvUtility.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <exception>
#include <mutex>

namespace {

const char* const ALLOWED_PROTOCOLS = "http,https";
const long MIN_BUFFER_SIZE = 1024;
const long MAX_BUFFER_SIZE = 10 * 1024 * 1024;
// Idle connections a client of a connection share leaves in the share's cache at most.
const long SHARED_CONNECTIONS = 64;

// The process-wide trust set, built once into one X509_STORE that every TLS connection
// shares. It is built again when SetTrustedCertificates is called or the PEM file changes
// on disk; connections made earlier keep the store they were given.
struct STrustSet {
    // Guards the other fields: whoever reads or changes them holds it, including for the whole of
    // a rebuild.
    std::mutex mutex;
    std::string file;
    bool withSystem = true;
    X509_STORE* store = nullptr;
    // Clearing this asks for a rebuild at the next connection; the present store stays until then.
    bool built = false;
    bool fileLoaded = false;
    // What the store was built from.
    struct stat fileState {};
    // Whether stat found the file at the last build. A file that appears or vanishes later differs
    // from this and causes a rebuild.
    bool fileSeen = false;
};

STrustSet& TrustSet()
{
    static STrustSet* trust = new STrustSet();  // never destroyed: connections may outlive statics
    return *trust;
}

// libcurl's own default CA bundle and folder (the system store).
void SystemTrustLocations(std::string& bundle, std::string& folder)
{
    static std::once_flag once;
    static std::string s_bundle;
    static std::string s_folder;
    // The locations are asked of a short-lived handle once per process. When no handle can be made
    // both texts stay empty, and BuildTrustStore falls back to OpenSSL's default paths.
    std::call_once(once, [] {
        CURL* probe = curl_easy_init();
        if (!probe)
            return;
        char* text = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text)
            s_bundle = text;
        text = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &text) == CURLE_OK && text)
            s_folder = text;
        curl_easy_cleanup(probe);
    });
    bundle = s_bundle;
    folder = s_folder;
}

bool SameFileState(const struct stat& a, const struct stat& b)
{
    // The inode and change time are compared as well, so a file swapped in by rename is noticed
    // even when its size and modification time match the old one.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Builds the store of the trust set (lock held).
void BuildTrustStore(STrustSet& trust)
{
    // This drops only the trust set's own reference. Connections made earlier hold theirs, so the
    // old store lives on until the last of them lets go.
    if (trust.store)
        X509_STORE_free(trust.store);
    trust.store = X509_STORE_new();
    trust.built = true;
    trust.fileLoaded = false;
    // The state is taken before the file is read. If the file changes in between, the recorded
    // state is the older one, and the next connection sees a difference and builds again.
    trust.fileSeen = !trust.file.empty() && ::stat(trust.file.c_str(), &trust.fileState) == 0;
    if (!trust.store)
        return;
    // Without a file the system store is loaded even when withSystem is false, since an empty
    // store could verify no server.
    if (trust.withSystem || trust.file.empty()) {
        std::string bundle, folder;
        SystemTrustLocations(bundle, folder);
        if (bundle.empty() && folder.empty()) {
            X509_STORE_set_default_paths(trust.store);
        } else {
            if (!bundle.empty())
                X509_STORE_load_file(trust.store, bundle.c_str());
            if (!folder.empty())
                X509_STORE_load_path(trust.store, folder.c_str());
        }
    }
    if (!trust.file.empty())
        trust.fileLoaded = X509_STORE_load_file(trust.store, trust.file.c_str()) == 1;
    // Failed loads leave entries in the thread's OpenSSL error queue, where a later TLS call could
    // take them for its own failure.
    ERR_clear_error();
    // As libcurl sets up a store of its own.
    X509_STORE_set_flags(trust.store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
}

// A new reference to the current store (nullptr when none could be made); fileOk: the
// configured file, if any, was loaded.
X509_STORE* AcquireTrustStore(bool& fileOk, bool& fileAlone)
{
    STrustSet& trust = TrustSet();
    std::lock_guard<std::mutex> lock(trust.mutex);
    bool rebuild = !trust.built;
    if (!rebuild && !trust.file.empty()) {
        struct stat now {};
        const bool seen = ::stat(trust.file.c_str(), &now) == 0;
        // The file's state is compared at each new TLS connection, so a replaced file takes effect
        // without a restart. When the file is missing both times, nothing is rebuilt.
        rebuild = seen != trust.fileSeen || (seen && !SameFileState(now, trust.fileState));
    }
    if (rebuild)
        BuildTrustStore(trust);
    fileOk = trust.file.empty() || trust.fileLoaded;
    fileAlone = !trust.file.empty() && !trust.withSystem;
    // The reference is taken while the lock is held; otherwise a rebuild on another thread could
    // free the store before the caller uses it. The caller must free what it gets.
    if (trust.store)
        X509_STORE_up_ref(trust.store);
    return trust.store;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix)
{
    const size_t n = std::wcslen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(prefix[i]))
            return false;
    return true;
}

std::string LowerAscii(std::string text)
{
    // Only A to Z change, whatever the locale, so host and header names compare the same
    // everywhere.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

std::string Unescape(CURL* curl, const std::string& text)
{
    int length = 0;
    char* out = curl_easy_unescape(curl, text.c_str(), static_cast<int>(text.size()), &length);
    if (!out)
        return text;
    // The length comes from libcurl, so a decoded zero byte does not cut the text short. Text that
    // cannot be decoded is returned as it was.
    std::string result(out, static_cast<size_t>(length));
    curl_free(out);
    return result;
}

std::string Escape(CURL* curl, const std::string& text)
{
    if (text.empty())
        return text;
    char* out = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
    if (!out)
        return std::string();
    std::string result(out);
    curl_free(out);
    return result;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// A decoded URL split into its pieces.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    std::string query;
};

UrlParts SplitUrl(const std::string& decoded, bool secure)
{
    UrlParts parts;
    std::string rest = decoded;
    const size_t sep = rest.find("://");
    if (sep == std::string::npos) {
        parts.scheme = "http";
    } else {
        parts.scheme = rest.substr(0, sep);
        rest = rest.substr(sep + 3);
    }
    // The query is cut off first, so a "/" inside it cannot be taken for the start of the path.
    const size_t q = rest.find('?');
    if (q != std::string::npos) {
        parts.query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const size_t colon = authority.find(':');
    if (colon == std::string::npos) {
        parts.host = authority;
        parts.port = secure ? "443" : "80";
    } else {
        parts.host = authority.substr(0, colon);
        parts.port = authority.substr(colon + 1);
    }
    if (slash != std::string::npos)
        parts.path = rest.substr(slash + 1);
    return parts;
}

// scheme "://" host ":" port, then the path segments; slashAfterPort: write the "/" after the
// port also for an empty path.
std::string BuildUrl(CURL* curl, const UrlParts& parts, bool slashAfterPort)
{
    std::string url = Escape(curl, parts.scheme) + "://" + Escape(curl, parts.host) + ":" + parts.port;
    if (slashAfterPort || !parts.path.empty()) {
        url += "/";
        size_t start = 0;
        // Segments are escaped one at a time so that the slashes between them survive, and empty
        // ones are dropped: "a//b c/" becomes "a/b%20c/".
        while (start <= parts.path.size()) {
            size_t end = parts.path.find('/', start);
            if (end == std::string::npos)
                end = parts.path.size();
            if (end > start)
                url += Escape(curl, parts.path.substr(start, end - start)) + "/";
            start = end + 1;
        }
        // The loop writes a slash after each segment; the last one is taken back when the path did
        // not end with one, so "a/b" stays "a/b".
        if (!parts.path.empty() && parts.path.back() != '/' && url.back() == '/')
            url.pop_back();
    }
    if (!parts.query.empty()) {
        // Escaping the whole query also hides its separators, so these two are restored: "x=1&y=a
        // b" ends as "x=1&y=a%20b".
        std::string query = Escape(curl, parts.query);
        ReplaceAll(query, "%3D", "=");
        ReplaceAll(query, "%26", "&");
        url += "?" + query;
    }
    return url;
}

// The name is compared without case and without blanks before the colon, so "COOKIE : a=1" counts
// as well. A line without a colon is taken as a name in full.
bool IsCookieHeader(const std::string& line)
{
    const size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    return LowerAscii(name) == "cookie";
}

// Stands in for a missing reader of a file part: the transfer then fails instead of going out
// without the file's bytes.
size_t AbortRead(char*, size_t, size_t, void*) { return CURL_READFUNC_ABORT; }

// Hands the connection the shared trust store instead of loading certificates for it.
CURLcode UseSharedTrust(CURL*, void* sslContext, void*)
{
    bool fileOk = true;
    bool fileAlone = false;
    X509_STORE* store = AcquireTrustStore(fileOk, fileAlone);
    if (!store)
        return CURLE_OUT_OF_MEMORY;
    // The context takes a reference of its own, so the one acquired above is given back right
    // after.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), store);
    X509_STORE_free(store);
    // A trust file used alone must load; added to the system store, one that cannot be read
    // adds nothing and verification fails on its own.
    return fileAlone && !fileOk ? CURLE_SSL_CACERT_BADFILE : CURLE_OK;
}

std::wstring TrimLineEnd(std::wstring text)
{
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r'))
        text.pop_back();
    return text;
}

}  // namespace

// ---- libcurl callbacks ----------------------------------------------------------

size_t WriteResponseData(char* data, size_t size, size_t count, void* user)
{
    // libcurl takes any result other than the full count as a write error; PerformOnce later turns
    // that into the code for an answer that is too large.
    const size_t n = size * count;
    if (user && n && !static_cast<CResponseData*>(user)->AddResponseData(data, n))
        return 0;  // past the answer's limit: the transfer fails
    return n;
}

// Gathers a whole download in memory. It reads the length from the answer it writes to, so that
// same object must also have been given to SetResponseHeaderPtr.
size_t WriteFullDownloaded(char* data, size_t size, size_t count, void* user)
{
    const size_t n = size * count;
    CResponseData* answer = static_cast<CResponseData*>(user);
    if (!answer || !n)
        return n;
    std::wstring encoding = answer->GetHeader(L"Transfer-Encoding");
    for (wchar_t& c : encoding)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    uint64_t length = 0;
    const bool fixed =
        encoding != L"chunked" && DecimalTextToUInt64(WideToUtf8(answer->GetHeader(L"Content-Length")), length);
    if (!fixed) {
        // Chunked, or no usable length: the buffer grows with the bytes.
        return answer->AddChunkedData(data, n) ? n : 0;
    }
    // The buffer is made with the first block only; later blocks find it there and are added to
    // it.
    if (answer->IsNULL() && !answer->CreateData(length))
        return 0;              // too large to hold: the transfer fails
    answer->AddData(data, n);  // bytes beyond the announced length are dropped
    return n;
}

// libcurl hands over one complete header line per call. The raw line is kept for the message text,
// then the trimmed line is read either as a status line or as a name and a value.
size_t WriteHeader(char* data, size_t size, size_t count, void* user)
{
    const size_t n = size * count;
    CResponseData* answer = static_cast<CResponseData*>(user);
    if (!answer)
        return n;
    const std::wstring line = Utf8ToWide(std::string(data, n));
    if (!answer->AddResponseMessage(line))
        return 0;  // past the answer's limit: the transfer fails
    const std::wstring bare = TrimLineEnd(line);
    if (bare.empty())
        return n;
    if (StartsWith(bare, L"HTTP/")) {
        std::vector<std::wstring> pieces;
        size_t pos = 0;
        // Runs of blanks make no empty pieces, so "HTTP/1.1  200 OK" still gives "200" as the
        // second piece. A status line with nothing after the version sets an empty code.
        while (pos < bare.size()) {
            size_t end = bare.find(L' ', pos);
            if (end == std::wstring::npos)
                end = bare.size();
            if (end > pos)
                pieces.push_back(bare.substr(pos, end - pos));
            pos = end + 1;
        }
        answer->SetStatusCode(pieces.size() > 1 ? pieces[1] : std::wstring());
        return n;
    }
    const size_t colon = bare.find(L':');
    if (colon == std::wstring::npos) {
        answer->SetHeader(bare, std::wstring());
        return n;
    }
    // One blank after the colon belongs to the separator and is dropped: for "ETag: x" the value
    // starts at index 6. Further blanks stay in the value.
    size_t from = colon + 1;
    if (from < bare.size() && bare[from] == L' ')
        ++from;
    answer->SetHeader(bare.substr(0, colon), bare.substr(from));
    return n;
}

int Debuging_Message(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    // Only the request headers that libcurl sends are kept; bodies and received data do not enter
    // the trace. A null user turns the trace off.
    if (type != CURLINFO_HEADER_OUT || !user)
        return 0;
    std::wstring* trace = static_cast<std::wstring*>(user);
    const std::string block(data, size);
    size_t pos = 0;
    bool firstLine = true;
    while (pos < block.size()) {
        // The block holds the entire request head, so it is cut into lines here, each with its
        // line feed, and each header line can be masked by its own name.
        size_t end = block.find('\n', pos);
        end = end == std::string::npos ? block.size() : end + 1;
        const std::string line = block.substr(pos, end - pos);
        // The request line stays as it is; header values of secret names are masked.
        const bool header = !firstLine && line.find(':') != std::string::npos;
        trace->append(Utf8ToWide(header ? CCorvLog::MaskHeaderLine(line) : line));
        firstLine = false;
        pos = end;
    }
    return 0;
}

// ---- CCorvCURL ----------------------------------------------------------------------

CCorvCURL::CCorvCURL(const std::string& browserInfo, int connectTimeOut, int timeOut, bool useProxy,
                     const std::string& proxyUserId, const std::string& proxyPassword, bool multipart)
    : m_curl(curl_easy_init()),
      m_headerList(nullptr),
      m_connectTimeOut(connectTimeOut),
      m_initialTimeOut(timeOut),
      m_timeOut(timeOut),
      m_form(nullptr),
      m_multipart(multipart),
      m_proxyCharset("UTF-8"),
      m_browserInfo(browserInfo),
      m_proxyUserId(proxyUserId),
      m_proxyPassword(proxyPassword),
      m_noProxy(DEFAULT_NO_PROXY_DOMAIN),
      m_secure(false),
      m_put(false),
      m_useProxy(useProxy),
      m_readCallback(nullptr),
      m_readData(nullptr),
      m_redirectCount(0),
      m_crossHost(false),
      m_nextHop(-1)
{
}

CCorvCURL::~CCorvCURL()
{
    // Clear resets the handle before the form and headers it uses are freed, and the handles are
    // closed last. The connection share is a member, so it is released only after this body has
    // closed the handle that uses it.
    Clear();
    if (m_multi)
        curl_multi_cleanup(m_multi);
    if (m_curl)
        curl_easy_cleanup(m_curl);
}

void CCorvCURL::FreeForm()
{
    if (m_form) {
        curl_mime_free(m_form);
        m_form = nullptr;
    }
}

void CCorvCURL::FreeHeaders()
{
    if (m_headerList) {
        curl_slist_free_all(m_headerList);
        m_headerList = nullptr;
    }
}

// Brings the object back for another request. The share, the proxy callback and the redirect count
// with its first host and pending target are kept on purpose of the chain: clearing between two
// hops does not start the count again.
void CCorvCURL::Clear()
{
    // This comes first, so that the handle no longer points at the header list, the form and the
    // strings released below.
    if (m_curl)
        curl_easy_reset(m_curl);
    FreeHeaders();
    FreeForm();
    m_headerLines.clear();
    m_urlEncodedBody.clear();
    m_post.Clear();
    m_noProxy = DEFAULT_NO_PROXY_DOMAIN;
    m_requestTrace.clear();
    m_fieldTrace.clear();
    m_trace = true;
    m_url.clear();
    m_requestUrl.clear();
    m_scheme.clear();
    m_userAgent.clear();
    m_timeOut = m_initialTimeOut;
    // Multipart becomes the mode whatever the constructor was given; a caller that wants a
    // url-encoded body must call SetMultiForm(false) again after Clear.
    m_multipart = true;
    m_put = false;
    m_secure = false;
    m_readCallback = nullptr;
    m_readData = nullptr;
    m_addressCheck = nullptr;
    m_abortCheck = AbortCheck();
    m_abortFlag = nullptr;
    m_answerDeadline = AnswerClock::time_point();
    m_answerTimedOut = false;
    m_lowSpeedLimit = m_lowSpeedSeconds = 0;
    m_ackWait = SAcknowledgeWait();
    m_waitTick = WaitTick();
    m_headerAnswer = nullptr;
    m_bodyAnswer = nullptr;
}

void CCorvCURL::SetURL(const std::wstring& url, const std::wstring& port, const std::wstring& redirect)
{
    // The hint serves one call and is taken off at once: 1 makes the URL a redirect hop, 0 a new
    // request, and a negative value leaves the decision to the comparison further down.
    const int nextHop = m_nextHop;
    m_nextHop = -1;
    std::wstring working;
    if (redirect.empty()) {
        working = url;
    } else if (StartsWith(redirect, L"http://") || StartsWith(redirect, L"https://")) {
        working = redirect;
    } else {
        const size_t sep = url.find(L"://");
        if (sep == std::wstring::npos)
            return;
        const size_t last = url.rfind(L'/');
        const std::wstring base = last == sep + 2 ? url : url.substr(0, last);
        if (redirect[0] == L'/') {
            const size_t hostEnd = base.find(L'/', sep + 3);
            working = base.substr(0, hostEnd) + redirect;
        } else {
            working = base + L"/" + redirect;
        }
    }
    if (!m_curl)
        return;

    m_secure = StartsWithNoCase(working, L"https://");
    if (m_secure)
        ApplyTls();
    m_url = working;

    // The URL is decoded and then escaped again, so text that came escaped is not escaped twice:
    // "%20" turns into a blank and back into "%20".
    const std::string decoded = Unescape(m_curl, WideToUtf8(working));
    UrlParts parts = SplitUrl(decoded, m_secure);
    m_scheme = parts.scheme;
    // A port passed in replaces the one in the URL, also one that a redirect target names.
    if (!port.empty())
        parts.port = WideToUtf8(port);
    m_requestUrl = BuildUrl(m_curl, parts, true);
    curl_easy_setopt(m_curl, CURLOPT_URL, m_requestUrl.c_str());

    // Redirect chain: the target of the last answer continues the request, any other URL starts anew.
    const std::string host = LowerAscii(parts.host);
    // Without a hint, the URL is a hop only when it equals the target that the last answer named.
    // Any other URL resets the count that PerformBody checks against its limit.
    const bool hop = nextHop < 0 ? !m_pendingRedirect.empty() && working == m_pendingRedirect : nextHop == 1;
    if (hop) {
        ++m_redirectCount;
        // The comparison is with the first host of the chain, not the previous one. From h1 to h2
        // the flag is set and cookies are held back; a hop back to h1 clears it.
        m_crossHost = host != m_chainHost;
    } else {
        m_redirectCount = 0;
        m_chainHost = host;
        m_crossHost = false;
    }
    // The target is used up, so asking for the same URL again later counts as a new request.
    m_pendingRedirect.clear();
}

void CCorvCURL::ApplyTls()
{
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl require that the certificate names the host, besides being signed
    // by a certificate of the store.
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl loads no certificates itself: each connection takes the shared store.
    curl_easy_setopt(m_curl, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(m_curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_FUNCTION, UseSharedTrust);
    curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
}

void CCorvCURL::SetTrustedCertificates(const std::string& caFile, bool withSystemStore)
{
    STrustSet& trust = TrustSet();
    std::lock_guard<std::mutex> lock(trust.mutex);
    // The setting holds for the whole process, not just for one client. Handshakes already made
    // are not repeated, so only new connections see the change.
    trust.file = caFile;
    trust.withSystem = withSystemStore;
    trust.built = false;  // built again by the next connection
}

std::string CCorvCURL::GetTrustedCertificates()
{
    STrustSet& trust = TrustSet();
    std::lock_guard<std::mutex> lock(trust.mutex);
    return trust.file;
}

std::wstring CCorvCURL::GetURL() const { return m_url; }

void CCorvCURL::SetHeader(const std::wstring& name, const std::wstring& value)
{
    m_headerLines.push_back(WideToUtf8(name) + ": " + WideToUtf8(value));
}

void CCorvCURL::SetPostData(const std::wstring& name, const std::wstring& value)
{
    // Whether a value is encoded is decided when it is added, so SetMultiForm must come before the
    // fields: a change afterwards does not convert those already stored.
    m_post.MakeHeader(name, m_multipart ? value : PostDataEncode(value));
}

void CCorvCURL::SetPostData(const std::wstring& name, const std::string& valueUtf8)
{
    SetPostData(name, Utf8ToWide(valueUtf8));
}

void CCorvCURL::SetPostData(const std::map<std::wstring, std::wstring>& values)
{
    for (const auto& pair : values)
        SetPostData(pair.first, pair.second);
}

void CCorvCURL::SetFile(const std::wstring& fileName, void* stream, int64_t length)
{
    m_post.MakeFile(fileName, stream, length);
}

void CCorvCURL::SetMultiForm(bool multipart) { m_multipart = multipart; }
void CCorvCURL::IsPut(bool put) { m_put = put; }
bool CCorvCURL::IsPut() const { return m_put; }
void CCorvCURL::SetTimeOut(int seconds) { m_timeOut = seconds; }

void CCorvCURL::SetCookie(const std::string& cookie, const std::string& sessionCookie)
{
    // The session cookie wins when both are given. When both are empty, a cookie set earlier stays
    // in place.
    const std::string& value = !sessionCookie.empty() ? sessionCookie : cookie;
    if (!value.empty() && m_curl)
        curl_easy_setopt(m_curl, CURLOPT_COOKIE, value.c_str());
}

void CCorvCURL::SetUserAgent(const std::string& userAgent)
{
    m_userAgent = userAgent;
    if (m_curl)
        curl_easy_setopt(m_curl, CURLOPT_USERAGENT, userAgent.c_str());
}

void CCorvCURL::SetCharset(const std::string& charset) { m_post.SetCharset(charset); }

void CCorvCURL::SetTransferBufferSize(int64_t size)
{
    if (!m_curl || size <= 0)
        return;
    // A size of 100 is raised to 1024 and one of 20 MiB is cut to 10 MiB; zero and negative sizes
    // were ignored above. The comparison is done in 64 bits, before the value is narrowed to a
    // long.
    const long bytes = size < MIN_BUFFER_SIZE   ? MIN_BUFFER_SIZE
                       : size > MAX_BUFFER_SIZE ? MAX_BUFFER_SIZE
                                                : static_cast<long>(size);
    curl_easy_setopt(m_curl, CURLOPT_BUFFERSIZE, bytes);
}

namespace {

int LimitSendBuffer(void* user, curl_socket_t socket, curlsocktype purpose)
{
    // Only connection sockets get the limit. The result of setsockopt is not looked at, so a size
    // that the kernel refuses does not fail the connection.
    if (purpose == CURLSOCKTYPE_IPCXN) {
        const int bytes = *static_cast<const int*>(user);
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    return CURL_SOCKOPT_OK;
}

}  // namespace

namespace {

curl_socket_t OpenCheckedSocket(void* user, curlsocktype purpose, struct curl_sockaddr* address)
{
    // libcurl calls this with the resolved address just before it connects, so the check judges
    // the address really used and not the host name. A refusal rules out this address, and libcurl
    // may still try another one of the host.
    const auto* check = static_cast<const CCorvCURL::AddressCheck*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && check && *check &&
        !(*check)(reinterpret_cast<const struct sockaddr*>(&address->addr)))
        return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

}  // namespace

void CCorvCURL::SetAddressCheck(const AddressCheck& check)
{
    if (!m_curl)
        return;
    // libcurl is given a pointer to the check, so it must point at the member copy and not at the
    // caller's argument, which may be gone when a socket is opened.
    m_addressCheck = check;
    if (m_addressCheck) {
        curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETFUNCTION, OpenCheckedSocket);
        curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETDATA, &m_addressCheck);
    } else {
        curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETFUNCTION, nullptr);
        curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETDATA, nullptr);
    }
}

void CCorvCURL::SetConnectionShare(const std::shared_ptr<CConnectionShare>& share)
{
    if (!m_curl || share == m_share)
        return;
    // The old share is released only once the handle has left it.
    curl_easy_setopt(m_curl, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
    m_share = share;
    ApplyConnectionShare();
}

void CCorvCURL::ApplyConnectionShare()
{
    // Set again before each request: a reset of the handle resets the session-cache size
    // that the share gave it.
    if (!m_curl || !m_share)
        return;
    curl_easy_setopt(m_curl, CURLOPT_SHARE, m_share->Handle());
    // The cache serves all of a job's requests at once: with libcurl's 5 it would close
    // the idle connections that the next requests are about to take.
    curl_easy_setopt(m_curl, CURLOPT_MAXCONNECTS, SHARED_CONNECTIONS);
}

void CCorvCURL::SetSendBufferLimit(int bytes)
{
    if (!m_curl || bytes <= 0)
        return;
    // The callback reads the size through a pointer when a connection opens, so it lives in a
    // member.
    m_sendBufferLimit = bytes;
    curl_easy_setopt(m_curl, CURLOPT_SOCKOPTFUNCTION, LimitSendBuffer);
    curl_easy_setopt(m_curl, CURLOPT_SOCKOPTDATA, &m_sendBufferLimit);
    // libcurl's smallest upload buffer.
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD_BUFFERSIZE, 16384L);
}

void CCorvCURL::SetLowSpeedTimeOut(int limit, int seconds)
{
    if (!m_curl)
        return;
    // The values are also kept here because AwaitAnswerWithin switches libcurl's own watch off and
    // WatchAcknowledged carries on with the same limit and time.
    m_lowSpeedLimit = limit;
    m_lowSpeedSeconds = seconds;
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limit));
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds));
}

void CCorvCURL::SetLimitRecvSpeed(int64_t bytesPerSecond)
{
    if (m_curl)
        curl_easy_setopt(m_curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(bytesPerSecond));
}

void CCorvCURL::SetLimitSendSpeed(int64_t bytesPerSecond)
{
    if (m_curl)
        curl_easy_setopt(m_curl, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(bytesPerSecond));
}

void CCorvCURL::SetInterface(const std::wstring& address) { SetInterface(WideToUtf8(address)); }

void CCorvCURL::SetInterface(const std::string& address)
{
    if (!address.empty() && m_curl)
        curl_easy_setopt(m_curl, CURLOPT_INTERFACE, address.c_str());
}

void CCorvCURL::SetNoProxyDomain(const std::string& domain)
{
    if (!domain.empty())
        m_noProxy = m_noProxy + "," + domain;
}

void CCorvCURL::SetNoProxyDomain(const std::set<std::string>& domains)
{
    for (const std::string& domain : domains)
        SetNoProxyDomain(domain);
}

void CCorvCURL::SetProxyUrlListCallback(const ProxyUrlListCallback& callback) { m_proxyCallback = callback; }
bool CCorvCURL::HasProxyCallback() const { return static_cast<bool>(m_proxyCallback); }

std::vector<std::wstring> CCorvCURL::CallbackProxyUrlList(const std::wstring& url) const
{
    return m_proxyCallback ? m_proxyCallback(url) : std::vector<std::wstring>();
}

void CCorvCURL::SetDownloadDataPtr(void* user, curl_write_callback writer)
{
    // Only with this writer is the pointer known to be a CResponseData. For any other writer it
    // stays null, so that PerformOnce does not read a foreign object as one.
    m_bodyAnswer = writer == WriteResponseData ? static_cast<CResponseData*>(user) : nullptr;
    if (!m_curl)
        return;
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, user);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, writer);
}

void CCorvCURL::SpeedCheckDownloadSetting(void* user, curl_write_callback writer) { SetDownloadDataPtr(user, writer); }

void CCorvCURL::SetNotDownloadDataPtr()
{
    if (m_curl)
        curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
}

void CCorvCURL::SetResponseHeaderPtr(CResponseData* answer)
{
    m_headerAnswer = answer;
    if (!m_curl)
        return;
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, static_cast<void*>(answer));
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, WriteHeader);
}

void CCorvCURL::SetUploadDataPtr(void* user, curl_read_callback reader)
{
    // The reader is kept as well as passed to libcurl: a PUT reads through the handle's option,
    // while a multipart file part is given the stored callback.
    m_readCallback = reader;
    m_readData = user;
    if (!m_curl)
        return;
    curl_easy_setopt(m_curl, CURLOPT_READDATA, user);
    curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, reader);
}

void CCorvCURL::SpeedCheckUploadSetting(void* user, curl_read_callback reader, CCorvPost::POST_DATA* entry,
                                        const std::wstring& fileName)
{
    SpeedCheckUploadSetting(user, reader, entry ? entry->length : 0, fileName);
}

void CCorvCURL::SpeedCheckUploadSetting(void* user, curl_read_callback reader, int64_t length,
                                        const std::wstring& fileName)
{
    // The same object is both the handle's read data and the stream of the file entry, so the form
    // part reads from it through the callback stored here.
    SetUploadDataPtr(user, reader);
    m_post.MakeFile(fileName, user, length);
}

void CCorvCURL::SetOption(CURLoption option, const std::string& value)
{
    if (m_curl)
        curl_easy_setopt(m_curl, option, value.c_str());
}

void CCorvCURL::SetOption(CURLoption option, long value)
{
    if (m_curl)
        curl_easy_setopt(m_curl, option, value);
}

int CCorvCURL::Perform(bool encrypt, const unsigned char* key, const unsigned char* iv)
{
    return PerformBody(false, encrypt, key, iv);
}

int CCorvCURL::SpeedCheckPerform() { return PerformBody(true, false, nullptr, nullptr); }

// Turns the collected settings into one of three bodies: a PUT stream, a multipart form (the speed
// check uses it in any mode) or a url-encoded text. With no fields nothing asks for a POST, and
// the request goes out as the handle stands.
int CCorvCURL::PerformBody(bool speedCheck, bool encrypt, const unsigned char* key, const unsigned char* iv)
{
    m_requestTrace.clear();
    m_fieldTrace.clear();
    if (!m_curl)
        return CURLE_FAILED_INIT;
    if (m_redirectCount > MAX_REDIRECT_COUNT) {
        // Both targets are dropped, so a caller that loops on GetRedirectUrl finds no next hop and
        // the next SetURL starts a new chain.
        m_lastRedirect.clear();
        m_pendingRedirect.clear();
        return CURLE_TOO_MANY_REDIRECTS;
    }

    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_connectTimeOut));
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, static_cast<long>(m_timeOut));
    // libcurl calls the debug function only in verbose mode, so the request trace depends on this
    // option as well.
    curl_easy_setopt(m_curl, CURLOPT_VERBOSE, m_trace ? 1L : 0L);
    // Time-outs must work without signals here, because signals and several transferring threads
    // do not go together.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, m_trace ? Debuging_Message : nullptr);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, m_trace ? static_cast<void*>(&m_requestTrace) : nullptr);
    curl_easy_setopt(m_curl, CURLOPT_AUTOREFERER, 1L);
    // Each hop comes back to the caller instead, so the hop count and the cookie rule for other
    // hosts apply to it.
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(m_curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    curl_easy_setopt(m_curl, CURLOPT_NOPROXY, m_noProxy.c_str());
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    // Done here and not in SetURL, so it also removes a cookie that was set after the URL.
    if (m_crossHost)
        curl_easy_setopt(m_curl, CURLOPT_COOKIE, static_cast<char*>(nullptr));

    // Field values are encrypted only when that is asked for and both the key and the iv are
    // given; the speed check sends them as they are.
    const bool encryptFields = !speedCheck && encrypt && key && iv;
    bool hasBody = false;
    if (m_put && !speedCheck) {
        curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L);
        // The body itself comes from the reader given to SetUploadDataPtr; the entries only supply
        // its size. With several files the last one that has a length decides.
        for (int i = 0; i < m_post.Size(); ++i) {
            const CCorvPost::POST_DATA* entry = m_post.GetPostData(i);
            if (entry->isFile && entry->length > 0)
                curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(entry->length));
        }
        hasBody = true;
    } else if (m_multipart || speedCheck) {
        // The form of an earlier Perform is freed and built again, since the fields or the
        // cross-host rule may have changed since then.
        FreeForm();
        int parts = 0;
        for (int i = 0; i < m_post.Size(); ++i) {
            const CCorvPost::POST_DATA* entry = m_post.GetPostData(i);
            // An empty file is sent as an ordinary field in a normal request, but stays a file
            // part in the speed check.
            const bool filePart = entry->isFile && (speedCheck || entry->length > 0);
            // The "_cookie" field carries the cookie inside the body, so on another host it is
            // left out just as the header is.
            if (!filePart && m_crossHost && entry->nameUtf8 == "_cookie")
                continue;
            if (!m_form)
                m_form = curl_mime_init(m_curl);
            curl_mimepart* part = curl_mime_addpart(m_form);
            if (filePart) {
                curl_mime_name(part, "_file");
                if (!speedCheck)
                    curl_mime_filename(part, entry->nameUtf8.c_str());
                curl_mime_type(part, entry->contentType.c_str());
                // The part reads straight from the entry's stream. No seek and no free function
                // are given, so the stream remains the caller's and libcurl cannot rewind it to
                // send it again.
                curl_mime_data_cb(part, static_cast<curl_off_t>(entry->length),
                                  m_readCallback ? m_readCallback : AbortRead, nullptr, nullptr, entry->stream);
            } else {
                std::string contents = entry->valueUtf8;
                if (encryptFields) {
                    try {
                        contents = CEncryption(key, iv).AESStringEncrypt(contents, CEncryption::PKCS7_PADDING);
                    } catch (const std::exception&) {
                        // Never send the value in plain text.
                        FreeForm();
                        m_fieldTrace.clear();
                        return CURLE_BAD_FUNCTION_ARGUMENT;
                    }
                }
                curl_mime_name(part, entry->nameUtf8.c_str());
                curl_mime_data(part, contents.data(), contents.size());
                if (m_trace) {
                    // The trace shows what was sent: the encrypted text when fields are encrypted,
                    // and nothing for the contents of a file entry.
                    const std::wstring traced = encryptFields   ? Utf8ToWide(contents)
                                                : entry->isFile ? std::wstring()
                                                                : entry->value;
                    const std::wstring name = entry->isFile ? Utf8ToWide(entry->nameUtf8) : entry->name;
                    m_fieldTrace += name + L"\r\n" + CCorvLog::MaskValue(name, traced) + L"\r\n";
                }
            }
            ++parts;
        }
        if (parts > 0) {
            curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
            curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, m_form);
            hasBody = true;
        }
    } else {
        m_urlEncodedBody.clear();
        int fields = 0;
        for (int i = 0; i < m_post.Size(); ++i) {
            const CCorvPost::POST_DATA* entry = m_post.GetPostData(i);
            if (m_crossHost && entry->nameUtf8 == "_cookie")
                continue;
            // Entries left out above are not counted, so the body cannot begin with a stray "&".
            if (fields++ > 0)
                m_urlEncodedBody += "&";
            // An entry without a name goes in as its bare value, which lets a caller send a
            // ready-made body. The fields a=1 and an unnamed "xyz" give "a=1&xyz".
            if (entry->nameUtf8.empty())
                m_urlEncodedBody += entry->valueUtf8;
            else
                m_urlEncodedBody += entry->nameUtf8 + "=" + entry->valueUtf8;
            if (m_trace)
                m_fieldTrace += entry->name + L"\r\n" + CCorvLog::MaskValue(entry->name, entry->value) + L"\r\n";
        }
        if (fields > 0) {
            curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
            // libcurl keeps the pointer without copying the text, so the body must be a member
            // that stays unchanged until the transfer ends.
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, m_urlEncodedBody.c_str());
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_urlEncodedBody.size()));
            hasBody = true;
        }
    }

    FreeHeaders();
    // The list is made anew from the stored lines each time, so a cookie line left out for another
    // host is still there for a later request.
    for (const std::string& line : m_headerLines) {
        if (m_crossHost && IsCookieHeader(line))
            continue;
        m_headerList = curl_slist_append(m_headerList, line.c_str());
    }
    // A header with no value removes the one libcurl would add itself, so a body is sent without
    // waiting for a "100 Continue".
    if (hasBody)
        m_headerList = curl_slist_append(m_headerList, "Expect:");
    if (m_headerList)
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headerList);

    return PerformWithProxies();
}

// Sends the last request once more with the body, headers and options that Perform left on the
// handle, so Perform must have come first. Fields or headers added since then have no effect; the
// field trace is kept because the fields are the same.
int CCorvCURL::PerformAgain()
{
    m_requestTrace.clear();
    if (!m_curl)
        return CURLE_FAILED_INIT;
    return PerformWithProxies();
}

int CCorvCURL::PerformOnce()
{
    // The deadline and the acknowledge watch belong to one attempt. Left over from an earlier one,
    // they would stop this attempt at its first progress call.
    m_answerDeadline = AnswerClock::time_point();
    m_answerTimedOut = false;
    m_ackWait = SAcknowledgeWait();
    CURLcode result = m_waitTick.tick ? PerformTicking() : curl_easy_perform(m_curl);
    RecordRedirect();
    // The header holder is asked first, then the body holder; often both are the same object.
    const CResponseData* tooLarge = m_headerAnswer && m_headerAnswer->IsTooLarge() ? m_headerAnswer
                                    : m_bodyAnswer && m_bodyAnswer->IsTooLarge()   ? m_bodyAnswer
                                                                                   : nullptr;
    if (result == CURLE_WRITE_ERROR && tooLarge) {
        result = CURLE_FILESIZE_EXCEEDED;
        CCorvLog().Write(LOG_LEVEL_ERROR,
                         m_url + L"\t" + GetErrorMessage(result) + L" (limit " +
                             std::to_wstring(tooLarge->GetBodyLimit()) + L" bytes of body)\r\n",
                         LOG_LAYOUT_TIME);
    } else if (result == CURLE_ABORTED_BY_CALLBACK && m_answerTimedOut) {
        // A progress callback can only end a transfer by aborting it. The flag tells a passed
        // deadline from the caller's own stop, which keeps the abort code.
        result = CURLE_OPERATION_TIMEDOUT;
    }
    return static_cast<int>(result);
}

CURLcode CCorvCURL::PerformTicking()
{
    // The loop of curl_easy_perform, with the tick's bound on each wait.
    const int longestWaitMs = 1000;
    // The multi handle is made on first use and kept until the destructor, so the connections it
    // caches can serve the next request.
    if (!m_multi)
        m_multi = curl_multi_init();
    if (!m_multi)
        return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(m_multi, m_curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    CURLMcode code = CURLM_OK;
    for (bool done = false; !done && code == CURLM_OK;) {
        // The tick runs before every wait and returns how many milliseconds it wishes to wait: 250
        // is taken as it is, while -1 or 5000 becomes 1000. Data on the socket ends the wait
        // earlier.
        const int wish = m_waitTick.tick(m_waitTick.user);
        code = curl_multi_poll(m_multi, nullptr, 0, wish >= 0 && wish < longestWaitMs ? wish : longestWaitMs, nullptr);
        int running = 0;
        if (code == CURLM_OK)
            code = curl_multi_perform(m_multi, &running);
        // With one transfer on the multi handle, no running transfer means that it has ended. Its
        // result is found only in the message queue.
        if (code == CURLM_OK && running == 0) {
            int left = 0;
            if (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
                result = message->data.result;
                done = true;
            }
        }
    }
    // The handle is taken off on success and failure alike; while attached it could not be used by
    // curl_easy_perform or added again next time.
    curl_multi_remove_handle(m_multi, m_curl);
    if (code != CURLM_OK)
        result = code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
    return result;
}

void CCorvCURL::RecordRedirect()
{
    char* target = nullptr;
    // The text belongs to the handle, so it is copied. It is read after each attempt, also a
    // failed one, so an old target does not outlive its answer.
    if (curl_easy_getinfo(m_curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
        m_lastRedirect = Utf8ToWide(target);
    else
        m_lastRedirect.clear();
    m_pendingRedirect = m_lastRedirect;
}

int CCorvCURL::PerformWithProxies()
{
    ApplyConnectionShare();
    if (!m_useProxy)
        return PerformOnce();

    std::vector<std::wstring> proxies;
    if (m_proxyCallback) {
        // A callback replaces the configured proxies entirely, even when it returns an empty list.
        proxies = m_proxyCallback(m_url);
    } else {
        CProxyConfig config;
        config.ExcuteProxyUrl();
        if (config.GetUseProxy()) {
            config.SetUserAgent(Utf8ToWide(m_userAgent));
            proxies = config.GetProxyUrl(m_url, GetLocalIP(), Utf8ToWide(m_scheme), m_proxyCharset);
        }
    }
    if (proxies.empty())
        return PerformOnce();

    // Proxies are tried in order until one attempt succeeds at the transport level; an HTTP error
    // status counts as success here. Each attempt runs the whole request again.
    for (const std::wstring& proxy : proxies) {
        UrlParts parts = SplitUrl(Unescape(m_curl, WideToUtf8(proxy)), m_secure);
        const std::string address = BuildUrl(m_curl, parts, false);
        curl_easy_setopt(m_curl, CURLOPT_PROXY, address.c_str());
        int32_t port = 0;
        // A port that is not a decimal number is left to what libcurl reads from the address.
        if (DecimalTextToInt32(parts.port, port))
            curl_easy_setopt(m_curl, CURLOPT_PROXYPORT, static_cast<long>(port));
        curl_easy_setopt(m_curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (PerformOnce() == CURLE_OK)
            return CURLE_OK;
    }
    // An empty text, unlike a null one, also keeps libcurl from taking a proxy out of the
    // environment. The last attempt is therefore direct, and its result is the one returned.
    curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
    return PerformOnce();
}

std::wstring CCorvCURL::GetRequestMessage() const { return m_requestTrace + L"\r\n" + m_fieldTrace + L"\r\n"; }

bool CCorvCURL::IsSameHost(const std::wstring& first, const std::wstring& second)
{
    auto host = [](const std::wstring& url) {
        return LowerAscii(SplitUrl(Unescape(nullptr, WideToUtf8(url)), StartsWithNoCase(url, L"https://")).host);
    };
    return host(first) == host(second);
}

std::wstring CCorvCURL::GetErrorMessage(int code)
{
    // Only a holder past its limit gives this code here (no maximum file size is set).
    if (code == CURLE_FILESIZE_EXCEEDED)
        return L"The answer is too large";
    return Utf8ToWide(curl_easy_strerror(static_cast<CURLcode>(code)));
}

std::wstring CCorvCURL::GetRedirectUrl() const { return m_lastRedirect; }

int CCorvCURL::GetResponseTime() const
{
    double total = 0, pre = 0;
    if (m_curl) {
        curl_easy_getinfo(m_curl, CURLINFO_TOTAL_TIME, &total);
        curl_easy_getinfo(m_curl, CURLINFO_PRETRANSFER_TIME, &pre);
    }
    // Time spent on name look-up, connecting and the TLS handshake is taken off. The result is at
    // least 1, so 0.4 ms gives 1, as does a missing handle.
    const int ms = static_cast<int>((total - pre) * 1000);
    return ms < 1 ? 1 : ms;
}

double CCorvCURL::GetSpeedUpload() const
{
    curl_off_t speed = 0;
    if (m_curl)
        curl_easy_getinfo(m_curl, CURLINFO_SPEED_UPLOAD_T, &speed);
    return static_cast<double>(speed);
}

double CCorvCURL::GetSpeedDownload() const
{
    curl_off_t speed = 0;
    if (m_curl)
        curl_easy_getinfo(m_curl, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    return static_cast<double>(speed);
}

double CCorvCURL::GetContentLengthDownload() const
{
    // A length of -1 stands for unknown, and it is what the caller gets when the server announced
    // none.
    curl_off_t length = -1;
    if (m_curl)
        curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return static_cast<double>(length);
}

double CCorvCURL::GetContentLengthUpload() const
{
    curl_off_t length = -1;
    if (m_curl)
        curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &length);
    return static_cast<double>(length);
}

std::wstring CCorvCURL::GetFileSizeQueryString(const std::wstring& url, uint64_t start, uint64_t end, bool isSlice,
                                               uint64_t origStart)
{
    std::wstring text;
    if (url.empty() || url.back() != L'?')
        text = L"&";
    text += L"_StartOffset=" + std::to_wstring(start) + L"&_EndOffset=" + std::to_wstring(end);
    if (isSlice)
        text += L"&_IsSliceTransfer=true&_OrigStartOffset=" + std::to_wstring(origStart);
    return text;
}

std::wstring CCorvCURL::GetCustomValueQueryString(const std::wstring& url,
                                                  const std::map<std::wstring, std::wstring>& values)
{
    std::wstring text;
    bool first = true;
    for (const auto& pair : values) {
        // Only the first pair can go without its "&", and only behind a "?". Pairs come in the
        // map's order, sorted by name.
        if (first && !url.empty() && url.back() == L'?')
            text += pair.first + L"=" + pair.second;
        else
            text += L"&" + pair.first + L"=" + pair.second;
        first = false;
    }
    return text;
}

// libcurl calls this regularly during a transfer, and a result other than 0 ends it. The
// acknowledge watch runs before the deadline test because it may set that deadline in the same
// call.
int CCorvCURL::Progress(void* user, curl_off_t, curl_off_t, curl_off_t upTotal, curl_off_t upNow)
{
    CCorvCURL* self = static_cast<CCorvCURL*>(user);
    if (self->m_abortFlag && self->m_abortFlag->load())
        return 1;
    if (self->m_abortCheck.check && self->m_abortCheck.check(self->m_abortCheck.user))
        return 1;
    if (self->m_ackWait.on && !self->WatchAcknowledged(upTotal, upNow)) {
        self->m_answerTimedOut = true;
        return 1;
    }
    if (self->m_answerDeadline != AnswerClock::time_point() && AnswerClock::now() >= self->m_answerDeadline) {
        self->m_answerTimedOut = true;
        return 1;
    }
    return 0;
}

void CCorvCURL::UpdateProgress()
{
    if (!m_curl)
        return;
    // libcurl calls Progress only while NOPROGRESS is 0, so each setter of a watch must come
    // through here. With nothing to watch, the calls are switched off again.
    const bool watched =
        m_abortFlag || m_abortCheck.check || m_ackWait.on || m_answerDeadline != AnswerClock::time_point();
    if (watched) {
        curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, Progress);
        curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, static_cast<void*>(this));
    }
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, watched ? 0L : 1L);
}

void CCorvCURL::SetAbortCheck(bool (*check)(void* user), void* user)
{
    m_abortCheck.check = check;
    m_abortCheck.user = user;
    UpdateProgress();
}

void CCorvCURL::SetWaitTick(int (*tick)(void* user), void* user)
{
    m_waitTick.tick = tick;
    m_waitTick.user = user;
}

void CCorvCURL::SetAbortFlag(const std::atomic<bool>* flag)
{
    // Only the pointer is kept: the flag is the caller's and must outlive the transfer. Being
    // atomic, it may be set from another thread.
    m_abortFlag = flag;
    UpdateProgress();
}

namespace {

// The address of a socket's end as libcurl names it ("127.0.0.1", "::1") and its port.
bool SocketEnd(const sockaddr_storage& address, std::string& ip, long& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        port = ntohs(v4.sin_port);
        // The output text is assigned only when the conversion worked; the comma expression then
        // makes the whole result true.
        return inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) && (ip = text, true);
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        port = ntohs(v6.sin6_port);
        return inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) && (ip = text, true);
    }
    return false;
}

// The TCP socket of the request in flight on the handle: the one with its local and peer
// addresses. libcurl names it only for a connection an earlier request used; a new one is
// looked for among the process's descriptors. -1 when none is found.
int RequestSocket(CURL* curl)
{
    char* peerIp = nullptr;
    char* localIp = nullptr;
    long peerPort = 0, localPort = 0;
    // A handle that has no connection yet reports an empty peer address or no local port, and
    // there is no socket to look for then.
    if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &peerIp) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &peerPort) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_LOCAL_IP, &localIp) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &localPort) != CURLE_OK || !peerIp || !localIp || !*peerIp ||
        localPort <= 0)
        return -1;
    // Both ends are compared, since several connections may lead to the same server and only the
    // local port tells them apart. A descriptor that is no socket fails at getsockname.
    auto matches = [&](int fd) {
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        std::string ip;
        long port = 0;
        return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
               SocketEnd(local, ip, port) && port == localPort && ip == localIp &&
               ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 && SocketEnd(peer, ip, port) &&
               port == peerPort && ip == peerIp;
    };
    curl_socket_t active = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &active) == CURLE_OK && active != CURL_SOCKET_BAD &&
        matches(active))
        return active;
    int found = -1;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(folder);
        while (dirent* entry = ::readdir(folder)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            // Skips names that are not numbers, such as "." and "..", and the descriptor of this
            // folder reading itself.
            if (end == entry->d_name || *end != '\0' || fd == own || fd < 0)
                continue;
            if (matches(static_cast<int>(fd))) {
                found = static_cast<int>(fd);
                break;
            }
        }
        ::closedir(folder);
    }
    // The descriptor still belongs to libcurl: the caller may query it but must not close it.
    return found;
}

}  // namespace

// Meant for a request in flight: it swaps libcurl's speed watch for one that ends in a deadline
// for the answer. The socket is looked for only when a low-speed rule was set; without one, or
// when none is found, the deadline starts at once.
void CCorvCURL::AwaitAnswerWithin(int seconds)
{
    if (!m_curl)
        return;
    // Zero or a negative count makes the deadline fall due immediately, so the next progress call
    // after it starts ends the request.
    const int answerSeconds = seconds > 0 ? seconds : 0;
    const int socket = m_lowSpeedLimit > 0 && m_lowSpeedSeconds > 0 ? RequestSocket(m_curl) : -1;
    // libcurl counts bytes as they are handed to the kernel; from here on what counts is
    // what the peer acknowledges.
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 0L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, 0L);
    if (socket < 0) {
        m_answerDeadline = AnswerClock::now() + std::chrono::seconds(answerSeconds);
    } else {
        m_ackWait = SAcknowledgeWait();
        m_ackWait.on = true;
        m_ackWait.socket = socket;
        m_ackWait.answerSeconds = answerSeconds;
        // The clock for the speed rule starts here; the first measurement of acknowledged bytes
        // follows at the next progress call.
        m_ackWait.since = AnswerClock::now();
    }
    UpdateProgress();
}

// Returns false when the peer acknowledges too slowly. Once everything sent is acknowledged it
// turns itself off and starts the answer's deadline, so the upload's time is not charged to the
// answer.
bool CCorvCURL::WatchAcknowledged(curl_off_t total, curl_off_t sent)
{
    const AnswerClock::time_point now = AnswerClock::now();
    int queued = 0;
    // SIOCOUTQ tells how many bytes of the socket's send queue the peer has not acknowledged. When
    // the query fails the queue counts as empty, and the bytes libcurl has sent decide alone.
    if (::ioctl(m_ackWait.socket, SIOCOUTQ, &queued) != 0)
        queued = 0;
    if (queued <= 0 && (total <= 0 || sent >= total)) {
        m_ackWait.on = false;
        m_answerDeadline = now + std::chrono::seconds(m_ackWait.answerSeconds);
        return true;
    }
    // Body bytes the peer has acknowledged, less the header bytes it has not: it grows as
    // the peer acknowledges.
    const int64_t acknowledged = static_cast<int64_t>(sent) - queued;
    // The first call only sets the starting point, and a smaller value than before sets it anew.
    // The clock is left running, so this buys no extra time.
    if (!m_ackWait.measured || acknowledged < m_ackWait.acknowledged) {
        m_ackWait.measured = true;
        m_ackWait.acknowledged = acknowledged;
        return true;
    }
    const double elapsed = std::chrono::duration<double>(now - m_ackWait.since).count();
    // Under a limit of 1000 bytes/s, 5 seconds after the last mark, at least 5000 newly
    // acknowledged bytes are needed to move the mark and restart the clock.
    if (acknowledged > m_ackWait.acknowledged &&
        static_cast<double>(acknowledged - m_ackWait.acknowledged) >= m_lowSpeedLimit * elapsed) {
        m_ackWait.acknowledged = acknowledged;
        m_ackWait.since = now;
        return true;
    }
    // Too little progress is tolerated until the low-speed time has passed since the mark: with 30
    // seconds set, the call at 29 still passes and the one at 30 fails.
    return elapsed < m_lowSpeedSeconds;
}
