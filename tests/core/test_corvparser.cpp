#include <gtest/gtest.h>

#include <civetweb.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/core/CCorvParser.h"
#include "common/core/CUnperfectedPost.h"

namespace {

const std::string kBoundary = "------corvtestB0undary";

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string FieldPart(const std::string& name, const std::string& value)
{
    return kBoundary + "\r\n" + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

std::string Closing() { return kBoundary + "--\r\n"; }

std::string Body(const Fields& fields)
{
    std::string body;
    for (const auto& field : fields)
        body += FieldPart(field.first, field.second);
    return body + Closing();
}

std::string FilePart(const std::string& contents)
{
    return kBoundary + "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"a.bin\"\r\n" +
           "Content-Type: application/octet-stream\r\n\r\n" + contents + "\r\n";
}

// A reader that hands out the body in the given pieces (each read returns at most one piece).
CCorvParser::BodyReader PieceReader(const std::string& body, std::vector<std::size_t> cuts)
{
    auto offset = std::make_shared<std::size_t>(0);
    auto pieces = std::make_shared<std::vector<std::size_t>>(std::move(cuts));
    return [body, offset, pieces](char* buffer, unsigned long long size) -> long long {
        if (*offset >= body.size())
            return 0;
        std::size_t end = body.size();
        for (std::size_t cut : *pieces) {
            if (cut > *offset) {
                end = cut;
                break;
            }
        }
        std::size_t count = std::min<std::size_t>(end - *offset, static_cast<std::size_t>(size));
        std::memcpy(buffer, body.data() + *offset, count);
        *offset += count;
        return static_cast<long long>(count);
    };
}

bool ParseBody(CCorvParser& parser, const std::string& body, std::vector<std::size_t> cuts = {},
               const std::string& contentLength = "")
{
    std::string length = contentLength.empty() ? std::to_string(body.size()) : contentLength;
    return parser.Parse("POST", length.c_str(), nullptr, PieceReader(body, std::move(cuts)));
}

}  // namespace

TEST(UnperfectedPost, AppendRemoveAndShareOnCopy)
{
    CUnperfectedPost post;
    EXPECT_EQ(post.GetData(), nullptr);
    EXPECT_EQ(post.GetWrittenSize(), 0u);
    post.PushData("abcdef", 6);
    post.PushData("gh", 2);
    EXPECT_EQ(std::string(post.GetData(), post.GetWrittenSize()), "abcdefgh");

    CUnperfectedPost copy = post;
    post.Remove_First_Of(2);
    post.Remove_Last_Of(3);
    EXPECT_EQ(std::string(post.GetData(), post.GetWrittenSize()), "cde");
    EXPECT_EQ(std::string(copy.GetData(), copy.GetWrittenSize()), "abcdefgh");

    post.Remove_First_Of(3);
    EXPECT_EQ(post.GetData(), nullptr);
    copy.Remove_Last_Of(100);
    EXPECT_EQ(copy.GetWrittenSize(), 0u);

    post.Reset("xyz", 3);
    EXPECT_EQ(std::string(post.GetData(), 3), "xyz");
    post.Reset(nullptr, 5);
    EXPECT_EQ(post.GetWrittenSize(), 0u);
}

TEST(UnperfectedPost, StreamedTakesKeepOrderAcrossReuseAndCopies)
{
    // A body streamed through: chunks appended, the front taken in other sizes, the
    // buffer's room reused and regrown; a copy taken midway keeps its own bytes.
    CUnperfectedPost post;
    std::string model;
    std::string copyModel;
    CUnperfectedPost copy;
    unsigned next = 0;
    const std::size_t pushes[] = {300, 7, 4096, 1, 65536, 129, 20000};
    const std::size_t takes[] = {5, 1000, 3, 70000, 64, 4097, 0};
    for (int round = 0; round < 200; ++round) {
        std::string chunk(pushes[round % 7], '\0');
        for (char& c : chunk)
            c = static_cast<char>(next++ * 31 + 7);
        post.PushData(chunk.data(), chunk.size());
        model += chunk;
        const std::size_t take = std::min(takes[round % 7], model.size() - (round % 5 == 0 ? 0 : 1));
        post.Remove_First_Of(take);
        model.erase(0, take);
        if (round == 50) {
            copy = post;
            copyModel = model;
        }
        if (round % 13 == 0 && !model.empty()) {
            post.Remove_Last_Of(1);
            model.pop_back();
        }
        ASSERT_EQ(post.GetWrittenSize(), model.size()) << round;
        if (!model.empty()) {
            ASSERT_EQ(std::memcmp(static_cast<const CUnperfectedPost&>(post).GetData(), model.data(), model.size()), 0)
                << round;
        }
    }
    ASSERT_EQ(copy.GetWrittenSize(), copyModel.size());
    EXPECT_EQ(std::string(copy.GetData(), copy.GetWrittenSize()), copyModel);
    post.Remove_First_Of(model.size());
    EXPECT_EQ(post.GetData(), nullptr);
    post.PushData("z", 1);
    EXPECT_EQ(std::string(post.GetData(), 1), "z");
}

TEST(UnperfectedPost, ReservedRoomIsReusedWithoutReallocating)
{
    CUnperfectedPost post;
    post.PushData("headfile", 8);
    post.Remove_First_Of(4);
    post.Reserve(4096);
    EXPECT_EQ(std::string(post.GetData(), post.GetWrittenSize()), "file");
    const char* room = post.GetData();
    // Appends and takes that stay within the room keep the bytes where they are.
    std::string model = "file";
    for (int i = 0; i < 100; ++i) {
        const std::string chunk(100, static_cast<char>('a' + i % 26));
        post.PushData(chunk.data(), chunk.size());
        model += chunk;
        post.Remove_First_Of(90);
        model.erase(0, 90);
        ASSERT_EQ(std::string(post.GetData(), post.GetWrittenSize()), model) << i;
        ASSERT_GE(post.GetData(), room);
        ASSERT_LT(post.GetData(), room + 4096);
    }
}

TEST(UnperfectedPost, RoomIsHeldOnlyOnceTakenAndStaysWhileTheFrontIsTaken)
{
    // A stream appended through rooms (filled, then taken in part), the front taken in
    // other sizes meanwhile, within a reserved room and beyond it.
    CUnperfectedPost post;
    post.PushData("head", 4);
    post.Reserve(4096);
    std::string model = "head";
    unsigned next = 0;
    const std::size_t rooms[] = {300, 1, 4096, 777, 5000};
    const std::size_t kept[] = {300, 0, 1000, 777, 4999};
    const std::size_t takes[] = {5, 2000, 0, 900, 100000};
    for (int round = 0; round < 100; ++round) {
        const std::size_t size = rooms[round % 5];
        char* room = post.GetRoom(size);
        ASSERT_NE(room, nullptr);
        ASSERT_EQ(post.GetWrittenSize(), model.size()) << round;  // not held before it is taken
        const std::size_t take = std::min(takes[round % 5], model.size());
        post.Remove_First_Of(take);
        model.erase(0, take);
        for (std::size_t i = 0; i < size; ++i)
            room[i] = static_cast<char>(next + i * 7);
        const std::size_t keep = kept[round % 5];
        for (std::size_t i = 0; i < keep; ++i)
            model += static_cast<char>(next + i * 7);
        next += static_cast<unsigned>(keep);
        post.TakeRoom(keep);
        ASSERT_EQ(post.GetWrittenSize(), model.size()) << round;
        if (!model.empty()) {
            ASSERT_EQ(std::memcmp(static_cast<const CUnperfectedPost&>(post).GetData(), model.data(), model.size()), 0)
                << round;
        }
    }
    EXPECT_EQ(post.GetRoom(0), nullptr);
    post.Clear();
    EXPECT_EQ(post.GetWrittenSize(), 0u);
    EXPECT_EQ(post.GetFreeSize(), 0u);
}

TEST(CorvParser, BodyReadsGoWhereTheModuleSays)
{
    // Reads after the first go into the module's own room (lowered to 100 bytes) and reach
    // BodyRead instead of Parsing; a failed read hands the room back with 0.
    struct Module : CCorvParser {
        std::string parsed, roomed;
        std::vector<unsigned long long> reads;
        char room[100];
        bool Parsing(char* data, unsigned long long length) override
        {
            parsed.append(data, length);
            return CCorvParser::Parsing(data, length);
        }
        char* BodyRoom(unsigned long long& size) override
        {
            if (parsed.empty())
                return nullptr;
            size = std::min<unsigned long long>(size, sizeof(room));
            return room;
        }
        bool BodyRead(unsigned long long length) override
        {
            reads.push_back(length);
            roomed.append(room, length);
            return length > 0;
        }
    };
    const std::string body = Body({{"_action", "attachFile"}}) + std::string(1000, 'x');
    Module module;
    EXPECT_TRUE(ParseBody(module, body, {50}));
    EXPECT_EQ(module.parsed, body.substr(0, 50));
    EXPECT_EQ(module.roomed, body.substr(50));
    EXPECT_EQ(module.reads.size(), (body.size() - 50 + 99) / 100);

    Module cut;
    const std::string length = std::to_string(body.size() + 10);
    EXPECT_FALSE(cut.Parse("POST", length.c_str(), nullptr, PieceReader(body, {50})));
    ASSERT_FALSE(cut.reads.empty());
    EXPECT_EQ(cut.reads.back(), 0u);
    EXPECT_EQ(cut.roomed, body.substr(50));
}

TEST(UnperfectedPost, ParsingPostDataForms)
{
    struct Case {
        std::string part;
        bool ok;
        std::string name, value;
    } cases[] = {
        {kBoundary + "\r\nContent-Disposition: form-data; name=\"_id\"\r\n\r\n42\r\n", true, "_id", "42"},
        {kBoundary + "\r\nContent-Disposition: form-data; name=\"_p\"\r\nContent-Length: 2\r\n\r\nab\r\n", true, "_p",
         "ab"},
        {kBoundary + "\r\nContent-Disposition: form-data; name=\"t\"\r\nContent-Type: text/plain\r\n\r\nv\r\n", true,
         "", ""},
        {FilePart("data"), false, "", ""},
        {kBoundary + "\r\nContent-Type: text/plain\r\n\r\nv\r\n", false, "", ""},
        // The value is kept as the bytes it came in, an invalid one included.
        {kBoundary + "\r\nContent-Disposition: form-data; name=\"u\"\r\n\r\n\xC3\xA9\xFFx\r\n", true, "u",
         "\xC3\xA9\xFFx"},
        // A NUL stays in the value (a name holding one is then refused), and only a CR LF
        // that is there is dropped.
        {kBoundary + std::string("\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nhxesc\0nul\r\n", 57), true, "n",
         std::string("hxesc\0nul", 9)},
        {kBoundary + "\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\nxyz", true, "c", "xyz"},
        {kBoundary + "\r\nContent-Disposition: form-data; name=\"l\"\r\n\r\nxy\n", true, "l", "xy\n"},
        {kBoundary + "\r\nContent-Disposition: form-data; name=\"open", true, "", ""},
    };
    for (const Case& c : cases) {
        std::string name = "?", value = "?";
        bool ok = CUnperfectedPost::ParsingPostData(c.part.data(), c.part.size(), name, value);
        EXPECT_EQ(ok, c.ok) << c.part;
        if (ok) {
            EXPECT_EQ(name, c.name) << c.part;
            EXPECT_EQ(value, c.value) << c.part;
        }
    }
}

TEST(CorvParser, NoBodyCases)
{
    struct Case {
        const char* method;
        const char* length;
    } cases[] = {{"GET", "10"}, {"POST", nullptr}, {"POST", "0"}, {"post", "5"}};
    for (const Case& c : cases) {
        CCorvParser parser;
        bool called = false;
        auto reader = [&called](char*, unsigned long long) -> long long {
            called = true;
            return 0;
        };
        EXPECT_TRUE(parser.Parse(c.method, c.length, "https://page.example", reader)) << c.method;
        EXPECT_FALSE(called);
        EXPECT_EQ(parser.GetOrigin(), "https://page.example");
        EXPECT_EQ(parser.GetValue(L"_action"), L"");
    }
}

TEST(CorvParser, FieldsSurviveEverySplitPoint)
{
    // The epilogue after the closing delimiter holds a part that must never be taken.
    const std::string body = Body({{"_action", "upload"}, {"_param", "{\"a\":\"b\\r\\n\"}"}, {"_id", ""}}) +
                             FieldPart("_late", "1") + Closing();
    for (std::size_t cut = 1; cut < body.size(); ++cut) {
        CCorvParser parser;
        ASSERT_TRUE(ParseBody(parser, body, {cut})) << "cut at " << cut;
        EXPECT_EQ(parser.GetValue(L"_action"), L"upload") << "cut at " << cut;
        EXPECT_EQ(parser.GetValue(L"_param"), L"{\"a\":\"b\\r\\n\"}") << "cut at " << cut;
        EXPECT_EQ(parser.GetValue(L"_id"), L"") << "cut at " << cut;
        EXPECT_EQ(parser.GetValue(L"_late"), L"") << "cut at " << cut;
    }
    // Byte by byte, and two cuts around the middle delimiter.
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < body.size(); ++i)
        every.push_back(i);
    CCorvParser bytewise;
    ASSERT_TRUE(ParseBody(bytewise, body, every));
    EXPECT_EQ(bytewise.GetValue(L"_action"), L"upload");
    EXPECT_EQ(bytewise.GetValue(L"_param"), L"{\"a\":\"b\\r\\n\"}");
}

TEST(CorvParser, PartRules)
{
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::pair<std::wstring, std::wstring>> expect;  // value "<absent>" = missing
    } cases[] = {
        {"later value wins", Body({{"_id", "1"}, {"_id", "2"}}), {{L"_id", L"2"}}},
        {"closing delimiter without CR LF",
         Body({{"a", "1"}, {"b", "2"}}).substr(0, Body({{"a", "1"}, {"b", "2"}}).size() - 2),
         {{L"a", L"1"}, {L"b", L"<absent>"}}},
        {"file part first",
         FilePart("xx") + FieldPart("_action", "attachFile") + Closing(),
         {{L"_action", L"<absent>"}}},
        {"file part after action",
         FieldPart("_action", "attachFile") + FilePart("xx") + FieldPart("_after", "1") + Closing(),
         {{L"_action", L"attachFile"}, {L"_after", L"<absent>"}}},
        {"content-type part",
         kBoundary + "\r\nContent-Disposition: form-data; name=\"t\"\r\nContent-Type: text/plain\r\n\r\nv\r\n" +
             Closing(),
         {{L"", L""}, {L"t", L"<absent>"}}},
        {"value widened where read, an invalid byte dropped", Body({{"u", "\xC3\xA9\xFFx"}}), {{L"u", L"\u00e9x"}}},
    };
    for (const Case& c : cases) {
        CCorvParser parser;
        ASSERT_TRUE(ParseBody(parser, c.body)) << c.what;
        for (const auto& e : c.expect) {
            if (e.second == L"<absent>")
                EXPECT_EQ(parser.GetValue(e.first), L"") << c.what;
            else
                EXPECT_EQ(parser.GetValue(e.first), e.second) << c.what;
        }
    }
    CCorvParser parser;
    ASSERT_TRUE(ParseBody(parser, FilePart("xx") + Closing()));
    EXPECT_EQ(parser.GetValue(L"_file"), L"");
}

TEST(CorvParser, RejectedRequests)
{
    const std::string good = Body({{"_action", "x"}});
    const std::string plusSize = "+" + std::to_string(good.size());
    struct Case {
        const char* what;
        std::string body;
        const char* length;  // null: the body's size
    } cases[] = {
        {"url-encoded", "_action=upload&_param=%7B%7D", nullptr},
        {"url-encoded with a line end", "_action=upload\r\n&_param=1", nullptr},
        {"empty first line", "\r\n" + good, nullptr},
        {"first line never ends", std::string(1000, '-'), nullptr},
        {"length with letters", good, "12abc"},
        {"length with a blank", good, " 12"},
        {"negative length", good, "-5"},
        {"signed length", good, plusSize.c_str()},
        {"length overflows", good, "99999999999999999999999"},
        {"empty length", good, ""},
        {"longer than the body", good, nullptr},
    };
    for (Case& c : cases) {
        CCorvParser parser;
        const bool shortBody = std::string(c.what) == "longer than the body";
        std::string length = c.length ? c.length : std::to_string(c.body.size() + (shortBody ? 10 : 0));
        EXPECT_FALSE(parser.Parse("POST", length.c_str(), nullptr, PieceReader(c.body, {}))) << c.what;
        if (!shortBody) {
            EXPECT_EQ(parser.GetValue(L"_action"), L"") << c.what;
        }
    }
}

TEST(CorvParser, FieldBytesAreCapped)
{
    const std::size_t cap = CCorvParser::MAX_FIELD_BYTES;
    // One huge field, complete or still arriving.
    {
        CCorvParser parser;
        EXPECT_FALSE(ParseBody(parser, Body({{"_action", "x"}, {"_param", std::string(cap, 'a')}})));
        EXPECT_TRUE(parser.GetValue(L"_param").empty());
    }
    // Many fields adding up past the cap.
    {
        Fields fields;
        for (int i = 0; i < 20; ++i)
            fields.push_back({"f" + std::to_string(i), std::string(cap / 16, 'b')});
        CCorvParser parser;
        EXPECT_FALSE(ParseBody(parser, Body(fields)));
    }
    // A part that never completes (no delimiter follows) cannot grow without bound.
    {
        CCorvParser parser;
        std::string body = FieldPart("_param", std::string(cap + 10, 'c'));
        EXPECT_FALSE(ParseBody(parser, body));
    }
    // Just under the cap is fine.
    {
        CCorvParser parser;
        std::string value(cap - 1024, 'd');
        ASSERT_TRUE(ParseBody(parser, Body({{"_param", value}})));
        EXPECT_EQ(parser.GetValue(L"_param").size(), value.size());
    }
}

namespace {

// A module that reads "_resumeInfo" as bytes only.
class NarrowReader : public CCorvParser {
protected:
    bool ReadsAsBytes(const std::string& name) const override { return name == "_resumeInfo"; }
};

// Sets the bound of other machines' fields while it lives.
struct FieldBound {
    explicit FieldBound(unsigned long long bytes)
    {
        setenv(CCorvParser::REMOTE_FIELD_BYTES_VARIABLE, std::to_string(bytes).c_str(), 1);
    }
    ~FieldBound() { unsetenv(CCorvParser::REMOTE_FIELD_BYTES_VARIABLE); }
};

}  // namespace

TEST(CorvParser, OtherMachinesFieldsShareOneBound)
{
    const FieldBound bound(4u << 20);
    const std::string small = Body({{"_action", "x"}, {"_param", std::string(500000, 'p')}});
    auto parse = [](CCorvParser& parser, const std::string& body, bool bounded, std::size_t* read = nullptr) {
        parser.SetBounded(bounded);
        const std::string length = std::to_string(body.size());
        auto reader = PieceReader(body, {});
        return parser.Parse("POST", length.c_str(), nullptr, [&](char* buffer, unsigned long long size) {
            long long got = reader(buffer, size);
            if (read != nullptr && got > 0)
                *read += static_cast<std::size_t>(got);
            return got;
        });
    };
    {
        // The first holds its part and its widened copy while it lives.
        CCorvParser first;
        ASSERT_TRUE(parse(first, small, true));
        const unsigned long long held = CCorvParser::RemoteFieldBytes();
        EXPECT_GE(held, 500000u * (1 + sizeof(wchar_t)));
        EXPECT_FALSE(first.IsOverFieldBound());
        EXPECT_EQ(first.GetValue(L"_param").size(), 500000u);

        // A second one past the bound is refused while it reads, long before its end, and
        // gives back what it held.
        const std::string large = Body({{"_action", "x"}, {"_param", std::string(3u << 20, 'q')}});
        std::size_t read = 0;
        {
            CCorvParser second;
            EXPECT_FALSE(parse(second, large, true, &read));
            EXPECT_TRUE(second.IsOverFieldBound());
        }
        EXPECT_LT(read, large.size() / 2);
        EXPECT_EQ(CCorvParser::RemoteFieldBytes(), held);

        // The desktop user's own requests are not counted.
        CCorvParser own;
        EXPECT_TRUE(parse(own, large, false));
        EXPECT_EQ(CCorvParser::RemoteFieldBytes(), held);
    }
    EXPECT_EQ(CCorvParser::RemoteFieldBytes(), 0u);

    // A field read as bytes only holds no widened copy: it fits where a widened one does
    // not.
    const std::string resume = Body({{"_action", "x"}, {"_resumeInfo", std::string(3u << 20, 'r')}});
    {
        CCorvParser widened;
        EXPECT_FALSE(parse(widened, resume, true));
    }
    NarrowReader narrow;
    EXPECT_TRUE(parse(narrow, resume, true));
    EXPECT_EQ(narrow.GetBytes("_resumeInfo").size(), 3u << 20);
}

namespace {

// A receiving module as the file modules build it: fields first, then the file contents
// taken out of the pending buffer as they arrive.
class FileReceiver : public CCorvParser {
public:
    bool Parsing(char* data, unsigned long long length) override
    {
        if (!started) {
            if (!CCorvParser::Parsing(data, length))
                return false;
            std::lock_guard<std::mutex> guard(m_lock);
            std::string pending(m_pending.GetData() ? m_pending.GetData() : "", m_pending.GetWrittenSize());
            std::size_t header = pending.find("name=\"_file\"; ");
            std::size_t blank = header == std::string::npos ? header : pending.find("\r\n\r\n", header);
            if (blank == std::string::npos)
                return true;
            m_pending.Remove_First_Of(blank + 4);
            started = true;
            received += m_pending.GetWrittenSize();
            m_pending.Clear();
            return true;
        }
        received += length;
        return true;
    }
    bool started = false;
    unsigned long long received = 0;
};

}  // namespace

TEST(CorvParser, FilePartIsNotCountedAsFieldData)
{
    const std::size_t size = CCorvParser::MAX_FIELD_BYTES + 3 * CCorvParser::MAX_CHUNK_SIZE;
    std::string body = FieldPart("_action", "attachFile") + FilePart(std::string(size, 'z')) + Closing();
    // Nor against the bound of other machines' fields.
    const FieldBound bound(1u << 20);
    FileReceiver receiver;
    receiver.SetBounded(true);
    ASSERT_TRUE(ParseBody(receiver, body));
    EXPECT_EQ(receiver.GetValue(L"_action"), L"attachFile");
    EXPECT_TRUE(receiver.started);
    EXPECT_EQ(receiver.received, size + 2 + Closing().size());
}

TEST(CorvParser, LoopbackAddresses)
{
    struct Case {
        const char* address;
        bool loopback;
    } cases[] = {{"127.0.0.1", true},     {"127.3.4.5", true}, {"::1", true},        {"::ffff:127.0.0.1", true},
                 {"[::1]", true},         {"10.0.0.1", false}, {"128.0.0.1", false}, {"::ffff:10.1.1.1", false},
                 {"fe80::1%eth0", false}, {"", false},         {"localhost", false}, {"0.0.0.0", false}};
    for (const Case& c : cases)
        EXPECT_EQ(CCorvParser::IsLoopbackAddress(c.address), c.loopback) << c.address;
    EXPECT_FALSE(CCorvParser::IsLoopbackPeer(nullptr));
}

namespace {

struct ServerState {
    std::atomic<int> requests{0};
    std::atomic<bool> parsed{false};
    std::atomic<bool> loopback{false};
    std::wstring action;
    std::string origin;
};

int OnRequest(struct mg_connection* connection)
{
    auto* state = static_cast<ServerState*>(mg_get_request_info(connection)->user_data);
    CCorvParser parser;
    bool ok = parser.Parse(connection);
    state->parsed = ok;
    state->loopback = CCorvParser::IsLoopbackPeer(connection);
    state->action = parser.GetValue(L"_action");
    state->origin = parser.GetOrigin();
    const char* status = ok ? "200 OK" : "500 Internal Server Error";
    mg_printf(connection, "HTTP/1.1 %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
    ++state->requests;
    return 1;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

TEST(CorvParser, ParsesFromACivetWebConnection)
{
    ServerState state;
    mg_callbacks callbacks{};
    callbacks.begin_request = OnRequest;
    const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "2", nullptr};
    mg_context* context = mg_start(&callbacks, &state, options);
    ASSERT_NE(context, nullptr);
    mg_server_port ports[2]{};
    ASSERT_GE(mg_get_server_ports(context, 2, ports), 1);
    const std::string url = "http://127.0.0.1:" + std::to_string(ports[0].port) + "/webpage";

    CURL* curl = curl_easy_init();
    curl_mime* mime = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "_action");
    curl_mime_data(part, "getVersion", CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(mime);
    curl_mime_name(part, "_param");
    std::string big(600000, 'p');  // several reads
    curl_mime_data(part, big.c_str(), big.size());
    curl_slist* headers = curl_slist_append(nullptr, "Origin: https://page.example");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    EXPECT_EQ(code, 200);
    EXPECT_TRUE(state.parsed);
    EXPECT_TRUE(state.loopback);
    EXPECT_EQ(state.action, L"getVersion");
    EXPECT_EQ(state.origin, "https://page.example");

    // A URL-encoded form is refused.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "_action=getVersion");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    EXPECT_EQ(code, 500);
    EXPECT_FALSE(state.parsed);

    curl_slist_free_all(headers);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    mg_stop(context);
    EXPECT_EQ(state.requests, 2);
}
