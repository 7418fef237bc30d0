/*
 * Drives CCorvCURL against small HTTP servers started inside the test process and compares what
 * arrives on the wire, byte for byte where it matters, with what the setters were given. Most
 * tests follow one path: make a client, set the URL and fields, let Send attach a CResponseData
 * for header lines and body, then read the server's recorded request and the holder. A few tests
 * call the write callbacks directly, without a transfer. The trust set given to
 * SetTrustedCertificates belongs to the whole process, so the TLS tests set it before their
 * requests and the suites that use it reset it at their end. Results are libcurl codes, where 0
 * says that the transfer worked, whatever the HTTP status was.
 */
#include "common/core/CCorvCURL.h"
#include "common/core/CConnectionShare.h"
#include "common/core/CEncryption.h"
#include "common/core/CResponseData.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestCerts.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testutil::RawHttpServer;

// The key and the IV are fixed so that a test can give the same pair to Perform and to its own
// CEncryption and compare the two ciphertexts.
const unsigned char KEY[32] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a,
                               0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                               0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f};
const unsigned char IV[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                              0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// Widens byte by byte without decoding, so it suits ASCII text such as the servers' URLs. A UTF-8
// sequence would become one wide character per byte; non-ASCII input is therefore written as wide
// literals in these tests.
std::wstring W(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The third argument, 10, is the request's time-out in seconds. It bounds a test whose server
// stays silent; tests that need another limit construct CCorvCURL themselves.
std::unique_ptr<CCorvCURL> NewClient(bool multipart = true, bool useProxy = false)
{
    return std::unique_ptr<CCorvCURL>(new CCorvCURL("", 5, 10, useProxy, "", "", multipart));
}

// One holder takes both the header lines and the body. The client gets only its address, so the
// answer must outlive the transfer. The return value is the libcurl code: a 302 or a 500 still
// gives 0, and the status has to be read from the answer.
int Send(CCorvCURL& client, CResponseData& answer, bool encrypt = false)
{
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    return encrypt ? client.Perform(true, KEY, IV) : client.Perform();
}

// Head keeps the blank line and Body starts right after it, so the two joined give the whole
// request. Both count on that blank line being there: for an empty request the search yields npos,
// npos + 4 wraps to 3, and Body throws std::out_of_range.
std::string Head(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 4); }
std::string Body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// Looks at the head alone, so header lines inside multipart parts don't count. The leading line
// break in the key ties the match to the start of a line: asking for "Cookie" doesn't match a
// longer name that ends in it. Both sides are lowered because header names ignore case.
bool HasHeader(const std::string& request, const std::string& name)
{
    std::string head = Head(request);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::string key = "\r\n" + name + ":";
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    return lower.find(key) != std::string::npos;
}

// Takes the text from the first "boundary=" up to the end of that line. With the marker at 100 and
// the line break at 112, the boundary starts at 109 and has 112 - 100 - 9 = 3 characters. It is
// empty when the request is no multipart form.
std::string Boundary(const std::string& request)
{
    const std::string marker = "boundary=";
    const size_t pos = request.find(marker);
    if (pos == std::string::npos)
        return std::string();
    return request.substr(pos + marker.size(), request.find("\r\n", pos) - pos - marker.size());
}

// Gives one whole part, from its opening delimiter to the line break after the value, so that
// parts can be joined in the expected order. The closing delimiter is left to the caller. A text
// part has no Content-Type line, and the exact comparisons hold the client to that.
std::string TextPart(const std::string& boundary, const std::string& name, const std::string& value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// Read callback over an in-memory source.
struct Source {
    std::string data;
    // Only ever moves forward: ReadSource doesn't rewind it, so one Source serves one upload.
    size_t offset = 0;
};

// Follows libcurl's read callback contract: the return value is the number of bytes placed in the
// buffer, and 0 ends the data. With 10 bytes of data, offset 8 and room for 4, it copies 2, and
// the next call returns 0.
size_t ReadSource(char* buffer, size_t size, size_t count, void* user)
{
    Source* source = static_cast<Source*>(user);
    const size_t n = std::min(size * count, source->data.size() - source->offset);
    std::memcpy(buffer, source->data.data() + source->offset, n);
    source->offset += n;
    return n;
}

// ---- URL rewriting -------------------------------------------------------------------

TEST(CurlUrl, RewritingTable)
{
    // Each row goes through SetURL once. The sent form always names the port, while the stored
    // form stays as the caller wrote it or as the redirect resolved it.
    struct Case {
        const wchar_t* url;
        // A port given here wins over the one in the URL, but only in the sent form: the row with
        // 8080 in the URL and 9090 here sends 9090 and still stores 8080. When empty, the URL's
        // own port counts, then 80 or 443 by scheme.
        const wchar_t* port;
        // A full URL replaces everything, a path with a leading slash keeps scheme, host and port,
        // and a bare name replaces the last path segment: /dir/file.php with next.php gives
        // /dir/next.php.
        const wchar_t* redirect;
        // Percent escapes are decoded first and then encoded anew, so a%2Fb goes out as a/b.
        // Doubled slashes in the path shrink to one. In the query, = and & stay as they are while
        // a further / or ? is encoded, so "x y+z/?q" becomes x%20y%2Bz%2F%3Fq.
        const char* sent;
        // Null skips the check of GetURL for rows that are only about the sent form.
        const wchar_t* stored;
        bool secure;
    } cases[] = {
        {L"http://h.example/a/b", L"", L"", "http://h.example:80/a/b", L"http://h.example/a/b", false},
        {L"https://h.example/x", L"", L"", "https://h.example:443/x", L"https://h.example/x", true},
        {L"http://h.example:8080/x", L"9090", L"", "http://h.example:9090/x", L"http://h.example:8080/x", false},
        {L"http://h.example", L"", L"", "http://h.example:80/", L"http://h.example", false},
        {L"https://h.example:8443", L"", L"", "https://h.example:8443/", L"https://h.example:8443", true},
        {L"http://h.example//a//b/", L"", L"", "http://h.example:80/a/b/", nullptr, false},
        {L"http://h.example/a%2Fb", L"", L"", "http://h.example:80/a/b", nullptr, false},
        {L"http://h.example/a b/c+d~e", L"", L"", "http://h.example:80/a%20b/c%2Bd~e", nullptr, false},
        {L"http://h.example/p?a=1&b=x y+z/?q", L"", L"", "http://h.example:80/p?a=1&b=x%20y%2Bz%2F%3Fq", nullptr,
         false},
        {L"http://h.example/p?k=a%3Db%26c", L"", L"", "http://h.example:80/p?k=a=b&c", nullptr, false},
        {L"http://h.example/dir/f:1.txt", L"", L"", "http://h.example:80/dir/f%3A1.txt", nullptr, false},
        {L"h.example/x", L"", L"", "http://h.example:80/x", nullptr, false},
        {L"http://h.example/caf\u00e9", L"", L"", "http://h.example:80/caf%C3%A9", nullptr, false},
        // Redirects.
        {L"http://h.example:81/old/file.php", L"", L"/new/path?x=1", "http://h.example:81/new/path?x=1",
         L"http://h.example:81/new/path?x=1", false},
        {L"http://h.example/old", L"", L"https://o.example/z", "https://o.example:443/z", L"https://o.example/z", true},
        {L"http://h.example/dir/file.php", L"", L"next.php", "http://h.example:80/dir/next.php",
         L"http://h.example/dir/next.php", false},
        {L"http://h.example", L"", L"next.php", "http://h.example:80/next.php", L"http://h.example/next.php", false},
        {L"http://h.example/a", L"8081", L"/b", "http://h.example:8081/b", L"http://h.example/b", false},
    };
    for (const Case& c : cases) {
        // A new client per row, because SetURL can leave the earlier URL in place, as the next
        // test shows, and a row could then pass on its predecessor's state.
        CCorvCURL client("", 5, 10, false, "", "", true);
        client.SetURL(c.url, c.port, c.redirect);
        EXPECT_EQ(c.sent, client.GetRequestURL()) << c.url << " " << c.redirect;
        if (c.stored) {
            EXPECT_EQ(c.stored, client.GetURL()) << c.url;
        }
        EXPECT_EQ(c.secure, client.IsSecure()) << c.url;
    }
}

TEST(CurlUrl, RelativeRedirectWithoutSchemeChangesNothing)
{
    CCorvCURL client("", 5, 10, false, "", "", true);
    client.SetURL(L"https://h.example/a");
    // A bare name can only be resolved against a base with a scheme. This base has none, so the
    // call is ignored as a whole and the URL, the request URL and the secure flag keep their
    // earlier values. Without a redirect, the same kind of URL is taken as http, as the table
    // shows.
    client.SetURL(L"no-scheme/here", L"", L"next");
    EXPECT_EQ(L"https://h.example/a", client.GetURL());
    EXPECT_EQ("https://h.example:443/a", client.GetRequestURL());
    EXPECT_TRUE(client.IsSecure());
}

TEST(CurlUrl, RequestLineOnTheWire)
{
    RawHttpServer server;
    auto client = NewClient();
    // The port travels apart from the URL here, so the Host header below shows that the separate
    // port reaches the connection as well as the request line.
    client->SetURL(L"http://127.0.0.1/x y//z/?q=a b&r=%3D", std::to_wstring(server.Port()));
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer));
    const std::string request = server.LastRequest();
    // Position 0 ties the text to the very start of the request. The escaped %3D is decoded and =
    // isn't encoded again, which gives "r==": the first = separates name and value, the second is
    // the value.
    EXPECT_EQ(
        0u,
        request.find("GET /x%20y/z/?q=a%20b&r== HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"))
        << request;
}

// ---- Header set, cookies, trace ------------------------------------------------------

TEST(CurlRequest, StandardGetExactBytes)
{
    RawHttpServer server;
    auto client = NewClient();
    client->SetCharset("UTF-8");
    client->SetURL(W(server.Url("/files/a.txt")));
    client->SetUserAgent("Agent/1.0");
    client->SetCookie("c=1", "");
    // The buffer size and the no-proxy list below steer the transfer and must leave no mark in the
    // request; the exact comparison would show one.
    client->SetTransferBufferSize(1);
    client->SetNoProxyDomain(std::set<std::string>{"a.example", "b.example"});
    client->SetHeader(L"Accept", L"image/gif, */*");
    client->SetHeader(L"Cache-Control", L"no-cache");
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer));
    EXPECT_EQ("GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                  "\r\nUser-Agent: Agent/1.0\r\nCookie: c=1\r\nAccept: image/gif, */*\r\n"
                  "Cache-Control: no-cache\r\n\r\n",
              server.LastRequest());
    // The two loopback names come first and the caller's names are added after them, in the sorted
    // order of the set.
    EXPECT_EQ("127.0.0.1,localhost,a.example,b.example", client->GetNoProxyDomain());
    EXPECT_EQ(200, answer.GetStatusCode());
    EXPECT_EQ(L"OK", answer.GetResponseData());
    EXPECT_GE(client->GetResponseTime(), 1);
}

TEST(CurlRequest, CookieChoice)
{
    // The session cookie wins when both are given, and the plain one is used only without it. The
    // expected line runs to its line break, so the first row also shows that the two values aren't
    // joined in one header. A null line stands for no Cookie header at all.
    struct Case {
        const char* cookie;
        const char* session;
        const char* line;
    } cases[] = {
        {"a=1", "JSESSIONID=2", "Cookie: JSESSIONID=2\r\n"},
        {"a=1", "", "Cookie: a=1\r\n"},
        {"", "JSESSIONID=2", "Cookie: JSESSIONID=2\r\n"},
        {"", "", nullptr},
    };
    RawHttpServer server;
    for (const Case& c : cases) {
        auto client = NewClient();
        client->SetURL(W(server.Url("/")));
        client->SetCookie(c.cookie, c.session);
        CResponseData answer;
        ASSERT_EQ(0, Send(*client, answer));
        const std::string request = server.LastRequest();
        if (c.line)
            EXPECT_NE(std::string::npos, request.find(c.line)) << request;
        else
            EXPECT_FALSE(HasHeader(request, "Cookie")) << request;
        // The trace never holds the cookie's value.
        const std::wstring trace = client->GetRequestMessage();
        EXPECT_EQ(std::wstring::npos, trace.find(L"JSESSIONID=2"));
        EXPECT_EQ(std::wstring::npos, trace.find(L"a=1"));
    }
}

TEST(CurlRequest, TraceMasksSecretsAndListsFields)
{
    RawHttpServer server;
    auto client = NewClient();
    client->SetURL(W(server.Url("/t")));
    client->SetCookie("", "sid=s3cr3t");
    client->SetHeader(L"Authorization", L"Bearer tok123");
    client->SetHeader(L"X-Plain", L"visible");
    client->SetPostData(L"_action", L"getServerInfo");
    client->SetPostData(L"_password", L"hunter2");
    // The secret sits inside a JSON value under a field name that isn't secret itself, so masking
    // by field name alone would let it into the trace.
    client->SetPostData(L"_param", L"{\"name\":\"n\",\"token\":\"xyzzy\"}");
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer));
    const std::string request = server.LastRequest();
    // These two checks on the wire come first because the masking below would otherwise prove
    // little: a secret that was never sent is absent from the trace as well.
    ASSERT_NE(std::string::npos, request.find("hunter2"));  // the wire is unchanged
    ASSERT_NE(std::string::npos, request.find("Bearer tok123"));

    const std::wstring trace = client->GetRequestMessage();
    // Secrets hold letters outside hex: the form boundary is random hex and may hold any hex text.
    for (const wchar_t* secret : {L"s3cr3t", L"tok123", L"hunter2", L"xyzzy"})
        EXPECT_EQ(std::wstring::npos, trace.find(secret)) << secret;
    EXPECT_NE(std::wstring::npos, trace.find(L"POST /t HTTP/1.1\r\n"));
    EXPECT_NE(std::wstring::npos, trace.find(L"X-Plain: visible\r\n"));
    // In the trace a form field takes two lines, its name and then its value. A masked field keeps
    // its name and shows **** in place of the value, so a reader can still see that it was sent.
    EXPECT_NE(std::wstring::npos, trace.find(L"\r\n_action\r\ngetServerInfo\r\n_password\r\n****\r\n_param\r\n"));

    // Trace off: the same request goes out and nothing is traced; Clear() turns it on again.
    client->Clear();
    // Has to follow Clear, which switches the trace on again; the other way round this request
    // would be traced.
    client->SetRequestTrace(false);
    client->SetURL(W(server.Url("/t")));
    client->SetHeader(L"X-Plain", L"visible");
    client->SetPostData(L"_action", L"getServerInfo");
    CResponseData quiet;
    ASSERT_EQ(0, Send(*client, quiet));
    EXPECT_NE(std::string::npos, server.LastRequest().find("X-Plain: visible\r\n"));
    // With the trace off, only the empty frame of two line breaks is left, so callers can't take
    // an empty string as the sign for it.
    EXPECT_EQ(L"\r\n\r\n", client->GetRequestMessage());
    client->Clear();
    client->SetURL(W(server.Url("/t")));
    client->SetPostData(L"_action", L"getServerInfo");
    CResponseData traced;
    ASSERT_EQ(0, Send(*client, traced));
    EXPECT_NE(std::wstring::npos, client->GetRequestMessage().find(L"POST /t HTTP/1.1\r\n"));
    EXPECT_NE(std::wstring::npos, client->GetRequestMessage().find(L"\r\n_action\r\ngetServerInfo\r\n"));
}

// ---- Multipart forms -----------------------------------------------------------------

TEST(CurlMultipart, PartsInOrderWithFileLastAndNoExpect)
{
    RawHttpServer server;
    auto client = NewClient();
    client->SetURL(W(server.Url("/upload")));
    Source source;
    source.data.assign(2 * 1024 * 1024, 'x');  // large enough for libcurl to ask for 100-continue
    source.data[0] = 'A';
    client->SetPostData(L"_action", L"attachFile");
    client->SetPostData(L"_dup", L"first");
    client->SetPostData(L"_name", std::string("caf\xc3\xa9"));
    // The map hands its entries over in key order, so _b goes out before _z although _z is written
    // first.
    client->SetPostData(std::map<std::wstring, std::wstring>{{L"_z", L"26"}, {L"_b", L"2"}});
    client->SetPostData(L"_dup", L"second");  // one entry, moved to the end
    client->SetUploadDataPtr(&source, ReadSource);
    // The quotes in the file name must not end the quoted filename attribute early; they are
    // expected as %22 in the part's header. The size is passed apart from the data, since the
    // client only sees a pointer and a callback.
    client->SetFile(L"slice \"1\".bin", &source, static_cast<int64_t>(source.data.size()));
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer));

    const std::string request = server.LastRequest();
    EXPECT_EQ(0u, request.find("POST /upload HTTP/1.1\r\n"));
    // With "Expect: 100-continue" a client holds the body back until the server answers or a wait
    // runs out, so the header must stay away even for a body this large.
    EXPECT_FALSE(HasHeader(request, "Expect")) << Head(request);
    const std::string b = Boundary(request);
    ASSERT_FALSE(b.empty());
    const std::string expected = TextPart(b, "_action", "attachFile") + TextPart(b, "_name", "caf\xc3\xa9") +
                                 TextPart(b, "_b", "2") + TextPart(b, "_z", "26") + TextPart(b, "_dup", "second") +
                                 "--" + b +
                                 "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"slice %221%22.bin\""
                                 "\r\nContent-Type: application/octet-stream\r\n\r\n" +
                                 source.data + "\r\n--" + b + "--\r\n";
    // Compared as a plain truth value so that a failure prints the head and the first 600 bytes
    // instead of two bodies of 2 MiB each.
    EXPECT_TRUE(Body(request) == expected) << Head(request) << Body(request).substr(0, 600);
}

TEST(CurlMultipart, EmptyFilePartGoesAsEmptyField)
{
    RawHttpServer server;
    auto client = NewClient();
    client->SetURL(W(server.Url("/")));
    // A file of size 0 has no data source, so no read callback is needed. It is sent as a text
    // field whose name is the file's name and whose value is empty, and there is no _file part.
    client->SetFile(L"empty.txt", nullptr, 0);
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer));
    const std::string request = server.LastRequest();
    const std::string b = Boundary(request);
    EXPECT_EQ(TextPart(b, "empty.txt", "") + "--" + b + "--\r\n", Body(request));
    EXPECT_EQ(std::string::npos, request.find("_file"));
}

// The method follows from what was set: no form entries gives GET, and a client told not to
// download gives HEAD.
TEST(CurlMultipart, NoEntriesIsGetAndNoBodyIsHead)
{
    RawHttpServer server;
    auto client = NewClient();
    client->SetURL(W(server.Url("/g")));
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer));
    EXPECT_EQ(0u, server.LastRequest().find("GET /g HTTP/1.1\r\n"));
    EXPECT_FALSE(HasHeader(server.LastRequest(), "Content-Length"));

    auto head = NewClient();
    head->SetURL(W(server.Url("/h")));
    // Send still attaches a body callback after this call, and the request must stay HEAD all the
    // same.
    head->SetNotDownloadDataPtr();
    CResponseData headAnswer;
    ASSERT_EQ(0, Send(*head, headAnswer));
    EXPECT_EQ(0u, server.LastRequest().find("HEAD /h HTTP/1.1\r\n"));
}

TEST(CurlMultipart, EncryptedFieldValuesNeverGoOutPlain)
{
    RawHttpServer server;
    auto client = NewClient();
    client->SetURL(W(server.Url("/enc")));
    client->SetPostData(L"_action", L"getFileInfo");
    // The text is turned into UTF-8 before it is encrypted, so the expected ciphertext below is
    // made from the UTF-8 bytes of the same path.
    client->SetPostData(L"_path", L"/home/u/\u00e9t\u00e9.txt");
    Source source;
    source.data = "RAWBYTES";
    client->SetUploadDataPtr(&source, ReadSource);
    client->SetFile(L"f.bin", &source, 8);
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer, true));

    const std::string request = server.LastRequest();
    const CEncryption crypt(KEY, IV);
    // The expected values come from a separate CEncryption with the same key and IV. They can
    // match only because each field is encrypted on its own from that same IV; chaining from one
    // field to the next would change _path.
    const std::string action = crypt.AESStringEncrypt(std::string("getFileInfo"), CEncryption::PKCS7_PADDING);
    const std::string path =
        crypt.AESStringEncrypt(std::string("/home/u/\xc3\xa9t\xc3\xa9.txt"), CEncryption::PKCS7_PADDING);
    const std::string b = Boundary(request);
    // Only the start of the body is compared, because the file part follows the two fields.
    EXPECT_EQ(0u, Body(request).find(TextPart(b, "_action", action) + TextPart(b, "_path", path)));
    EXPECT_EQ(std::string::npos, request.find("getFileInfo"));
    EXPECT_NE(std::string::npos, request.find("\r\n\r\nRAWBYTES\r\n"));  // file parts stay plain
    EXPECT_EQ("getFileInfo", crypt.AESStringDecrypt(action, CEncryption::PKCS7_PADDING));

    const std::wstring trace = client->GetRequestMessage();
    EXPECT_EQ(std::wstring::npos, trace.find(L"getFileInfo"));
    // The trace shows the field as it was sent, in its encrypted form, so turning encryption on
    // doesn't put the plain value into a log by another way.
    EXPECT_NE(std::wstring::npos, trace.find(L"_action\r\n" + W(action) + L"\r\n"));

    // A null key or IV means no encryption.
    auto plain = NewClient();
    plain->SetURL(W(server.Url("/plain")));
    plain->SetPostData(L"_action", L"getFileInfo");
    CResponseData plainAnswer;
    plain->SetResponseHeaderPtr(&plainAnswer);
    plain->SetDownloadDataPtr(&plainAnswer, WriteResponseData);
    // The flag asks for encryption but the IV is null, and the fields go out readable with result
    // 0. A caller that needs encryption must make sure of both pointers, because no error tells it
    // that one was null.
    ASSERT_EQ(0, plain->Perform(true, KEY, nullptr));
    EXPECT_NE(std::string::npos, server.LastRequest().find("\r\n\r\ngetFileInfo\r\n"));
}

// Passes reads on until at least half of the data is gone, then returns libcurl's abort value
// instead of a count. With 1048576 bytes, the first call at offset 524288 or later aborts. An
// empty source aborts at once, since 0 >= 0.
size_t AbortAfterHalf(char* buffer, size_t size, size_t count, void* user)
{
    Source* source = static_cast<Source*>(user);
    if (source->offset >= source->data.size() / 2)
        return CURL_READFUNC_ABORT;
    return ReadSource(buffer, size, count, user);
}

TEST(CurlSpeedCheck, StreamedPartWithoutFileNameAndAbort)
{
    RawHttpServer server;
    auto client = NewClient();
    client->SetURL(W(server.Url("/speed")));
    client->SetPostData(L"_action", L"speedCheck");
    Source source;
    source.data = std::string(4000, 's');
    // The path is handed over, yet the part must carry no filename attribute, which is where it
    // differs from the _file part of a normal upload. The size, 4000, equals the length of the
    // source.
    client->SpeedCheckUploadSetting(&source, ReadSource, 4000, L"this\\is\\virtual\\file\\path");
    CResponseData answer;
    client->SetResponseHeaderPtr(&answer);
    client->SpeedCheckDownloadSetting(&answer, WriteResponseData);
    ASSERT_EQ(0, client->SpeedCheckPerform());
    const std::string request = server.LastRequest();
    const std::string b = Boundary(request);
    EXPECT_EQ(TextPart(b, "_action", "speedCheck") + "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"_file\"\r\nContent-Type: application/octet-stream"
                  "\r\n\r\n" +
                  source.data + "\r\n--" + b + "--\r\n",
              Body(request));
    EXPECT_FALSE(HasHeader(request, "Expect"));

    // The read callback ends the probe by aborting.
    auto probe = NewClient();
    probe->SetURL(W(server.Url("/speed")));
    Source big;
    big.data = std::string(1 << 20, 'b');
    probe->SpeedCheckUploadSetting(&big, AbortAfterHalf, static_cast<int64_t>(big.data.size()), L"v");
    CResponseData probeAnswer;
    probe->SetResponseHeaderPtr(&probeAnswer);
    probe->SpeedCheckDownloadSetting(&probeAnswer, WriteResponseData);
    // An upload ended by its read callback is reported with this code, so code that measures speed
    // has to take it as the expected end and not as a network failure.
    EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, probe->SpeedCheckPerform());
}

// ---- URL-encoded forms and PUT -------------------------------------------------------

TEST(CurlUrlEncoded, BodyUsesValuesAsEncodedWhenAdded)
{
    RawHttpServer server;
    auto client = NewClient(false);
    client->SetURL(W(server.Url("/form")));
    client->SetPostData(L"_action", L"transferStatus");
    // A space becomes %20 and not +, while = and the UTF-8 bytes of the accented letter stay as
    // they are. The & has to be encoded, or the server would see a second field named z.
    client->SetPostData(L"a", L"x y&z=1+@#$%^\u00e9");
    // An entry without a name is written as its value alone, with no = in front.
    client->SetPostData(L"", L"bare value");
    client->SetMultiForm(true);
    client->SetPostData(L"raw", L"p q");  // added while multipart: stored unencoded
    // The mode counts at two moments: when a value is added it decides whether the value is
    // encoded, and when the request is sent it decides the body's format. That is why "p q"
    // appears raw in a URL-encoded body. Set the mode before adding fields.
    client->SetMultiForm(false);
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer));
    const std::string request = server.LastRequest();
    const std::string body = "_action=transferStatus&a=x%20y%26z=1%2B%40%23%24%25%5E\xc3\xa9&bare%20value&raw=p q";
    EXPECT_EQ(body, Body(request));
    EXPECT_NE(std::string::npos, request.find("Content-Type: application/x-www-form-urlencoded\r\n"));
    // The length counts bytes: the accented letter adds two. The expected string holds those
    // bytes, so its size() is the right number.
    EXPECT_NE(std::string::npos, request.find("Content-Length: " + std::to_string(body.size()) + "\r\n"));
    EXPECT_FALSE(HasHeader(request, "Expect"));
    EXPECT_EQ(0u, request.find("POST /form HTTP/1.1\r\n"));
}

TEST(CurlPut, BodyFromReadCallbackWithLength)
{
    RawHttpServer server;
    auto client = NewClient();
    client->IsPut(true);
    EXPECT_TRUE(client->IsPut());
    client->SetURL(W(server.Url("/bucket/part?sig=a%2Bb")));
    // A PUT sends the bytes of the read callback and nothing else, so form fields set on the
    // client are left out without an error.
    client->SetPostData(L"_ignored", L"field");
    Source source;
    source.data = std::string(1500000, 'p');  // above libcurl's 100-continue threshold
    client->SetUploadDataPtr(&source, ReadSource);
    // The name has no place in a PUT and may be empty, but the size matters: it becomes the
    // Content-Length and must equal what the callback delivers.
    client->SetFile(L"", &source, 1500000);
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer));
    const std::string request = server.LastRequest();
    // The %2B is decoded to + and encoded back to %2B, so this signature reaches the server
    // unchanged. A bare + in its place would be read as a space by many servers.
    EXPECT_EQ(0u, request.find("PUT /bucket/part?sig=a%2Bb HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, request.find("Content-Length: 1500000\r\n"));
    EXPECT_FALSE(HasHeader(request, "Expect"));
    EXPECT_TRUE(source.data == Body(request));
    EXPECT_EQ(std::string::npos, request.find("_ignored"));
}

TEST(CurlRequest, ClearResetsTheRequestButKeepsTheSession)
{
    RawHttpServer server;
    auto client = NewClient(false);
    client->IsPut(true);
    client->SetURL(W(server.Url("/one")));
    client->SetHeader(L"X-One", L"1");
    client->SetPostData(L"a", L"b");
    client->SetNoProxyDomain(std::string("x.example"));
    client->SetUserAgent("UA");
    client->Clear();
    // The client was built with multipart off, and Clear still leaves it on. Clear sets this mode
    // to a fixed value instead of the constructor's, so a URL-encoded client must set it again
    // after each Clear.
    EXPECT_TRUE(client->IsMultiForm());
    EXPECT_FALSE(client->IsPut());
    EXPECT_EQ(L"", client->GetURL());
    EXPECT_EQ(0, client->GetPost().Size());
    EXPECT_EQ("127.0.0.1,localhost", client->GetNoProxyDomain());
    client->SetURL(W(server.Url("/two")));
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer));
    // The exact bytes show that the user agent, the X-One header, the field and the PUT mode are
    // gone; Accept is back to its default.
    EXPECT_EQ("GET /two HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\nAccept: */*\r\n\r\n",
              server.LastRequest());
}

TEST(CurlRequest, TransportFailureIsReportedByCode)
{
    int port;
    {
        RawHttpServer closed;  // a port that was just free
        // The port is read while the server still runs. The block then ends the server, so the
        // connection below is refused at once instead of running into the time-out.
        port = closed.Port();
    }
    auto client = NewClient();
    client->SetURL(L"http://127.0.0.1:" + std::to_wstring(port) + L"/");
    CResponseData answer;
    const int rc = Send(*client, answer);
    EXPECT_EQ(CURLE_COULDNT_CONNECT, rc);
    EXPECT_FALSE(CCorvCURL::GetErrorMessage(rc).empty());
    // No status line ever arrived, and a holder in that state must not pass for a good answer.
    EXPECT_FALSE(answer.IsResponseOK());
}

// ---- Query helpers -------------------------------------------------------------------

TEST(CurlQuery, FileSizeAndCustomValues)
{
    // The result is meant to be appended to the URL. A URL that ends in ? needs no separator;
    // otherwise the text starts with &, and that includes an empty URL.
    EXPECT_EQ(L"_StartOffset=0&_EndOffset=192", CCorvCURL::GetFileSizeQueryString(L"http://h/f?", 0, 192));
    EXPECT_EQ(L"&_StartOffset=10&_EndOffset=20", CCorvCURL::GetFileSizeQueryString(L"http://h/f?a=1", 10, 20));
    // Offsets are unsigned 64-bit values, and the largest one must be printed in full and not as
    // -1. The slice flag adds two more parameters at the end.
    EXPECT_EQ(L"&_StartOffset=18446744073709551615&_EndOffset=5&_IsSliceTransfer=true&_OrigStartOffset=3",
              CCorvCURL::GetFileSizeQueryString(L"", UINT64_MAX, 5, true, 3));
    const std::map<std::wstring, std::wstring> values{{L"b", L"2 2"}, {L"a", L"1"}};
    // Names come out in map order. The space in "2 2" is left alone: encoding is the work of
    // SetURL, and encoding here as well would be work done twice.
    EXPECT_EQ(L"a=1&b=2 2", CCorvCURL::GetCustomValueQueryString(L"http://h/?", values));
    EXPECT_EQ(L"&a=1&b=2 2", CCorvCURL::GetCustomValueQueryString(L"http://h/?x=1", values));
    EXPECT_EQ(L"", CCorvCURL::GetCustomValueQueryString(L"http://h/?", {}));
}

// ---- Answers -------------------------------------------------------------------------

TEST(CurlAnswer, InterimStatusAndHeaders)
{
    RawHttpServer server;
    // One transfer delivers two header blocks here: libcurl passes the lines of the interim answer
    // to the header callback before those of the final one.
    server.AddResponse("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\ncontent-length: 4\r\n"
                       "X-Odd:no-space\r\nX-Colon: a: b\r\nConnection: close\r\n\r\nbody");
    auto client = NewClient();
    client->SetURL(W(server.Url("/")));
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer));
    // The later status line replaces the 100. Keeping the first would leave every interim answer
    // looking like the result.
    EXPECT_EQ(201, answer.GetStatusCode());
    EXPECT_TRUE(answer.IsResponseOK());
    // Names are found without regard to case, and a value starts after the first colon with or
    // without a space. "X-Colon: a: b" therefore keeps its second colon and yields "a: b".
    EXPECT_EQ(L"4", answer.GetHeader(L"Content-Length"));
    EXPECT_EQ(L"no-space", answer.GetHeader(L"x-odd"));
    EXPECT_EQ(L"a: b", answer.GetHeader(L"X-Colon"));
    EXPECT_EQ(L"", answer.GetHeader(L"ETag"));
    EXPECT_EQ(0u, answer.GetResponseMessage().find(L"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n"));
    EXPECT_EQ(L"body", answer.GetResponseData());
}

// An answer past its holder's limit fails the request as too large and keeps nothing of
// its body: a body announced or chunked, or header lines without end; a holder for the
// status alone drops the body's bytes past the limit instead.
TEST(CurlAnswer, AnswersPastTheirLimitFailAsTooLarge)
{
    const size_t limit = CResponseData::BODY_LIMIT;
    // Builds 5000 short lines of 92 to 95 bytes, 473890 in all, so it is their sum that passes the
    // limit and no single line.
    const std::string headers = [] {
        std::string text;
        for (int i = 0; i < 5000; ++i)
            text += "X-Line-" + std::to_string(i) + ": " + std::string(80, 'h') + "\r\n";
        return text;
    }();
    // A chunked answer announces no length, so the limit can only be noticed while its bytes
    // arrive; 32 chunks of 65536 make 2 MiB. An answer with a Content-Length gives its size away
    // beforehand. Both must end with the same code and an empty holder.
    struct Case {
        const char* name;
        std::string raw;
        size_t holderLimit;  // 0: the default
        // Such a holder keeps the first bytes up to the limit and lets the transfer succeed. The
        // dropping has an end of its own: twice the limit still passes, 65 times the limit fails,
        // so an endless body can't hold the client for ever.
        bool statusOnly;
        int code;
        size_t kept;
    } cases[] = {
        {"body at the limit", RawHttpServer::Response(500, std::string(limit, 'b')), 0, false, 0, limit},
        {"body past the limit", RawHttpServer::Response(500, std::string(limit + 1, 'b')), 0, false,
         CURLE_FILESIZE_EXCEEDED, 0},
        {"chunked body past the limit",
         RawHttpServer::ChunkedResponse(200, std::vector<std::string>(32, std::string(65536, 'c'))), 0, false,
         CURLE_FILESIZE_EXCEEDED, 0},
        {"header lines past the limit", "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 2\r\n\r\nok", 0, false,
         CURLE_FILESIZE_EXCEEDED, 0},
        {"a list's larger limit", RawHttpServer::Response(200, std::string(2 * limit, 'l')),
         CResponseData::LIST_BODY_LIMIT, false, 0, 2 * limit},
        // Status only: the bytes past the limit are dropped; header lines keep their limit.
        {"status only, body past the limit", RawHttpServer::Response(200, std::string(2 * limit, 's')), 0, true, 0,
         limit},
        {"status only, chunked body past the limit",
         RawHttpServer::ChunkedResponse(500, std::vector<std::string>(32, std::string(65536, 'c'))), 0, true, 0, limit},
        {"status only, a body without end",
         RawHttpServer::ChunkedResponse(200, std::vector<std::string>(65, std::string(limit, 'e'))), 0, true,
         CURLE_FILESIZE_EXCEEDED, 0},
        {"status only, header lines past the limit", "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 2\r\n\r\nok", 0,
         true, CURLE_FILESIZE_EXCEEDED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server;
        server.AddResponse(c.raw);
        auto client = NewClient();
        client->SetURL(W(server.Url("/")));
        CResponseData answer;
        if (c.holderLimit)
            answer.SetBodyLimit(c.holderLimit);
        // The holder's settings have to be in place before Send, because the callbacks consult the
        // holder while data arrives.
        answer.SetStatusOnly(c.statusOnly);
        EXPECT_EQ(c.code, Send(*client, answer));
        EXPECT_EQ(c.kept, answer.GetRawResponseData().size());
        EXPECT_EQ(c.code != 0, answer.IsTooLarge());
        if (c.code == 0) {
            // A transfer that worked isn't yet a good answer: the rows with status 500 return 0
            // from Send and must still report that the response isn't OK.
            EXPECT_EQ(c.raw.find("HTTP/1.1 200") == 0, answer.IsResponseOK());
        }
    }
    EXPECT_EQ(L"The answer is too large", CCorvCURL::GetErrorMessage(CURLE_FILESIZE_EXCEEDED));
}

TEST(CurlAnswer, StatusLineWithoutNumberIsNotOk)
{
    CResponseData answer;
    const char* lines[] = {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 abc\r\n"};
    // Calls the header callback as libcurl does, one complete line per call with its length given.
    // The cast is needed because a callback of this kind takes a non-const buffer.
    for (const char* line : lines)
        WriteHeader(const_cast<char*>(line), 1, std::strlen(line), &answer);
    // The second status line has no number, so it wipes out the 200 of the first instead of
    // leaving it in force.
    EXPECT_FALSE(answer.IsResponseOK());
    EXPECT_EQ(0, answer.GetStatusCode());
    // A header that merely mentions the protocol is a header, not a status line.
    CResponseData other;
    const char* more[] = {"HTTP/1.1 204 No Content\r\n", "Via: 1.1 HTTP/1.1 proxy\r\n"};
    for (const char* line : more)
        WriteHeader(const_cast<char*>(line), 1, std::strlen(line), &other);
    EXPECT_EQ(204, other.GetStatusCode());
}

TEST(CurlAnswer, FullDownloadWithLengthAndChunked)
{
    RawHttpServer server;
    // The explicit length of 4 keeps the zero byte and what follows it; without it the string
    // would end after "a". The 0xff checks that the bytes aren't treated as text.
    std::string binary("a\0b\xff", 4);
    server.AddResponse(RawHttpServer::Response(200, binary));
    server.AddResponse(RawHttpServer::ChunkedResponse(200, {"12345", std::string(70000, 'c'), "z"}));
    server.AddResponse("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nno length given");
    // In the order of the queued answers: 4 bytes, then 5 + 70000 + 1 = 70006 over three chunks,
    // then the 15 characters whose end is marked only by the closed connection.
    const size_t sizes[] = {4, 70006, 15};
    for (size_t size : sizes) {
        auto client = NewClient();
        client->SetURL(W(server.Url("/bin")));
        CResponseData answer;
        client->SetResponseHeaderPtr(&answer);
        client->SetDownloadDataPtr(&answer, WriteFullDownloaded);
        ASSERT_EQ(0, client->Perform());
        EXPECT_EQ(size, answer.GetLength());
        EXPECT_EQ(size, answer.GetWriteSize());
        // This callback stores into the raw buffer behind GetData, so the text accessor of the
        // same holder stays empty.
        EXPECT_EQ(L"", answer.GetResponseData());
        if (size == 4) {
            EXPECT_EQ(0, std::memcmp(answer.GetData().get(), binary.data(), 4));
        }
        if (size == 70006) {
            EXPECT_EQ(0, std::memcmp(answer.GetData().get() + 70005, "z", 1));
        }
    }
}

TEST(CurlAnswer, FullDownloadDropsBytesPastTheLength)
{
    CResponseData answer;
    answer.SetHeader(L"Content-Length", L"4");
    char data[] = "abcdef";
    // Three of the announced four bytes fit. The next piece of three would reach 6, so it is
    // dropped whole, even though its first byte would fit. It still reports 3, because libcurl
    // ends a transfer when a write callback returns another count. The last call then adds the
    // single byte "d" and fills the buffer exactly.
    EXPECT_EQ(3u, WriteFullDownloaded(data, 1, 3, &answer));
    EXPECT_EQ(3u, WriteFullDownloaded(data + 3, 1, 3, &answer));  // would pass 4: dropped, still taken
    EXPECT_EQ(1u, WriteFullDownloaded(data + 3, 1, 1, &answer));
    EXPECT_EQ(4u, answer.GetLength());
    EXPECT_EQ(4u, answer.GetWriteSize());
    EXPECT_EQ(0, std::memcmp(answer.GetData().get(), "abcd", 4));
}

TEST(CurlAnswer, FullDownloadRefusesAnImpossibleLength)
{
    RawHttpServer server;
    server.AddResponse("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\nConnection: close\r\n\r\nabc");
    auto client = NewClient();
    client->SetURL(W(server.Url("/")));
    CResponseData answer;
    client->SetResponseHeaderPtr(&answer);
    client->SetDownloadDataPtr(&answer, WriteFullDownloaded);
    // The announced length is close to 100 terabytes. The callback gives up before storing
    // anything, which libcurl reports as a write error, and the holder has no buffer. A caller
    // must therefore check IsNULL before using the data.
    EXPECT_EQ(CURLE_WRITE_ERROR, client->Perform());
    EXPECT_TRUE(answer.IsNULL());
}

// ---- Redirects -----------------------------------------------------------------------

// Sends the form once and follows redirects by hand, as the callers do.
int SendFollowing(CCorvCURL& client, std::wstring url, std::vector<std::wstring>* targets = nullptr)
{
    // The bound of 50 lies well above the client's own limit of ten hops, so in a redirect loop it
    // is the client that must stop first. The -1 below is no libcurl code and can't be mistaken
    // for one.
    for (int guard = 0; guard < 50; ++guard) {
        // Clear runs before each hop, yet the client must remember across it that a redirect chain
        // is under way. The cookies are set again on each round without looking at the host, so
        // leaving them out for a new host is the client's task.
        client.Clear();
        client.SetURL(url);
        client.SetCookie("", "sid=1");
        client.SetHeader(L"Cache-Control", L"no-cache");
        client.SetPostData(L"_action", L"getFileInfo");
        client.SetPostData(L"_cookie", L"sid=1");
        CResponseData answer;
        const int rc = Send(client, answer);
        // A good answer or one without a target ends the loop just as a failure does. The caller
        // sees 0 in both of the first cases and has to look at the server's records to tell them
        // apart.
        if (rc != 0 || answer.IsResponseOK() || client.GetRedirectUrl().empty())
            return rc;
        url = client.GetRedirectUrl();
        if (targets)
            targets->push_back(url);
    }
    return -1;  // never stopped redirecting
}

TEST(CurlRedirect, NotFollowedByTheLibrary)
{
    RawHttpServer server;
    server.AddResponse(RawHttpServer::Response(302, "", {"Location: /next?x=1"}));
    auto client = NewClient();
    client->SetURL(W(server.Url("/first")));
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer));
    EXPECT_EQ(302, answer.GetStatusCode());
    // The Location held only a path; the client returns it as a full URL that can go straight into
    // SetURL.
    EXPECT_EQ(W(server.Url("/next?x=1")), client->GetRedirectUrl());
    EXPECT_EQ(1u, server.Requests().size());
}

TEST(CurlRedirect, SameHostKeepsEverything)
{
    RawHttpServer server;
    server.AddResponse(RawHttpServer::Response(307, "", {"Location: /second"}));
    auto client = NewClient();
    std::vector<std::wstring> targets;
    ASSERT_EQ(0, SendFollowing(*client, W(server.Url("/first")), &targets));
    ASSERT_EQ(2u, server.Requests().size());
    const std::string second = server.Requests()[1];
    // After a 307 the method stays POST, and the form is sent again because SendFollowing fills it
    // anew on each round.
    EXPECT_EQ(0u, second.find("POST /second HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, second.find("\r\nCookie: sid=1\r\n"));
    EXPECT_NE(std::string::npos, second.find("name=\"_cookie\""));
    EXPECT_NE(std::string::npos, second.find("name=\"_action\""));
    EXPECT_EQ(1, client->GetRedirectCount());
}

TEST(CurlRedirect, CookiesDroppedWhenTheHostChanges)
{
    // This server is created first because its port goes into the Location that the other one
    // sends.
    RawHttpServer target;
    RawHttpServer first;
    first.AddResponse(RawHttpServer::Response(
        302, "", {"Location: http://localhost:" + std::to_string(target.Port()) + "/elsewhere"}));
    auto client = NewClient();
    ASSERT_EQ(0, SendFollowing(*client, W(first.Url("/start"))));
    ASSERT_EQ(1u, first.Requests().size());
    EXPECT_NE(std::string::npos, first.LastRequest().find("Cookie: sid=1"));
    ASSERT_EQ(1u, target.Requests().size());
    const std::string moved = target.LastRequest();
    EXPECT_EQ(0u, moved.find("POST /elsewhere HTTP/1.1\r\n"));
    EXPECT_FALSE(HasHeader(moved, "Cookie")) << moved;
    EXPECT_EQ(std::string::npos, moved.find("_cookie"));
    EXPECT_NE(std::string::npos, moved.find("name=\"_action\""));
    EXPECT_NE(std::string::npos, moved.find("Cache-Control: no-cache"));
}

TEST(CurlRedirect, AtMostTenHopsThenTransportFailure)
{
    RawHttpServer server;
    server.SetDefaultResponse(RawHttpServer::Response(302, "", {"Location: /again"}));
    auto client = NewClient();
    std::vector<std::wstring> targets;
    // The eleventh answer asks for one hop too many. The client refuses it by itself, so no
    // twelfth request reaches the server.
    EXPECT_EQ(CURLE_TOO_MANY_REDIRECTS, SendFollowing(*client, W(server.Url("/loop")), &targets));
    EXPECT_EQ(11u, server.Requests().size());  // the request and ten hops

    // A fresh URL starts a new chain on the same session.
    server.SetDefaultResponse(RawHttpServer::Response(200, "done"));
    EXPECT_EQ(0, SendFollowing(*client, W(server.Url("/fresh"))));
}

TEST(CurlRedirect, OnlyHttpAndHttps)
{
    RawHttpServer server;
    server.AddResponse(RawHttpServer::Response(302, "", {"Location: ftp://127.0.0.1/etc/passwd"}));
    server.AddResponse(RawHttpServer::Response(302, "", {"Location: file:///etc/passwd"}));
    auto ftp = NewClient();
    EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, SendFollowing(*ftp, W(server.Url("/p"))));
    auto file = NewClient();
    const int rc = SendFollowing(*file, W(server.Url("/p")));
    // A file URL has no host, so it may already fail while being parsed and not only at the check
    // of the scheme. Either code will do; what counts is that nothing was fetched.
    EXPECT_TRUE(rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT) << rc;
    EXPECT_EQ(2u, server.Requests().size());
}

// ---- Proxies -------------------------------------------------------------------------

TEST(CurlProxy, TriesProxiesInOrderThroughTheProvider)
{
    int closedPort;
    {
        RawHttpServer closed;
        closedPort = closed.Port();
    }
    RawHttpServer proxy;
    std::vector<std::wstring> asked;
    auto client = NewClient(true, true);
    // The lambda holds references to the local variables around it, so they must live as long as
    // the client may call it. The first entry has no scheme, which the client has to accept as
    // well.
    client->SetProxyUrlListCallback([&](const std::wstring& url) {
        asked.push_back(url);
        return std::vector<std::wstring>{L"127.0.0.1:" + std::to_wstring(closedPort),
                                         L"http://127.0.0.1:" + std::to_wstring(proxy.Port())};
    });
    EXPECT_TRUE(client->HasProxyCallback());
    // Names under .test are reserved and don't resolve in public DNS, so the answer can only come
    // through the proxy.
    client->SetURL(L"http://files.example.test/a b");
    CResponseData answer;
    ASSERT_EQ(0, Send(*client, answer));
    // The provider is asked once per request and not once per proxy tried. It receives the URL as
    // stored, with the space unencoded and no port added.
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(L"http://files.example.test/a b", asked[0]);
    ASSERT_EQ(1u, proxy.Requests().size());
    // A proxy gets the full URL in the request line, unlike a direct request with its bare path.
    // The default port 80 is left out there and in Host.
    const std::string expected = "GET http://files.example.test/a%20b HTTP/1.1\r\nHost: files.example.test\r\n";
    EXPECT_EQ(0u, proxy.LastRequest().find(expected)) << proxy.LastRequest();
}

TEST(CurlProxy, EveryProxyFailedEndsWithOneDirectAttempt)
{
    // 127.0.0.1 is on the no-proxy list, so each attempt reaches the server directly: the
    // first two are dropped, the last (direct) one decides the result.
    RawHttpServer server;
    server.AddDrop();
    server.AddDrop();
    auto client = NewClient(true, true);
    client->SetProxyUrlListCallback([](const std::wstring&) {
        return std::vector<std::wstring>{L"http://127.0.0.1:1", L"http://127.0.0.1:2"};
    });
    client->SetURL(W(server.Url("/p")));
    CResponseData answer;
    EXPECT_EQ(0, Send(*client, answer));
    // Two proxies plus the final direct attempt make three requests. The same form can thus reach
    // a server more than once if connections break after it was sent.
    EXPECT_EQ(3u, server.Requests().size());

    // Without proxy use the provider is never asked.
    int calls = 0;
    auto direct = NewClient(true, false);
    direct->SetProxyUrlListCallback([&](const std::wstring&) {
        ++calls;
        return std::vector<std::wstring>{L"http://127.0.0.1:1"};
    });
    server.AddDrop();
    direct->SetURL(W(server.Url("/d")));
    CResponseData directAnswer;
    // One drop and one attempt: without proxies there is no list to go through, so the first
    // failure is final and the count rises from 3 to 4.
    EXPECT_EQ(CURLE_GOT_NOTHING, Send(*direct, directAnswer));
    EXPECT_EQ(0, calls);
    EXPECT_EQ(4u, server.Requests().size());
}

TEST(CurlProxy, NoProviderAndNoSystemProxyGoesDirect)
{
    RawHttpServer server;
    auto client = NewClient(true, true);
    EXPECT_FALSE(client->HasProxyCallback());
    // Without a provider the call gives an empty list and doesn't fail, so callers need no check
    // beforehand.
    EXPECT_TRUE(client->CallbackProxyUrlList(L"http://x/").empty());
    client->SetURL(W(server.Url("/d")));
    CResponseData answer;
    EXPECT_EQ(0, Send(*client, answer));
    EXPECT_EQ(1u, server.Requests().size());
}

// ---- TLS -----------------------------------------------------------------------------

class CurlTls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new testutil::TempDir();
        s_certs = new testutil::TestCerts(testutil::MakeTestCerts(s_dir->path() + "/certs"));
        // A certificate from the same CA for another name.
        const std::string d = s_certs->dir;
        testutil::WriteFile(d + "/other.ext", "subjectAltName=DNS:other.example\n");
        // The certificate is signed by the same CA as the good one and differs in the name it is
        // issued for. A refusal can then only come from the host name check. The command needs the
        // openssl tool and runs inside the certificate directory.
        ASSERT_EQ(0, testutil::Shell("cd '" + d +
                                     "' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                     "-keyout other.key -out other.csr -subj /CN=other.example >/dev/null 2>&1 && "
                                     "openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                                     "-out other.crt -days 2 -extfile other.ext >/dev/null 2>&1"));
    }
    static void TearDownTestSuite()
    {
        // The trust set is process-wide and names a file in the directory removed just below, so
        // it is reset before that file disappears.
        CCorvCURL::SetTrustedCertificates("");
        delete s_certs;
        delete s_dir;
    }
    // Makes a new client for each call, so each call opens its own connection and goes through a
    // handshake. The result is 0 only for status 200; -1 marks a transfer that worked with another
    // status, and other values are libcurl codes.
    static int Get(const std::string& url)
    {
        auto client = NewClient();
        client->SetURL(W(url));
        CResponseData answer;
        const int rc = Send(*client, answer);
        return rc == 0 && answer.GetStatusCode() != 200 ? -1 : rc;
    }
    static testutil::TempDir* s_dir;
    static testutil::TestCerts* s_certs;
};
testutil::TempDir* CurlTls::s_dir = nullptr;
testutil::TestCerts* CurlTls::s_certs = nullptr;

TEST_F(CurlTls, VerifiesPeerAgainstTheTrustSet)
{
    RawHttpServer server(s_certs->serverCert, s_certs->serverKey);
    CCorvCURL::SetTrustedCertificates("");
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, Get(server.Url("/")));
    CCorvCURL::SetTrustedCertificates(s_certs->caCert, false);
    EXPECT_EQ(0, Get(server.Url("/")));
    CCorvCURL::SetTrustedCertificates(s_certs->caCert, true);  // added to the system store
    EXPECT_EQ(0, Get(server.Url("/")));
    EXPECT_EQ(s_certs->caCert, CCorvCURL::GetTrustedCertificates());
    // Three connections but two requests: the refused handshake did reach the server, and no
    // request was sent over it.
    EXPECT_EQ(1u + 2u, server.ConnectionCount());
    EXPECT_EQ(2u, server.Requests().size());
}

TEST_F(CurlTls, VerifiesTheHostName)
{
    RawHttpServer server(s_certs->dir + "/other.crt", s_certs->dir + "/other.key");
    CCorvCURL::SetTrustedCertificates(s_certs->caCert, false);
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, Get(server.Url("/")));
    // The name is checked during the handshake, so nothing of the request, cookies included, goes
    // to a server with the wrong certificate.
    EXPECT_EQ(0u, server.Requests().size());
}

TEST_F(CurlTls, RedirectToHttpsSwitchesVerificationOn)
{
    RawHttpServer secure(s_certs->serverCert, s_certs->serverKey);
    RawHttpServer plain;
    plain.AddResponse(RawHttpServer::Response(302, "", {"Location: " + secure.Url("/s")}));
    CCorvCURL::SetTrustedCertificates("");
    auto client = NewClient();
    // The client starts with a plain URL and is used again for the https target. The settings for
    // verification must follow the new URL, or the second request would go out unverified. The
    // empty trust setting makes that visible as a refusal.
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, SendFollowing(*client, W(plain.Url("/p"))));
    EXPECT_TRUE(client->IsSecure());
    EXPECT_EQ(0u, secure.Requests().size());
}

// The trust set is loaded once and shared; a changed file on disk is loaded again without
// another SetTrustedCertificates call, and an unreadable file used alone fails the request.
TEST_F(CurlTls, TrustFileChangesOnDiskAreLoadedAgain)
{
    RawHttpServer server(s_certs->serverCert, s_certs->serverKey);
    const testutil::TestCerts other = testutil::MakeTestCerts(s_dir->path() + "/other-ca");
    const std::string trust = s_dir->path() + "/trust.pem";
    // The file starts with the certificate of an unrelated CA, so the server is refused until the
    // contents change.
    testutil::WriteFile(trust, testutil::ReadFile(other.caCert));
    CCorvCURL::SetTrustedCertificates(trust, false);
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, Get(server.Url("/")));
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, Get(server.Url("/")));  // the cached set, unchanged

    // Same path, new contents (a regenerated installation certificate).
    testutil::WriteFile(trust, testutil::ReadFile(s_certs->caCert));
    EXPECT_EQ(0, Get(server.Url("/")));
    EXPECT_EQ(0, Get(server.Url("/")));

    ASSERT_EQ(0, ::unlink(trust.c_str()));
    // With this file as the only source of trust, a missing file leaves nothing to verify against,
    // and the request fails with its own code. Beside the system store the same missing file is
    // tolerated, and the server is then refused because its CA isn't found there.
    EXPECT_EQ(CURLE_SSL_CACERT_BADFILE, Get(server.Url("/")));
    CCorvCURL::SetTrustedCertificates(trust, true);  // added to the system store: nothing added
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, Get(server.Url("/")));
    EXPECT_EQ(2u, server.Requests().size());
}

// Requests on several threads while the trust set changes under them: every request is
// verified against a whole set, old or new, and none fails for want of one.
TEST_F(CurlTls, ConcurrentRequestsWhileTheTrustSetChanges)
{
    RawHttpServer server(s_certs->serverCert, s_certs->serverKey);
    CCorvCURL::SetTrustedCertificates(s_certs->caCert, false);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    // Time-outs that a loaded machine under a sanitizer meets: each change of the trust
    // set with the system's certificates is slow there.
    auto get = [&server]() {
        CCorvCURL client("", 60, 120, false, "", "", true);
        client.SetURL(W(server.Url("/")));
        CResponseData answer;
        const int rc = Send(client, answer);
        return rc == 0 && answer.GetStatusCode() != 200 ? -1 : rc;
    };
    // Four threads with eight requests each give the 32 expected below. Each request has a client
    // of its own, so what the threads share is the trust set and not a client. Failures are only
    // counted here and checked after the threads have ended.
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 8; ++i) {
                if (get() != 0)
                    ++failures;
                ++done;
            }
        });
    std::thread changer([&] {
        bool withSystem = false;
        while (!stop) {
            // Both settings contain the CA of this server, so a request must succeed whichever it
            // meets. A failure can only mean that it saw a set that was half replaced or gone.
            withSystem = !withSystem;
            CCorvCURL::SetTrustedCertificates(s_certs->caCert, withSystem);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (std::thread& worker : workers)
        worker.join();
    // Stops the changer only after the workers are done, so that the set keeps changing during all
    // of their requests.
    stop = true;
    changer.join();
    EXPECT_EQ(32, done.load());
    EXPECT_EQ(0, failures.load());
}

// ---- Reuse after Clear -------------------------------------------------------------

TEST(CurlReuse, ClearRestoresTheTimeOutOfTheConstructor)
{
    // A listener that never answers: only the time-out ends the request.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname below tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // Nobody calls accept, yet the connection succeeds, because the system completes it from the
    // backlog. The client then waits for an answer, which puts the total time-out to the test and
    // not the connecting.
    ASSERT_EQ(0, ::listen(fd, 4));
    ASSERT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    CCorvCURL client("", 5, 1, false, "", "", true);
    client.SetTimeOut(60);  // a slice request's own limit
    client.Clear();
    client.SetURL(W(url));
    CResponseData answer;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, Send(client, answer));
    // Both limits would end with the same code, so the time tells them apart: 30 seconds lies
    // between the constructor's 1 and the 60 that Clear must have undone.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    ::close(fd);
}

// Largest piece that one write callback call received.
size_t LargestPiece(char*, size_t size, size_t count, void* user)
{
    // The user pointer is a plain size_t and no CResponseData, so this callback fits only a
    // transfer set up with such a counter. The bytes are discarded, but the full count is returned
    // so that the transfer goes on.
    size_t& largest = *static_cast<size_t*>(user);
    largest = std::max(largest, size * count);
    return size * count;
}

TEST(CurlReuse, TransferBufferSizeIsTheOneAskedFor)
{
    RawHttpServer server;
    server.SetDefaultResponse(RawHttpServer::Response(200, std::string(4 << 20, 'x')));
    struct Case {
        int64_t asked;
        // An upper bound, since the network may deliver smaller pieces. Asking for 1 gives up to
        // 1024, because libcurl doesn't go below that buffer size.
        size_t atMost;
    } cases[] = {{4096, 4096}, {1, 1024}, {CCorvCURL::DATA_TRANSFER_BUFFER_SIZE, 524288}};
    for (const Case& c : cases) {
        auto client = NewClient();
        client->SetURL(W(server.Url("/big")));
        client->SetTransferBufferSize(c.asked);
        size_t largest = 0;
        client->SetDownloadDataPtr(&largest, LargestPiece);
        ASSERT_EQ(0, client->Perform());
        EXPECT_LE(largest, c.atMost) << c.asked;
        EXPECT_GT(largest, 0u);
    }
}

}  // namespace

// Clients of one connection share take the connection the one before left: the server sees
// one connection for many clients, plain and over TLS. A server that closes each kept
// connection after its answer costs a new connection per request, never a failed one.
TEST(CurlShare, ClientsOfOneShareReuseItsConnection)
{
    struct Case {
        const char* name;
        bool https;
        bool closeKept;
        bool shared;
        // The count for kept connections is 1 over all twelve requests, since each client but the
        // first must find the connection of its predecessor.
        long long connections;  // for kRequests requests; -1: one a request
    } cases[] = {
        {"plain, shared", false, false, true, 1},        {"TLS, shared", true, false, true, 1},
        {"plain, alone", false, false, false, -1},       {"plain, kept ones closed", false, true, true, -1},
        {"TLS, kept ones closed", true, true, true, -1},
    };
    const int kRequests = 12;
    testutil::FixtureOptions options;
    options.https = true;
    testutil::FixtureServer fixture(options);
    CCorvCURL::SetTrustedCertificates(fixture.CaCertPath(), false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.SetScript(c.closeKept ? R"({"close_kept": true})" : "{}");
        // The fixture serves all rows and its counter runs on, so each row is judged by the
        // difference.
        const long long before = fixture.ConnectionCount();
        std::shared_ptr<CConnectionShare> share = c.shared ? CConnectionShare::Create() : nullptr;
        for (int i = 0; i < kRequests; ++i) {
            // The client is destroyed at the end of each round and takes its own connections with
            // it. Only the share, which lives outside the loop, can carry a connection to the next
            // client; with a null share each one opens its own.
            auto client = NewClient();
            client->SetConnectionShare(share);
            client->SetURL(W((c.https ? fixture.HttpsBaseUrl() : fixture.BaseUrl()) + "/upload"));
            client->SetPostData(L"_action", std::wstring(L"getServerInfo"));
            CResponseData answer;
            ASSERT_EQ(0, Send(*client, answer)) << i;
            ASSERT_EQ(200, answer.GetStatusCode()) << i;
        }
        // Lets go of the row's share once its clients are gone, so no idle connection of this row
        // stays for the next one.
        share.reset();
        EXPECT_EQ(c.connections < 0 ? kRequests : c.connections, fixture.ConnectionCount() - before);
    }
    // The trust set still names the fixture's CA file, and tests that run later in this process
    // would inherit it.
    CCorvCURL::SetTrustedCertificates("");
}
