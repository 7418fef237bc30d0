// The loopback fixture server, driven by libcurl the way a transfer client would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <curl/curl.h>
#include <zlib.h>

#include "tests/support/FixtureServer.h"
#include "tests/support/TestUtil.h"

using testutil::FixtureOptions;
using testutil::FixtureRequest;
using testutil::FixtureServer;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Outcome of one transfer. The code and the status are independent: an answer cut short can carry
// status 206 and still end with a libcurl error. The status stays 0 when no response arrived.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
};

// libcurl calls this once for each chunk, so the body is built by appending. The chunk has no
// terminating zero, and returning a different count would make libcurl abort the transfer.
size_t OnBody(char* p, size_t size, size_t n, void* user)
{
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
}

// Receives one header line at a time, including the status line and the blank line at the end,
// which normally have no colon and are passed over. "ETag: x\r\n" is stored as "etag" with the
// value "x". A repeated name keeps its last value.
size_t OnHeader(char* p, size_t size, size_t n, void* user)
{
    std::string line(p, size * n);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' '))
            value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.pop_back();
        (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
    }
    return size * n;
}

// Send reads the fields and the file only for a POST and putBody only for a PUT. An empty caCert
// leaves libcurl's own certificate settings in place.
struct Request {
    std::string url;
    std::string method = "GET";
    Fields fields;  // multipart text fields, in order
    bool hasFile = false;
    std::string file;     // `_file` part bytes
    std::string putBody;  // body of a PUT
    std::vector<std::string> headers;
    std::string caCert;
};

// Runs one blocking transfer on a handle of its own, so no connection or option carries over to
// the next request. libcurl keeps pointers to the header list, the mime tree and the PUT body,
// which is why they are freed, or go out of scope, only after the transfer has ended.
Reply Send(const Request& rq)
{
    Reply out;
    CURL* h = curl_easy_init();
    curl_mime* mime = nullptr;
    curl_slist* hdrs = nullptr;
    curl_easy_setopt(h, CURLOPT_URL, rq.url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &out.headers);
    // Bounds the wait, so a fixture that never answers fails the test instead of hanging it.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (!rq.caCert.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, rq.caCert.c_str());
    // A header name with nothing after the colon removes that header. Without this libcurl may
    // announce a larger body with "Expect: 100-continue" and wait before sending it.
    hdrs = curl_slist_append(hdrs, "Expect:");
    for (const auto& x : rq.headers)
        hdrs = curl_slist_append(hdrs, x.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
    if (rq.method == "POST") {
        mime = curl_mime_init(h);
        for (const auto& f : rq.fields) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, f.first.c_str());
            // The explicit size lets values hold zero bytes, and libcurl copies the data into the
            // part.
            curl_mime_data(part, f.second.data(), f.second.size());
        }
        // The file part goes last, so the server has seen the text fields by the time the bytes
        // arrive.
        if (rq.hasFile) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, "_file");
            // A full path is sent on purpose: the slice test expects the log to show the file name
            // exactly as it was sent.
            curl_mime_filename(part, "/local/path/slice.bin");
            curl_mime_type(part, "application/octet-stream");
            curl_mime_data(part, rq.file.data(), rq.file.size());
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
    } else if (rq.method == "PUT") {
        // POSTFIELDS alone would send a POST, so the custom request changes the method name and
        // keeps the body.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, rq.putBody.data());
        // Without an explicit size libcurl would measure the body with strlen and stop at the
        // first zero byte, which Pattern data can contain.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rq.putBody.size()));
    }
    out.code = curl_easy_perform(h);
    // Read even when the transfer failed, because the status line may have arrived before the
    // connection broke.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    curl_mime_free(mime);
    curl_slist_free_all(hdrs);
    curl_easy_cleanup(h);
    return out;
}

// Value of one "<name>value</name>" item of an answer.
std::string Item(const std::string& body, const std::string& name)
{
    // For "<file_code>0</file_code>" and the name "file_code" the result is "0". The text
    // "<absent>" marks a missing item, so that it differs from an item that is there but empty.
    std::string open = "<" + name + ">", close = "</" + name + ">";
    size_t a = body.find(open);
    if (a == std::string::npos)
        return "<absent>";
    a += open.size();
    size_t b = body.find(close, a);
    // If the closing tag is missing, the count becomes very large and substr returns the rest of
    // the body.
    return body.substr(a, b - a);
}

// Gives the same bytes for the same length and seed, so a failure can be repeated. The unsigned
// arithmetic wraps by definition, and the byte is taken from bit 16 up because the low bits of
// such a generator repeat after short cycles.
std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    unsigned x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// Overwrites the first field of that name in its place, which keeps the order of the form, and
// appends the field if there is none.
void SetPairValue(Fields& fields, const std::string& name, const std::string& value)
{
    for (auto& f : fields)
        if (f.first == name) {
            f.second = value;
            return;
        }
    fields.emplace_back(name, value);
}

// The checksum goes out as decimal text, not hex. The first call, with a null buffer, returns
// zlib's starting value.
std::string Crc32(const std::string& data)
{
    uLong c = crc32(0L, Z_NULL, 0);
    c = crc32(c, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    return std::to_string(c);
}

// gtest creates a new object for each TEST_F, so a script or request log set up in one test does
// not reach the next.
class FixtureTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is created. Otherwise the first curl_easy_init would do
    // this setup implicitly, which is not thread-safe in every libcurl build.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }

    // The fields a client sends with every slice of `name`.
    static Fields SliceFields(const std::string& name, size_t fileSize, size_t start, size_t end, int index)
    {
        // The end offset is inclusive: a first slice of 131072 bytes runs from 0 to 131071. The
        // tests number slices from 1. No checksum is included, so callers append "_crc32" when
        // they want one checked.
        return {{"_action", "attachFile"},
                {"_corvane", "MultiSessionUpload"},
                {"_transferId", "T1"},
                {"_orig_filename", name},
                {"_new_filename", name},
                {"_unique_filename", "u-" + name},
                {"_filesize", std::to_string(fileSize)},
                {"_folder", ""},
                {"_subdir", "in"},
                {"_index", std::to_string(index)},
                {"_start_offset", std::to_string(start)},
                {"_end_offset", std::to_string(end)},
                {"_orig_start_offset", std::to_string(start)},
                {"_encrypt", "0"},
                {"_empty_folder", "0"},
                {"_presigngedUrl", "0"}};
    }

    static Fields CompletedFields(const std::string& name, size_t fileSize)
    {
        // Uses the same transfer id and "u-" name as SliceFields, so the completion refers to the
        // upload those slices belong to. The integrity fields are left to the caller.
        return {{"_action", "attachFileCompleted"},
                {"_transferId", "T1"},
                {"_unique_filename", "u-" + name},
                {"_filesize", std::to_string(fileSize)},
                {"_orig_filename", name},
                {"_new_filename", name},
                {"_subdir", "in"},
                {"_folder", ""},
                {"_isfolder", "0"},
                {"_encrypt", "0"},
                {"_compressed", "0"}};
    }

    // A null file sends no "_file" part at all, while a pointer to an empty string would send a
    // part of length zero.
    Reply Post(const Fields& fields, const std::string* file = nullptr)
    {
        Request rq;
        rq.url = fx.Url("/upload");
        rq.method = "POST";
        rq.fields = fields;
        if (file) {
            rq.hasFile = true;
            rq.file = *file;
        }
        return Send(rq);
    }

    Reply Get(const std::string& path, const std::vector<std::string>& headers = {})
    {
        Request rq;
        rq.url = fx.Url(path);
        rq.headers = headers;
        return Send(rq);
    }

    FixtureServer fx;
};

TEST_F(FixtureTest, SlicesAndCompletionAssembleTheFileAndResumeInfoTracksThem)
{
    // 300000 bytes in slices of 131072 give two full slices and a last one of 37856 bytes, from
    // 262144 to 299999.
    const std::string data = Pattern(300000, 7);
    const size_t slice = 131072;
    EXPECT_EQ("0", Item(Post({{"_action", "getServerInfo"}, {"_transferId", "T1"}}).body, "file_code"));

    // Sent twice with the same fields: here, when nothing is stored and no resume information may
    // appear, and again after the first slice.
    Fields info = {{"_action", "getFileInfo"},
                   {"_transferId", "T1"},
                   {"_orig_filename", "a.bin"},
                   {"_unique_filename", "u-a.bin"},
                   {"_filesize", "300000"},
                   {"_subdir", "in"},
                   {"_folder", ""}};
    Reply r = Post(info);
    EXPECT_EQ("0", Item(r.body, "file_code"));
    EXPECT_EQ("a.bin", Item(r.body, "file_savefilename"));
    EXPECT_EQ("in/a.bin", Item(r.body, "file_savepath"));
    EXPECT_EQ("<absent>", Item(r.body, "file_resumeinfo"));

    // Slices out of order: the last one first.
    std::vector<std::pair<size_t, size_t>> ranges = {{262144, 299999}, {0, 131071}, {131072, 262143}};
    for (const auto& rg : ranges) {
        std::string bytes = data.substr(rg.first, rg.second - rg.first + 1);
        // The index follows from the offset and not from the order of sending: 262144 / 131072 + 1
        // makes the slice sent first number 3.
        Fields f = SliceFields("a.bin", data.size(), rg.first, rg.second, static_cast<int>(rg.first / slice + 1));
        // Appended after the other fields, which the check on the last entry of fieldOrder relies
        // on.
        f.emplace_back("_crc32", Crc32(bytes));
        r = Post(f, &bytes);
        ASSERT_EQ(200, r.status);
        EXPECT_EQ("0", Item(r.body, "file_code")) << r.body;
        if (rg.first == 262144) {
            // After one slice, getFileInfo reports what the fixture holds.
            std::string resume = Item(Post(info).body, "file_resumeinfo");
            EXPECT_NE(std::string::npos, resume.find("\"transferStartOffset\":262144")) << resume;
            EXPECT_NE(std::string::npos, resume.find("\"transferCompleted\":true")) << resume;
        }
    }
    Fields done = CompletedFields("a.bin", data.size());
    done.emplace_back("_check_integrity", "1");
    // This checksum covers the whole file, so it matches only if the slices were put together by
    // offset and not in the order they arrived.
    done.emplace_back("_integrity_crc32", Crc32(data));
    r = Post(done);
    EXPECT_EQ("0", Item(r.body, "file_code")) << r.body;
    EXPECT_EQ(data, testutil::ReadFile(fx.StoragePath("in/a.bin")));

    // The log holds every request in order, with its fields and part length.
    auto slices = fx.Requests("attachFile");
    // Must stop the test on a mismatch, since the lines below index the vector. Entry 1 is the
    // second slice sent, the range 0 to 131071.
    ASSERT_EQ(3u, slices.size());
    // The count runs per action and starts at 1. The getServerInfo and getFileInfo requests sent
    // in between do not raise it.
    EXPECT_EQ(2, slices[1].actionCount);
    EXPECT_EQ("131071", slices[1].Field("_end_offset"));
    EXPECT_EQ(131072, slices[1].fileLength);
    EXPECT_EQ("/local/path/slice.bin", slices[1].fileName);
    EXPECT_EQ("_action", slices[1].fieldOrder.front());
    EXPECT_EQ("_crc32", slices[1].fieldOrder.back());
    EXPECT_EQ(200, slices[1].status);
    EXPECT_EQ("/upload", slices[1].path);
    EXPECT_EQ("127.0.0.1", slices[1].remoteAddr);
}

TEST_F(FixtureTest, UploadFaultsAreRefused)
{
    const std::string data = Pattern(1000, 3);
    // A slice whose digest does not match, a short body, a missing slice at
    // completion, and names that would leave the storage folder.
    Fields bad = SliceFields("b.bin", 2000, 0, 999, 1);
    bad.emplace_back("_crc32", "12345");
    // The answers tell the faults apart: 3 for a wrong checksum, 2 for 500 bytes sent as a range
    // of 1000.
    EXPECT_EQ("3", Item(Post(bad, &data).body, "file_code"));
    std::string shortBody = data.substr(0, 500);
    EXPECT_EQ("2", Item(Post(SliceFields("b.bin", 2000, 0, 999, 1), &shortBody).body, "file_code"));
    // The same range is accepted after two refusals, so a failed attempt does not block a retry.
    // It fills only 0 to 999 of 2000 bytes, which is why the completion that follows gets a 2.
    EXPECT_EQ("0", Item(Post(SliceFields("b.bin", 2000, 0, 999, 1), &data).body, "file_code"));
    EXPECT_EQ("2", Item(Post(CompletedFields("b.bin", 2000)).body, "file_code"));

    Fields escape = SliceFields("../b.bin", 1000, 0, 999, 1);
    EXPECT_EQ("1", Item(Post(escape, &data).body, "file_code"));
    // The name itself is harmless here; the separate "_filepath" field is what points out of the
    // folder, and it gets the same code 1 as a bad file name.
    Fields done = CompletedFields("c.bin", 0);
    done.emplace_back("_filepath", "../../outside.bin");
    EXPECT_EQ("1", Item(Post(done).body, "file_code"));
    EXPECT_EQ(404, Get("/../outside.bin").status);
}

TEST_F(FixtureTest, SliceGetsByRangeAndOffsetQuery)
{
    const std::string data = Pattern(5000, 11);
    testutil::WriteFile(fx.StoragePath("d.bin"), data);
    // start and length give the part of the data the body must equal. Ends are inclusive in both
    // notations, so 100-199 is 100 bytes and the offsets 10 to 19 are 10 bytes. An end offset of
    // 6000 is cut at the file's end, leaving 10 bytes from 4990. A Range header is answered with
    // 206, offsets in the query with 200.
    struct Case {
        std::string path;
        std::string range;
        long status;
        size_t start, length;
    } cases[] = {
        {"/d.bin", "Range: bytes=100-199", 206, 100, 100},
        {"/d.bin", "Range: bytes=4000-", 206, 4000, 1000},
        {"/d.bin", "Range: bytes=0-5000", 206, 0, 5000},  // one past the end is clamped
        {"/d.bin?_StartOffset=10&_EndOffset=19", "", 200, 10, 10},
        {"/d.bin?&_StartOffset=4990&_EndOffset=6000&fileSize=5000", "", 200, 4990, 10},
        {"/d.bin", "", 200, 0, 5000},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers;
        if (!c.range.empty())
            headers.push_back(c.range);
        Reply r = Get(c.path, headers);
        EXPECT_EQ(c.status, r.status) << c.path << " " << c.range;
        EXPECT_EQ(data.substr(c.start, c.length), r.body) << c.path << " " << c.range;
    }
    // 5000 is the first offset past the data, so nothing can be served. The case 0-5000 above
    // differs because its start lies inside the file.
    EXPECT_EQ(416, Get("/d.bin", {"Range: bytes=5000-5001"}).status);
    EXPECT_EQ(404, Get("/missing.bin").status);
    // Download actions answer without a code.
    Reply act = Get("/d.bin?&_Action=DownloadStart");
    EXPECT_EQ(200, act.status);
    EXPECT_EQ("", act.body);
    EXPECT_EQ("DownloadStart", fx.Requests().back().action);
}

TEST_F(FixtureTest, ScriptedAnswersByActionAndRequestNumber)
{
    testutil::WriteFile(fx.StoragePath("e.bin"), Pattern(100000, 5));
    // A rule's request number counts the requests of its own action from 1, and the
    // DownloadComplete rule has none. Plain GETs of a file count under the action "download".
    fx.SetScript(R"({"rules":[
        {"action":"getServerInfo","request":2,"customerrorcode":"1500",
         "custom":{"msg":"Busy","detail":"try later","confirm":"false","cancel":"true"}},
        {"action":"getServerInfo","request":3,"redirect":"http://127.0.0.1:1/elsewhere"},
        {"action":"getServerInfo","request":4,"status":404,"body":"nope"},
        {"action":"download","request":1,"slice_not_exist":true},
        {"action":"download","request":2,"drop_after":1000},
        {"action":"DownloadComplete","code":"7","items":{"file_customvalue":"{\"k\":\"v\"}"}}
    ]})");
    Fields gsi = {{"_action", "getServerInfo"}};
    // No rule names request 1, so this is the normal answer. The calls after it meet the rules for
    // requests 2, 3 and 4 in turn.
    EXPECT_EQ("0", Item(Post(gsi).body, "file_code"));
    Reply r = Post(gsi);
    EXPECT_EQ("1500", Item(r.body, "file_customerrorcode"));
    EXPECT_EQ("Busy", Item(r.body, "file_custommsg"));
    EXPECT_EQ("true", Item(r.body, "file_cancel"));
    r = Post(gsi);
    // Send does not turn on redirect following, so the 302 itself is returned and nothing connects
    // to the target.
    EXPECT_EQ(302, r.status);
    EXPECT_EQ("http://127.0.0.1:1/elsewhere", r.headers["location"]);
    r = Post(gsi);
    EXPECT_EQ(404, r.status);
    EXPECT_EQ("nope", r.body);
    // The fifth request is past the last numbered rule and is answered normally again.
    EXPECT_EQ("0", Item(Post(gsi).body, "file_code"));

    r = Get("/e.bin", {"Range: bytes=0-4095"});
    EXPECT_EQ(403, r.status);
    EXPECT_EQ("The slice does not exist", r.body);
    r = Get("/e.bin", {"Range: bytes=0-4095"});
    // The headers promise 4096 bytes and the connection closes after 1000, so libcurl reports a
    // partial file although the logged status is 206.
    EXPECT_EQ(CURLE_PARTIAL_FILE, r.code);
    EXPECT_EQ(1000u, r.body.size());
    EXPECT_EQ(206, fx.Requests("download")[1].status);
    EXPECT_EQ(206, Get("/e.bin", {"Range: bytes=0-4095"}).status);

    r = Get("/e.bin?_Action=DownloadComplete&k=v");
    EXPECT_EQ("7", Item(r.body, "file_code"));
    EXPECT_EQ("{\"k\":\"v\"}", Item(r.body, "file_customvalue"));

    // Replacing the script restarts the counts; an upload drop closes without an answer.
    fx.SetScript(R"({"rules":[{"action":"attachFile","request":1,"drop_after":300}]})");
    std::string bytes = Pattern(2000, 1);
    r = Post(SliceFields("f.bin", 2000, 0, 1999, 1), &bytes);
    // Only success is excluded, because a connection closed during an upload can show up as a send
    // or a receive error depending on timing.
    EXPECT_NE(CURLE_OK, r.code);
    auto dropped = fx.Requests("attachFile");
    ASSERT_EQ(1u, dropped.size());
    // Status 0 in the log stands for a request that was never answered, and the body length shows
    // how many bytes were read before the close.
    EXPECT_EQ(0, dropped[0].status);
    EXPECT_EQ(300, dropped[0].bodyLength);
    // As request 2 this escapes the rule, and the dropped attempt leaves nothing behind that would
    // refuse the same slice.
    EXPECT_EQ("0", Item(Post(SliceFields("f.bin", 2000, 0, 1999, 1), &bytes).body, "file_code"));
    EXPECT_THROW(fx.SetScript("not json"), std::runtime_error);
}

TEST_F(FixtureTest, DelayAndRateCapSlowTheAnswer)
{
    testutil::WriteFile(fx.StoragePath("g.bin"), Pattern(60000, 9));
    // 60000 bytes at 100000 per second take about 600 ms, so the limit of 500 ms below leaves room
    // for how the server paces its writes.
    fx.SetScript(R"({"download_rate":100000,"rules":[{"action":"getServerInfo","delay_ms":300}]})");
    // The steady clock is not moved by changes to the system time, which could otherwise falsify
    // the measured spans.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ("0", Item(Post({{"_action", "getServerInfo"}}).body, "file_code"));
    auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(60000u, Get("/g.bin").body.size());
    auto t2 = std::chrono::steady_clock::now();
    // Lower bounds only: a cap can never make the answer faster.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count(), 300);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count(), 500);
}

TEST_F(FixtureTest, PresignedPartsAssembleTheFile)
{
    const std::string data = Pattern(3000, 21);
    // Two parts of unequal size, 0 to 1999 and 2000 to 2999, so that a mix-up of their offsets
    // would show in the assembled file.
    for (size_t start : {0u, 2000u}) {
        size_t end = start == 0 ? 1999 : 2999;
        Fields f = SliceFields("p.bin", data.size(), start, end, start == 0 ? 1 : 2);
        SetPairValue(f, "_presigngedUrl", "1");
        // Posted without a file part: with the flag set to 1 the answer names a URL, and the bytes
        // follow in a separate PUT.
        Reply r = Post(f);
        ASSERT_EQ("0", Item(r.body, "file_code")) << r.body;
        std::string url = Item(r.body, "file_presignedurl");
        // Position 0 means the URL begins with the fixture's own address, so the PUT stays on this
        // server.
        ASSERT_EQ(0u, url.find(fx.BaseUrl())) << url;
        EXPECT_EQ("block-" + std::to_string(start == 0 ? 1 : 2), Item(r.body, "file_blockid"));
        Request put;
        put.url = url;
        put.method = "PUT";
        put.putBody = data.substr(start, end - start + 1);
        Reply pr = Send(put);
        EXPECT_EQ(200, pr.status);
        // The quotes belong to the header value. The second part, for example, must return
        // "etag-2000" in quotes, built from its start offset.
        EXPECT_EQ("\"etag-" + std::to_string(start) + "\"", pr.headers["etag"]);
    }
    EXPECT_EQ("0", Item(Post(CompletedFields("p.bin", data.size())).body, "file_code"));
    EXPECT_EQ(data, testutil::ReadFile(fx.StoragePath("in/p.bin")));
}

// AES in CBC mode with a 32-byte key and PKCS padding, written as Base64 without line breaks. The
// key and iv lengths are not checked, so the strings must hold at least 32 and 16 bytes. Each
// filter owns the one attached to it, and the source pumps all data through in its constructor, so
// the result is complete when ss exists.
std::string Encrypt(const std::string& key, const std::string& iv, const std::string& plain)
{
    std::string out;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(reinterpret_cast<const CryptoPP::byte*>(key.data()), 32,
                                                      reinterpret_cast<const CryptoPP::byte*>(iv.data()));
    CryptoPP::StringSource ss(
        plain, true,
        new CryptoPP::StreamTransformationFilter(enc, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false),
                                                 CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING));
    return out;
}

// Runs the same chain backwards. If the key is wrong or the text damaged, the padding check will
// usually throw, which fails the test.
std::string Decrypt(const std::string& key, const std::string& iv, const std::string& base64)
{
    std::string out;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption dec(reinterpret_cast<const CryptoPP::byte*>(key.data()), 32,
                                                      reinterpret_cast<const CryptoPP::byte*>(iv.data()));
    CryptoPP::StringSource ss(base64, true,
                              new CryptoPP::Base64Decoder(new CryptoPP::StreamTransformationFilter(
                                  dec, new CryptoPP::StringSink(out), CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING)));
    return out;
}

TEST(FixtureOptionsTest, EncryptedFieldsAreDecryptedAndAnswersEncrypted)
{
    curl_global_init(CURL_GLOBAL_ALL);
    const std::string key = "0123456789abcdef0123456789ABCDEF", iv = "fedcba9876543210";
    // The options take the key and iv as hex text, so 32 bytes become 64 digits; the character
    // '0', 0x30, becomes "30". Iterating as unsigned char keeps the shift from producing a
    // negative index.
    auto hex = [](const std::string& s) {
        static const char* d = "0123456789abcdef";
        std::string h;
        for (unsigned char c : s) {
            h += d[c >> 4];
            h += d[c & 15];
        }
        return h;
    };
    FixtureOptions opt;
    opt.keyHex = hex(key);
    opt.ivHex = hex(iv);
    FixtureServer fx(opt);

    Request rq;
    rq.url = fx.Url("/upload");
    rq.method = "POST";
    // Each value is encrypted on its own while the field names stay readable.
    rq.fields = {{"_action", Encrypt(key, iv, "getServerInfo")}, {"_transferId", Encrypt(key, iv, "T-9")}};
    Reply r = Send(rq);
    EXPECT_EQ(200, r.status);
    // The answer is one ciphertext as a whole, so it has to be decrypted before an item can be
    // looked up.
    EXPECT_EQ("0", Item(Decrypt(key, iv, r.body), "file_code"));
    // A local copy that is not const, because rawFields is read with operator[], which can insert.
    FixtureRequest logged = fx.Requests().back();
    EXPECT_TRUE(logged.encrypted);
    EXPECT_EQ("getServerInfo", logged.action);
    EXPECT_EQ("T-9", logged.Field("_transferId"));
    // A fixed key and iv make the encryption repeatable, so encrypting the value again must give
    // the text that was sent.
    EXPECT_EQ(Encrypt(key, iv, "T-9"), logged.rawFields["_transferId"]);

    // A plain request to the same fixture gets a plain answer.
    rq.fields = {{"_action", "getServerInfo"}};
    EXPECT_EQ("0", Item(Send(rq).body, "file_code"));
    EXPECT_FALSE(fx.Requests().back().encrypted);
}

TEST(FixtureOptionsTest, HttpsWithTheTestCertificateVerifies)
{
    curl_global_init(CURL_GLOBAL_ALL);
    FixtureOptions opt;
    opt.https = true;
    FixtureServer fx(opt);
    // Stops here if no HTTPS port was opened, as the URL below would be useless.
    ASSERT_NE(0, fx.HttpsPort());
    testutil::WriteFile(fx.StoragePath("h.bin"), "hello");
    Request rq;
    rq.url = fx.HttpsBaseUrl() + "/h.bin";
    // libcurl verifies the certificate and host name by default, and Send never turns that off, so
    // success means this CA vouches for the server.
    rq.caCert = fx.CaCertPath();
    Reply r = Send(rq);
    EXPECT_EQ(CURLE_OK, r.code);
    EXPECT_EQ("hello", r.body);
    // Without the test CA the certificate is refused.
    rq.caCert = fx.StoragePath("h.bin");
    // The file holds the text "hello" and no certificate. The exact error depends on the TLS
    // library, so only success is ruled out.
    EXPECT_NE(CURLE_OK, Send(rq).code);
}

}  // namespace
