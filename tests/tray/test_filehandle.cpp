// /fileHandle of the real tray program: queries, names and contents, existence and
// pattern searches over its HTTP and HTTPS ports, on real files; permission cases as
// an unprivileged user; held searches; a page in headless Chromium.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"
#include "tests/support/StandInTray.h"

using testutil::ReadFile;
using testutil::Shell;
using testutil::ShellOutput;
using testutil::ShellQuote;
using testutil::TempDir;
using testutil::TrayDesktop;
using testutil::TrayOptions;
using testutil::TrayProcess;
using testutil::WriteFile;

namespace {

// The tests compare whole answers as strings, so the order, spelling and line ends of these
// headers all count. Ok() and FAILURE carry the block between Content-Type and Content-Length;
// Raw() has neither the block nor a Content-Type.
const std::string CORS =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\n";

// Built from CORS while the program starts, so it has to stay below CORS: constants of one source
// file are initialised in the order they are written.
const std::string FAILURE =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n" + CORS + "Content-Length: 0\r\n\r\n";

// The length counts bytes, not characters, so a two-byte UTF-8 letter adds 2. Ok("") is a 200 with
// "Content-Length: 0", which several actions give as their failure answer; it differs from FAILURE
// in its status.
std::string Ok(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + CORS + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The answer of a successful fileRead. The bytes are held in a std::string, so NUL bytes inside
// file contents count in the length and in the comparison.
std::string Raw(const std::string& bytes)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
}

// The plain yes or no answer. "No" is still a 200: a missing file or a refused path gives
// Flag(false), while the 500 of FAILURE is for requests that are not accepted at all.
std::string Flag(bool value) { return Ok(value ? "{\"value\":true}" : "{\"value\":false}"); }

// The numbered failure of fileRead, fileWrite and fileTruncate. In these tests 1 goes with a file
// that cannot be opened, 2 with a data part that is too short or too large, and 3 with a range
// that starts at or beyond the end of the file or ends before it starts.
std::string Coded(int error) { return Ok("{\"value\":false,\"error\":" + std::to_string(error) + "}"); }

// A JSON string of a path (the test's paths need no escapes but quotes).
std::string J(const std::string& text) { return "\"" + text + "\""; }

// The optional upload of a request. A default-made one stands for "no file part", which is why it
// serves as the default argument of Call() and Act().
struct FilePart {
    std::string data;
    // Kept apart from the data so that a part with no bytes differs from no part at all: Body()
    // looks at this flag and not at the length.
    bool present = false;
};

// The request header names this text as it is, while each delimiter in the body has two more
// dashes in front. It must not occur in a field or in the uploaded data, or the body would be
// split there.
const std::string BOUNDARY = "------------------------corvanefh";

// Builds the multipart body by hand. Fields keep the order of the vector, and their values go in
// unescaped. The file part comes after them, and the last delimiter ends in two more dashes to
// close the form.
std::string Body(const std::vector<std::pair<std::string, std::string>>& fields, const FilePart& file)
{
    std::string body;
    for (const auto& field : fields)
        body += "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n" +
                field.second + "\r\n";
    if (file.present)
        body += "--" + BOUNDARY +
                "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"data.bin\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" +
                file.data + "\r\n";
    return body + "--" + BOUNDARY + "--\r\n";
}

// One request over a fresh connection; everything the server sent until it closed.
std::string Exchange(int port, const std::string& request)
{
    // A plain socket is used so that the status line and headers reach the test byte for byte as
    // the server sent them.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The limit holds for each recv, not for the whole exchange. If nothing arrives for 60 s, recv
    // fails and the loop below ends with what came so far, so a connection left open cannot hang
    // the test.
    timeval timeout{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // When the connection fails the answer stays empty, so the caller's comparison fails with a
    // readable difference.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        std::size_t sent = 0;
        while (sent < request.size()) {
            // send may take only part of a large body, hence the loop. Without MSG_NOSIGNAL, a
            // server that closes early, say on a part over 64 MiB, would end the test process with
            // SIGPIPE.
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            // A failed send ends only the sending; the reading below still runs and can pick up an
            // answer given before the whole body was taken.
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        char buffer[65536];
        // Reads up to the close and not up to Content-Length, so surplus bytes or a second answer
        // on the connection end up in the result, where a comparison shows them.
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// Adds the header from OwnSecretHeader() to the request. The page in the Chromium test posts its
// form without that header and expects a 500.
std::string PostRaw(int port, const std::string& body)
{
    return Exchange(port, "POST /fileHandle HTTP/1.1\r\nHost: 127.0.0.1\r\n" + testutil::OwnSecretHeader() +
                              "\r\nContent-Type: multipart/form-data; "
                              "boundary=" +
                              BOUNDARY + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The body of a 200 answer (empty when the answer is not one whole 200 answer).
std::string BodyOf(const std::string& answer)
{
    const std::string::size_type end = answer.find("\r\n\r\n");
    const std::string::size_type length = answer.find("Content-Length: ");
    // The first 15 characters are exactly "HTTP/1.1 200 OK". A 200 with no content gives "" as
    // well, so a test that must tell the two apart compares the raw answer.
    if (answer.compare(0, 15, "HTTP/1.1 200 OK") != 0 || end == std::string::npos || length == std::string::npos)
        return "";
    const std::string body = answer.substr(end + 4);
    // stoull stops at the first character that is no digit, so the rest of the headers after the
    // number does no harm. A wrong length gives a marker text that none of the expected bodies
    // equals, so a cut or overlong answer fails the test.
    return std::stoull(answer.substr(length + 16)) == body.size() ? body : "<length mismatch>";
}

std::string ErrorLog(const TrayProcess& tray)
{
    // Only the root is quoted; the star has to stay outside the quotes for the shell to expand it.
    // With no log file the result is an empty text.
    return ShellOutput("cat " + ShellQuote(tray.Root()) + "/log/CORVANE/*_ERROR.LOG 2>/dev/null");
}

// The file system's free count, reserved blocks included (as the agent's existdir gives it).
uint64_t FreeBytes(const std::string& path)
{
    struct statvfs info;
    // f_bfree includes the blocks reserved for root, which f_bavail would leave out. The cast
    // comes before the multiplication so that the product is computed in 64 bits. A failed call
    // gives 0.
    return statvfs(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.f_bfree) * info.f_frsize : 0;
}

bool Exists(const std::string& path)
{
    struct stat info;
    // lstat looks at the entry itself, so a symbolic link counts as existing even when its target
    // does not.
    return lstat(path.c_str(), &info) == 0;
}

int Mode(const std::string& path) { return testutil::FileMode(path); }

// Makes a file of the given length without writing its blocks, so 5 GiB take next to no disk
// space. The tail lands in the last bytes and must not be longer than the size. The function
// returns void because the ASSERT macros need that.
void Sparse(const std::string& path, uint64_t size, const std::string& tail = "")
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    if (!tail.empty()) {
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
                  static_cast<ssize_t>(tail.size()));
    }
    close(fd);
}

// googletest makes a new fixture object for each test, so each has its own desktop, tray and
// folder. The tests call StartTray() themselves because some need another user or extra
// environment variables first.
class FileHandleTray : public ::testing::Test {
protected:
    // The desktop has to exist first, as the tray process is built on a reference to it. Requests
    // made with Call() and Act() need this to have run, because it sets the port.
    void StartTray(const TrayOptions& options = TrayOptions())
    {
        m_desktop.reset(new TrayDesktop());
        m_tray.reset(new TrayProcess(*m_desktop, options));
        ASSERT_TRUE(m_tray->Start()) << m_tray->Output();
        // The plain HTTP requests of Exchange() go to the port one above the number that Port()
        // gives.
        m_port = m_tray->Port() + 1;
    }

    void TearDown() override
    {
        // The tray goes before the desktop it was started on. Both go before the fixture's members
        // are destroyed; without these resets m_files, declared last of the three, would be
        // destroyed while the tray still ran.
        m_tray.reset();
        m_desktop.reset();
    }

    // "_action" and "_param", then the data part when given; the raw answer.
    std::string Call(const std::string& action, const std::string& param, const FilePart& file = FilePart())
    {
        // An empty action leaves the "_action" field out altogether instead of sending it empty;
        // that is how the missing-action case is made.
        std::vector<std::pair<std::string, std::string>> fields;
        if (!action.empty())
            fields.push_back({"_action", action});
        fields.push_back({"_param", param});
        return PostRaw(m_port, Body(fields, file));
    }

    // A call whose "_param" names the action again, with the given members.
    std::string Act(const std::string& action, const std::string& members, const FilePart& file = FilePart())
    {
        // The members are ready JSON text without braces or a leading comma. Act("getFileSize",
        // "\"filePath\":\"/x\"") sends {"action":"getFileSize","filePath":"/x"} as "_param". Tests
        // that need the two action names to differ use Call() instead.
        return Call(action, "{\"action\":" + J(action) + (members.empty() ? "" : "," + members) + "}", file);
    }

    std::string Dir() const { return m_files.path(); }
    std::string F(const std::string& name) const { return m_files.file(name); }

    std::unique_ptr<TrayDesktop> m_desktop;
    std::unique_ptr<TrayProcess> m_tray;
    TempDir m_files;
    int m_port = 0;
};

// One row of a table: the name is printed when the row fails, the members are JSON text as Act()
// takes it, and the expected text is the whole raw answer.
struct Case {
    std::string name;
    std::string action;
    std::string members;
    std::string expected;
};

// Uses EXPECT, so a failing row does not stop the later ones. The rows run in order on the same
// files, so a row that makes something is seen by those after it.
void RunTable(const std::vector<Case>& cases,
              const std::function<std::string(const std::string&, const std::string&)>& call)
{
    for (const Case& c : cases)
        EXPECT_EQ(call(c.action, c.members), c.expected) << c.name;
}

}  // namespace

TEST_F(FileHandleTray, FrameAndQueries)
{
    StartTray();
    WriteFile(F("ten.bin"), "0123456789");
    WriteFile(F("zero.bin"), "");
    // 5 GiB is 5368709120, more than 32 bits hold. Cut to 32 bits it would be reported as
    // 1073741824.
    Sparse(F("big.bin"), 5ull << 30);
    mkdir(F("folder").c_str(), 0755);
    mkdir(F("hidden").c_str(), 0755);
    WriteFile(F("hidden/.dot"), "x");
    mkdir(F("emptyfolder").c_str(), 0755);
    ASSERT_EQ(symlink(F("folder").c_str(), F("folderlink").c_str()), 0);
    ASSERT_EQ(symlink(F("nowhere").c_str(), F("broken").c_str()), 0);
    mkdir(F("a").c_str(), 0755);
    // The start of the members in nearly every call below; J() adds the quoted path behind it.
    const std::string p = "\"filePath\":";
    auto call = [this](const std::string& action, const std::string& members) { return Act(action, members); };
    // The rows pin down some less obvious answers: sameFile ignores the size for a folder, takes a
    // file's size as a number or as text, and says no when none is given; createDirectories says
    // yes to a path that already exists, even as a file, but no to one below a file.
    RunTable(
        {
            {"size of a file", "getFileSize", p + J(F("ten.bin")), Ok("{\"value\":true,\"fileSize\":10}")},
            {"size over 4 GiB", "getFileSize", p + J(F("big.bin")), Ok("{\"value\":true,\"fileSize\":5368709120}")},
            {"size of a folder", "getFileSize", p + J(F("folder")), Flag(false)},
            {"size of a missing path", "getFileSize", p + J(F("missing")), Flag(false)},
            {"link to a folder", "isDirectory", p + J(F("folderlink")), Flag(true)},
            {"file is no folder", "isDirectory", p + J(F("ten.bin")), Flag(false)},
            {"missing is no folder", "isDirectory", p + J(F("missing")), Flag(false)},
            {"zero-byte file", "isEmpty", p + J(F("zero.bin")), Flag(true)},
            {"folder with a hidden file", "isEmpty", p + J(F("hidden")), Flag(false)},
            {"empty folder", "isEmpty", p + J(F("emptyfolder")), Flag(true)},
            {"missing is not empty", "isEmpty", p + J(F("missing")), Flag(false)},
            {"folder is the same", "sameFile", p + J(F("folder")) + ",\"fileSize\":123", Flag(true)},
            {"size as a text", "sameFile", p + J(F("ten.bin")) + ",\"fileSize\":\"10\"", Flag(true)},
            {"no size given", "sameFile", p + J(F("ten.bin")), Flag(false)},
            {"missing file", "sameFile", p + J(F("missing")) + ",\"fileSize\":0", Flag(false)},
            {"times of a broken link", "getFileTimes", p + J(F("broken")), Flag(false)},
            {"existing file is made", "createDirectories", p + J(F("ten.bin")), Flag(true)},
            {"chain below a", "createDirectories", p + J(F("a/b/c")), Flag(true)},
            {"below a file", "createDirectories", p + J(F("ten.bin/x")), Flag(false)},
        },
        call);
    // Folder a was there before the call, so b and c are the ones it made. The folder in the
    // middle of the chain must get the same mode as the last.
    EXPECT_EQ(Mode(F("a/b")), 0755);
    EXPECT_EQ(Mode(F("a/b/c")), 0755);

    struct stat info;
    ASSERT_EQ(lstat(F("ten.bin").c_str(), &info), 0);
    // "createTime" is compared with st_ctime, which on Linux is the time of the last change to the
    // inode and not the time the file was made. All three are whole seconds.
    EXPECT_EQ(Act("getFileTimes", p + J(F("ten.bin"))),
              Ok("{\"value\":true,\"createTime\":" + std::to_string(info.st_ctime) + ",\"modifiedTime\":" +
                 std::to_string(info.st_mtime) + ",\"accessTime\":" + std::to_string(info.st_atime) + "}"));

    // "_param" is empty here, which is no JSON, yet the action answers with its three empty
    // members.
    EXPECT_EQ(Call("networkDrive", ""), Ok("{\"_networkPath\":\"\",\"_connectionName\":\"\",\"_remainingPath\":\"\"}"));

    // The frame: unknown and missing actions, a JSON that names another action, a
    // "_param" that is not JSON.
    EXPECT_EQ(Call("GetFileSize", "{\"action\":\"GetFileSize\"}"), FAILURE);
    EXPECT_EQ(Call("", "{}"), FAILURE);
    // ten.bin is a file with a size, so the "no" comes from the two action names differing and not
    // from the path.
    EXPECT_EQ(Call("getFileSize", "{\"action\":\"isDirectory\",\"filePath\":" + J(F("ten.bin")) + "}"), Flag(false));
    EXPECT_EQ(Call("createFile", "{\"action\":\"fileCreate\",\"filePath\":" + J(F("made")) + "}"), Flag(false));
    // The names are compared before anything is done: the refused createFile above has left no
    // file behind.
    EXPECT_FALSE(Exists(F("made")));
    EXPECT_EQ(Call("isDirectory", "not json"), Flag(false));
    // searchFileInfo fails with an empty 200 and not with a false flag. The folder exists, so the
    // differing action name is the cause.
    EXPECT_EQ(Call("searchFileInfo", "{\"action\":\"x\",\"filePath\":" + J(Dir()) + "}"), Ok(""));

    // Paths with "." or ".." segments or a NUL: the failure answer, nothing made, a log line.
    EXPECT_EQ(Act("getFileSize", p + J(Dir() + "/folder/../ten.bin")), Flag(false));
    EXPECT_EQ(Act("createDirectories", p + J(Dir() + "/./dotmade")), Flag(false));
    EXPECT_EQ(Act("createFile", p + J(F("nul\\u0000made"))), Flag(false));
    // The target of a rename is checked like the source. The source is a good path here, and
    // ten.bin must still be in its place afterwards.
    EXPECT_EQ(Act("fileRename", p + J(F("ten.bin")) + ",\"newFilePath\":" + J(Dir() + "/a/../renamed")), Flag(false));
    EXPECT_EQ(Act("searchFileInfo", p + J(Dir() + "/.")), Ok(""));
    EXPECT_FALSE(Exists(F("dotmade")));
    EXPECT_FALSE(Exists(F("nul")));
    EXPECT_FALSE(Exists(F("renamed")));
    EXPECT_TRUE(Exists(F("ten.bin")));
    const std::string log = ErrorLog(*m_tray);
    // The NUL is written as "?" in the log, so the line stays whole and readable.
    EXPECT_NE(log.find("fileHandle createFile: refused path \"" + F("nul?made") + "\""), std::string::npos) << log;
    EXPECT_NE(log.find("fileHandle createDirectories: refused path \"" + Dir() + "/./dotmade\""), std::string::npos);
    EXPECT_NE(log.find("fileHandle fileRename: refused path"), std::string::npos);
    EXPECT_NE(log.find("fileHandle getFileSize: refused path"), std::string::npos);
}

TEST_F(FileHandleTray, SearchFileInfoListings)
{
    StartTray();
    const std::string p = "\"filePath\":";
    WriteFile(F("one.txt"), "abc");
    // A path to a file gives a list with that one file in it.
    EXPECT_EQ(Act("searchFileInfo", p + J(F("one.txt"))),
              Ok("[{\"filePath\":" + J(F("one.txt")) + ",\"fileName\":\"one.txt\",\"parentPath\":" + J(Dir()) +
                 ",\"isFile\":true,\"fileSize\":3}]"));
    mkdir(F("e").c_str(), 0755);
    // An empty folder is listed as itself, and a folder's entry has no "fileSize" member.
    EXPECT_EQ(
        Act("searchFileInfo", p + J(F("e"))),
        Ok("[{\"filePath\":" + J(F("e")) + ",\"fileName\":\"e\",\"parentPath\":" + J(Dir()) + ",\"isFile\":false}]"));
    // A missing path gives an empty body, not "[]". fileSearch differs here: it answers "[]" for a
    // missing path.
    EXPECT_EQ(Act("searchFileInfo", p + J(F("missing"))), Ok(""));

    // d holds a.txt and s; s holds b.bin and the empty folder e; a link to a file is
    // listed with the file's size, a linked folder is not entered, a broken link and a
    // FIFO are passed over.
    for (const char* folder : {"d", "d/s", "d/s/e", "d/full"})
        mkdir(F(folder).c_str(), 0755);
    WriteFile(F("d/a.txt"), "12345");
    WriteFile(F("d/s/b.bin"), "xy");
    WriteFile(F("d/full/inside"), "z");
    ASSERT_EQ(symlink(F("d/a.txt").c_str(), F("d/s/alink").c_str()), 0);
    ASSERT_EQ(symlink(F("d/full").c_str(), F("d/s/dirlink").c_str()), 0);
    ASSERT_EQ(symlink(F("d/s/e").c_str(), F("d/s/emptylink").c_str()), 0);
    ASSERT_EQ(symlink(F("gone").c_str(), F("d/s/broken").c_str()), 0);
    ASSERT_EQ(mkfifo(F("d/s/fifo").c_str(), 0644), 0);
    // The trailing slash must not show up in the answer: the expected paths below have a single
    // slash after d.
    const std::string body = BodyOf(Act("searchFileInfo", p + J(F("d") + "/")));
    const std::string d = F("d");
    // A size below zero marks a folder, whose entry ends with "isFile":false and has no size.
    auto item = [](const std::string& path, const std::string& name, const std::string& parent, int size) {
        return "{\"filePath\":" + J(path) + ",\"fileName\":" + J(name) + ",\"parentPath\":" + J(parent) +
               (size < 0 ? ",\"isFile\":false}" : ",\"isFile\":true,\"fileSize\":" + std::to_string(size) + "}");
    };
    // d, s and full have no entry of their own since they are not empty; only their contents are
    // listed. The link to full is left out, while the link to the empty folder e is listed as an
    // empty folder is.
    const std::vector<std::string> expected = {
        item(d + "/a.txt", "a.txt", d, 5),
        item(d + "/s/b.bin", "b.bin", d + "/s", 2),
        item(d + "/s/e", "e", d + "/s", -1),
        item(d + "/s/alink", "alink", d + "/s", 5),
        item(d + "/s/emptylink", "emptylink", d + "/s", -1),
        item(d + "/full/inside", "inside", d + "/full", 1),
    };
    // The order in which a file system returns names is not fixed, so each entry is looked for on
    // its own.
    for (const std::string& one : expected)
        EXPECT_NE(body.find(one), std::string::npos) << one << "\n" << body;
    // Nothing else: the items and their separators only.
    EXPECT_EQ(body.size(), [&]() {
        // Two brackets plus one comma between neighbours: for six entries 2 + 6 - 1 = 7 characters
        // on top of the entries. With each entry found and the total length equal, there is no
        // room for another one.
        std::size_t size = 2 + expected.size() - 1;
        for (const std::string& one : expected)
            size += one.size();
        return size;
    }()) << body;
    // Names are JSON-escaped as JSON requires and otherwise written as they are; bytes
    // that are not UTF-8 are dropped.
    mkdir(F("names").c_str(), 0755);
    // The name holds a quote, a backslash, a line feed, a control character and a two-byte UTF-8
    // letter. The first four must come back escaped, the letter as its own two bytes.
    WriteFile(F("names/q\"uo\\te\nline\x01\xc3\xa9"), "1");
    WriteFile(F("names/bad\xff.txt"), "22");
    const std::string escaped = BodyOf(Act("searchFileInfo", p + J(F("names"))));
    EXPECT_NE(escaped.find("\"fileName\":\"q\\\"uo\\\\te\\nline\\u0001\xc3\xa9\""), std::string::npos) << escaped;
    EXPECT_NE(escaped.find("\"fileName\":\"bad.txt\""), std::string::npos) << escaped;
    // fileSearch must escape names in the same way. The pattern asks for the accented letter at
    // the end of the name, so the other file in the folder does not match.
    const std::string searched = BodyOf(
        Call("fileSearch",
             "{\"uuid\":\"n\",\"action\":\"fileSearch\",\"pattern\":\"\xc3\xa9$\",\"path\":" + J(F("names")) + "}"));
    EXPECT_EQ(searched, "[{\"name\":\"q\\\"uo\\\\te\\nline\\u0001\xc3\xa9\",\"size\":1}]");

    // A listing far beyond the answer buffer's first size.
    mkdir(F("many").c_str(), 0755);
    ASSERT_EQ(
        Shell("cd " + ShellQuote(F("many")) + " && seq -f 'a-long-enough-file-name-%05g.dat' 1 20000 | xargs touch"),
        0);
    const std::string many = BodyOf(Act("searchFileInfo", p + J(F("many"))));
    std::size_t files = 0;
    for (std::string::size_type at = many.find("\"isFile\":true"); at != std::string::npos;
         at = many.find("\"isFile\":true", at + 1))
        ++files;
    EXPECT_EQ(files, 20000u);
    // 2 MiB over 20000 entries is about 105 bytes each. The closing bracket checked next shows
    // that the end of the list was not cut off.
    EXPECT_GT(many.size(), 2u << 20);
    EXPECT_EQ(many.back(), ']');

    // A sub-folder's contents follow it directly: b.bin, e and the links of s together.
    const std::string::size_type first = body.find("\"b.bin\"");
    const std::string::size_type inside = body.find("\"inside\"");
    const std::string::size_type last = body.find("\"emptylink\"");
    // Whether s or full is read first is open, and so is the order inside s. The one file of full
    // may therefore come before or after the two entries of s, but not between them.
    EXPECT_TRUE(inside < std::min(first, last) || inside > std::max(first, last)) << body;
}

TEST_F(FileHandleTray, NamesAndContents)
{
    StartTray();
    const std::string p = "\"filePath\":";
    mkdir(F("n").c_str(), 0755);
    // a.txt and a(1).txt both exist, so the first free number for a.txt is 2; the other names
    // start at 1.
    for (const char* name : {"n/a.txt", "n/a(1).txt", "n/archive.tar.gz", "n/README", "n/.bashrc"})
        WriteFile(F(name), "x");
    auto numbering = [](const std::string& name) { return Ok("{\"value\":true,\"newFileName\":" + J(name) + "}"); };
    auto call = [this](const std::string& action, const std::string& members) { return Act(action, members); };
    // The number goes in front of the last dot, or at the end when there is none. In ".bashrc" the
    // last dot is the first character, so nothing stands before the number. A file that does not
    // exist gets no new name, and "fileName" must be a bare name.
    RunTable(
        {
            {"second number", "getNumberingFileName", p + J(F("n/a.txt")), numbering("a(2).txt")},
            {"last dot", "getNumberingFileName", p + J(F("n/archive.tar.gz")), numbering("archive.tar(1).gz")},
            {"no dot", "getNumberingFileName", p + J(F("n/README")), numbering("README(1)")},
            {"leading dot", "getNumberingFileName", p + J(F("n/.bashrc")), numbering("(1).bashrc")},
            {"missing", "getNumberingFileName", p + J(F("n/none.txt")), Flag(false)},
            {"folder and name", "getNumberingFileName", p + J(F("n")) + ",\"fileName\":\"a.txt\"",
             numbering("a(2).txt")},
            {"name with a folder", "getNumberingFileName", p + J(Dir()) + ",\"fileName\":\"n/a.txt\"", Flag(false)},
            {"name ..", "getNumberingFileName", p + J(F("n")) + ",\"fileName\":\"..\"", Flag(false)},
        },
        call);

    // Rename onto an existing file replaces it; a missing source fails.
    WriteFile(F("from"), "new");
    WriteFile(F("to"), "old");
    EXPECT_EQ(Act("fileRename", p + J(F("from")) + ",\"newFilePath\":" + J(F("to"))), Flag(true));
    EXPECT_EQ(ReadFile(F("to")), "new");
    // The first rename moved the source away, so the same source is now missing.
    EXPECT_EQ(Act("fileRename", p + J(F("from")) + ",\"newFilePath\":" + J(F("to2"))), Flag(false));

    // Truncate only grows; a missing file is made with the length, mode 0666 less the umask.
    WriteFile(F("hundred"), std::string(100, 'h'));
    // Asking for 50 on a 100-byte file answers yes and leaves it alone; asking for 200 adds 100
    // zero bytes. Sizes are also taken as text, as the 4096 below shows.
    EXPECT_EQ(Act("fileTruncate", p + J(F("hundred")) + ",\"truncateSize\":50"), Flag(true));
    EXPECT_EQ(ReadFile(F("hundred")), std::string(100, 'h'));
    EXPECT_EQ(Act("fileTruncate", p + J(F("hundred")) + ",\"truncateSize\":200"), Flag(true));
    EXPECT_EQ(ReadFile(F("hundred")), std::string(100, 'h') + std::string(100, '\0'));
    EXPECT_EQ(Act("fileTruncate", p + J(F("grown")) + ",\"truncateSize\":\"4096\""), Flag(true));
    EXPECT_EQ(ReadFile(F("grown")), std::string(4096, '\0'));
    EXPECT_EQ(Mode(F("grown")), 0644);
    EXPECT_EQ(Act("fileTruncate", p + J(F("nofolder/x")) + ",\"truncateSize\":1"), Coded(1));
    // With a differing action name fileTruncate answers with an empty 200, unlike getFileSize or
    // createFile, which answer false.
    EXPECT_EQ(Call("fileTruncate", "{\"action\":\"fileRead\"}"), Ok(""));

    // Ranged reads of a 10-byte file, an empty file, beyond 4 GiB, and the 64 MiB cap.
    WriteFile(F("ten"), "0123456789");
    WriteFile(F("empty"), "");
    // The file is 5 GiB and 8 bytes long, so "tailtail" starts at exactly 5 GiB, and an offset cut
    // to 32 bits would read or write somewhere else.
    Sparse(F("huge"), (5ull << 30) + 8, "tailtail");
    Sparse(F("hundredmib"), 100ull << 20);
    // Offsets are passed as JSON text so that a case can send a number or a quoted number.
    auto range = [&](const std::string& file, const std::string& start, const std::string& end) {
        return Act("fileRead", p + J(F(file)) + ",\"startOffset\":" + start + ",\"endOffset\":" + end);
    };
    // Both ends are included: 2 to 5 gives four bytes. An end beyond the file is cut to its last
    // byte.
    EXPECT_EQ(range("ten", "2", "5"), Raw("2345"));
    EXPECT_EQ(range("ten", "2", "100"), Raw("23456789"));
    EXPECT_EQ(range("ten", "9", "9"), Raw("9"));
    // The end is the largest 64-bit value, where a length computed as end - start + 1 would wrap
    // round to 0. The answer must be the whole file.
    EXPECT_EQ(range("ten", "\"0\"", "\"18446744073709551615\""), Raw("0123456789"));
    // A start equal to the file size is already out of range. The empty file is the exception: 0
    // to 0 gives an empty 200.
    EXPECT_EQ(range("ten", "10", "12"), Coded(3));
    EXPECT_EQ(range("ten", "5", "4"), Coded(3));
    EXPECT_EQ(range("missing", "0", "1"), Coded(1));
    EXPECT_EQ(range("empty", "0", "0"), Raw(""));
    EXPECT_EQ(range("huge", std::to_string((5ull << 30) + 4), std::to_string((5ull << 30) + 100)), Raw("tail"));
    const std::string capped = range("hundredmib", "0", std::to_string(100ull << 20));
    // The header block is 17 + 26 + 2 = 45 characters long, and 67108864 is 64 MiB. A longer range
    // is shortened and still answered with 200, so a caller has to look at the length it got.
    EXPECT_EQ(capped.substr(0, 45), "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n");
    EXPECT_EQ(capped.size(), 45 + (64u << 20));
    EXPECT_EQ(Call("fileRead", "{\"action\":\"fileWrite\",\"filePath\":" + J(F("ten")) + "}"), Flag(false));

    // Writes: a new file, a gap of zeros, beyond 4 GiB; a part shorter than
    // "bufferLength", no data part and a part over 64 MiB are refused before the file
    // is touched; a shorter "bufferLength" writes only its bytes.
    auto write = [&](const std::string& file, uint64_t start, uint64_t length, const FilePart& data) {
        return Act("fileWrite",
                   p + J(F(file)) + ",\"startOffset\":" + std::to_string(start) +
                       ",\"bufferLength\":" + std::to_string(length),
                   data);
    };
    FilePart five{"hello", true};
    EXPECT_EQ(write("written", 0, 5, five), Ok("{\"value\":true,\"writeSize\":5}"));
    EXPECT_EQ(ReadFile(F("written")), "hello");
    EXPECT_EQ(Mode(F("written")), 0644);
    // The file had 10 bytes, so writing at 100 leaves a gap of 90 zero bytes and a length of 105.
    EXPECT_EQ(write("ten", 100, 5, five), Ok("{\"value\":true,\"writeSize\":5}"));
    EXPECT_EQ(ReadFile(F("ten")), "0123456789" + std::string(90, '\0') + "hello");
    EXPECT_EQ(write("huge", 5ull << 30, 5, five), Ok("{\"value\":true,\"writeSize\":5}"));
    // "hello" has replaced the first five bytes of "tailtail", which leaves "ail". The write must
    // not shorten the file or touch what lies behind it.
    EXPECT_EQ(range("huge", std::to_string(5ull << 30), std::to_string((5ull << 30) + 7)), Raw("helloail"));
    EXPECT_EQ(write("short", 0, 6, five), Coded(2));
    EXPECT_FALSE(Exists(F("short")));
    EXPECT_EQ(write("prefix", 0, 2, five), Ok("{\"value\":true,\"writeSize\":2}"));
    EXPECT_EQ(ReadFile(F("prefix")), "he");
    EXPECT_EQ(write("nodata", 0, 5, FilePart()), Flag(false));
    EXPECT_FALSE(Exists(F("nodata")));
    // Five bytes are asked for and the part holds far more, so the refusal comes from the size of
    // the part, one byte over 64 MiB, and not from "bufferLength".
    EXPECT_EQ(write("toolarge", 0, 5, FilePart{std::string((64u << 20) + 1, 'b'), true}), Coded(2));
    EXPECT_FALSE(Exists(F("toolarge")));
    EXPECT_EQ(write("nofolder/x", 0, 5, five), Coded(1));
    EXPECT_EQ(Call("fileWrite", "{\"action\":\"fileRead\",\"filePath\":" + J(F("other")) + "}", five), Ok(""));
    EXPECT_FALSE(Exists(F("other")));

    // Create: emptied with "isTrunc", kept without, fails in a missing folder; new files
    // are 0644, never executable.
    WriteFile(F("kib"), std::string(1024, 'k'));
    EXPECT_EQ(Act("createFile", p + J(F("kib")) + ",\"isTrunc\":false"), Flag(true));
    EXPECT_EQ(ReadFile(F("kib")).size(), 1024u);
    EXPECT_EQ(Act("createFile", p + J(F("kib")) + ",\"isTrunc\":true"), Flag(true));
    EXPECT_EQ(ReadFile(F("kib")), "");
    EXPECT_EQ(Act("createFile", p + J(F("fresh"))), Flag(true));
    EXPECT_EQ(Mode(F("fresh")), 0644);
    EXPECT_EQ(Act("createFile", p + J(F("nofolder/x"))), Flag(false));
    // n is a folder, which cannot be opened as a file to write.
    EXPECT_EQ(Act("createFile", p + J(F("n"))), Flag(false));
}

TEST_F(FileHandleTray, MebibyteRoundTripOverHttps)
{
    StartTray();
    std::string data(1 << 20, '\0');
    // 7919 is odd, so the bytes run through all 256 values before they repeat, and i / 4096 shifts
    // each 4 KiB block by one more. The 256 blocks of the mebibyte all differ, so a lost, doubled
    // or swapped block shows in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7919 + i / 4096) & 0xff);
    WriteFile(F("source"), data);
    const std::string param =
        "{\"action\":\"fileWrite\",\"filePath\":" + J(F("copy")) + ",\"startOffset\":0,\"bufferLength\":1048576}";
    EXPECT_EQ(m_tray->Curl("/fileHandle", {"_action=fileWrite", "_param=" + param, "_file=@" + F("source")}, true),
              "{\"value\":true,\"writeSize\":1048576}");
    // The end is included, so the last offset is 1048576 - 1.
    const std::string read =
        "{\"action\":\"fileRead\",\"filePath\":" + J(F("copy")) + ",\"startOffset\":0,\"endOffset\":1048575}";
    // curl writes the body to the file and the headers to its standard output, so the returned
    // text is the header block alone.
    const std::string headers = m_tray->Curl("/fileHandle", {"_action=fileRead", "_param=" + read}, true,
                                             "-o " + ShellQuote(F("back")) + " -D -");
    EXPECT_EQ(headers, "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n");
    EXPECT_EQ(ReadFile(F("copy")), data);
    EXPECT_EQ(ReadFile(F("back")), data);
}

TEST_F(FileHandleTray, ExistFileAndSearch)
{
    StartTray();
    const std::string p = "\"filePath\":";
    WriteFile(F("src.txt"), "s");
    mkdir(F("a").c_str(), 0755);
    // The free count that includes reserved blocks, not the space available to the user.
    const uint64_t before = FreeBytes(Dir());
    const std::string answer = BodyOf(Act("existFile", p + J(F("src.txt")) + ",\"isOrigin\":true"));
    const uint64_t after = FreeBytes(Dir());
    std::smatch space;
    ASSERT_TRUE(std::regex_match(answer, space, std::regex("\\{\"value\":true,\"freeDiskSpace\":([0-9]+)\\}")))
        << answer;
    const uint64_t reported = std::stoull(space[1]);
    // Other programs may use or free disk space between the calls, so the reported count only has
    // to lie within 256 MiB of the range measured before and after.
    EXPECT_LE(reported, std::max(before, after) + (256u << 20));
    EXPECT_GE(reported + (256u << 20), std::min(before, after));

    const std::string usable = "\\{\"value\":true,\"freeDiskSpace\":[0-9]+\\}";
    auto matches = [&](const std::string& raw, const std::string& pattern) {
        return std::regex_match(BodyOf(raw), std::regex(pattern));
    };
    auto error = [](const std::string& code) { return Ok("{\"value\":false,\"errorMessage\":" + J(code) + "}"); };
    EXPECT_TRUE(matches(Act("existFile", p + J(F("a")) + ",\"isOrigin\":true"), usable));
    // With "isOrigin" the path itself has to exist. Without it the path is a target still to be
    // made: a/b/c passes as folder a is there, while a file in the way is an invalid path and a
    // relative path with no existing folder at all does not exist.
    EXPECT_EQ(Act("existFile", p + J(F("nosrc")) + ",\"isOrigin\":true"), error("ERROR_EXISTSDIR_NOT_EXISTS"));
    EXPECT_TRUE(matches(Act("existFile", p + J(F("a/b/c")) + ",\"isOrigin\":false"), usable));
    EXPECT_TRUE(matches(Act("existFile", p + J(F("a"))), usable));
    EXPECT_EQ(Act("existFile", p + J(F("src.txt"))), error("ERROR_EXISTSDIR_INVALID_PATH"));
    EXPECT_EQ(Act("existFile", p + J(F("src.txt/below"))), error("ERROR_EXISTSDIR_INVALID_PATH"));
    EXPECT_EQ(Act("existFile", p + J("corvane-none-xq/a/b")), error("ERROR_EXISTSDIR_NOT_EXISTS"));
    EXPECT_EQ(Act("existFile", p + J(F("a/../a"))), error("ERROR_EXISTSDIR_INVALID_PATH"));
    EXPECT_EQ(Call("existFile", "{\"action\":\"existDir\"}"), Ok(""));
    // A bare name lies in the tray's current folder (the test's): no error beside "value" true.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // The process id keeps test runs in the same folder apart. The file lies outside m_files, so
    // it is removed by hand below.
    const std::string bare = "corvane-fh-" + std::to_string(getpid()) + ".txt";
    WriteFile(std::string(cwd) + "/" + bare, "b");
    EXPECT_TRUE(matches(Act("existFile", p + J(bare) + ",\"isOrigin\":true"), usable));
    unlink((std::string(cwd) + "/" + bare).c_str());
    // An error other than a permission one: its name and the error-log line.
    ASSERT_EQ(symlink(F("loop").c_str(), F("loop").c_str()), 0);
    // The link points to itself, so following it fails with ELOOP, which is 40 on Linux: the
    // number looked for in the log line.
    EXPECT_EQ(Act("existFile", p + J(F("loop")) + ",\"isOrigin\":true"), error("ERROR_EXISTSDIR_INVALID_PATH"));
    EXPECT_TRUE(std::regex_search(ErrorLog(*m_tray), std::regex("(^|\n)[^\t\n]+\tExistDir : error code \\(40\\)\r\n")))
        << ErrorLog(*m_tray);

    // Searches.
    for (const char* folder : {"t", "t/sub", "t/empty", "t/sub/deep"})
        mkdir(F(folder).c_str(), 0755);
    WriteFile(F("t/a.txt"), "aa");
    WriteFile(F("t/b.doc"), "bbb");
    WriteFile(F("t/c.TXT"), "c");
    WriteFile(F("t/a.txt.bak"), "x");
    WriteFile(F("t/sub/report.pdf"), "rrrr");
    WriteFile(F("t/sub/REPORT2.txt"), "RR");
    // Made for the pattern with nested repeats further down: sixty letters that can be split in a
    // huge number of ways, and then a letter that makes the match fail.
    WriteFile(F("t/sub/deep/" + std::string(60, 'a') + "b"), "q");
    auto search = [&](const std::string& pattern, bool caseInsensitive, const std::string& path) {
        return Call("fileSearch", "{\"uuid\":\"u1\",\"action\":\"fileSearch\",\"pattern\":" + J(pattern) +
                                      ",\"path\":" + J(path) +
                                      ",\"caseInsensitive\":" + (caseInsensitive ? "true" : "false") + "}");
    };
    // The names an answer lists, in its order.
    auto names = [](const std::string& raw) {
        // A multiset ignores the order of the answer but still shows a name listed twice.
        std::multiset<std::string> found;
        const std::string body = BodyOf(raw);
        std::regex entry("\\{\"name\":\"([^\"]*)\",\"size\":([0-9]+)\\}");
        for (auto it = std::sregex_iterator(body.begin(), body.end(), entry); it != std::sregex_iterator(); ++it)
            found.insert((*it)[1].str() + ":" + (*it)[2].str());
        return found;
    };
    using Names = std::multiset<std::string>;
    const std::string t = F("t");
    // A wildcard pattern has to cover the whole name and is matched by case even with the flag on,
    // so a.txt.bak and c.TXT are missing. The expression "txt$" does follow the flag, as the next
    // two cases show.
    EXPECT_EQ(names(search("*.txt", true, t)), (Names{"a.txt:2", "REPORT2.txt:2"}));
    EXPECT_EQ(names(search("txt$", false, t)), (Names{"a.txt:2", "REPORT2.txt:2"}));
    EXPECT_EQ(names(search("txt$", true, t)), (Names{"a.txt:2", "REPORT2.txt:2", "c.TXT:1"}));
    EXPECT_EQ(names(search("*.txt;*.doc", false, t)), (Names{"a.txt:2", "b.doc:3", "REPORT2.txt:2"}));
    // a.txt fits both parts of the pattern and is still listed once.
    EXPECT_EQ(names(search("*.txt;a*", false, t)),
              (Names{"a.txt:2", "a.txt.bak:1", "REPORT2.txt:2", std::string(60, 'a') + "b:1"}));
    EXPECT_EQ(names(search("report", true, t)), (Names{"report.pdf:4", "REPORT2.txt:2"}));
    // An empty folder counts as an entry of size 0. sub and deep hold something, so their own
    // names are not searched.
    EXPECT_EQ(names(search("^empty$", false, t)), (Names{"empty:0"}));
    // When the search root itself is empty it is the one entry, under the name ".".
    EXPECT_EQ(search(".", false, F("t/empty")), Ok("[{\"name\":\".\",\"size\":0}]"));
    EXPECT_EQ(search("*", false, F("t/empty")), Ok("[{\"name\":\".\",\"size\":0}]"));
    EXPECT_EQ(search("doc", false, F("t/b.doc")), Ok("[{\"name\":\"b.doc\",\"size\":3}]"));
    EXPECT_EQ(search("doc", false, F("t/missing")), Ok("[]"));
    EXPECT_EQ(search("doc", false, t + "/sub/../sub"), Ok("[]"));
    // Longer than 1024 characters: wildcards, not an expression.
    const std::string tail = ";" + std::string(1100, 'y');
    EXPECT_EQ(names(search("b.do?" + tail, false, t)), (Names{"b.doc:3"}));
    // Short enough to be read as an expression, where "o?" is an optional letter and ";yy" is
    // literal text that no name contains. The same start with the long tail was read as wildcards
    // and found b.doc.
    EXPECT_EQ(names(search("b.do?;yy", false, t)), Names());
    // A match too complex for the engine is no match; the other names still are.
    const Names all = names(search("", false, t));
    // The empty pattern fits each name: seven files and the one empty folder.
    EXPECT_EQ(all.size(), 8u);
    const Names complex = names(search("(a|aa)*(a|aa)*(a|aa)*$", false, t));
    // The pattern can match nothing at all at the end of a name, so every name would fit. The one
    // lost is the long name on which the engine gives up, and the search goes on after it.
    EXPECT_EQ(complex.size(), 7u);
    EXPECT_EQ(complex.count(std::string(60, 'a') + "b:1"), 0u);
    // The frame of a search.
    EXPECT_EQ(Call("fileSearch", "{not json"), FAILURE);
    // Good JSON with another action name gives an empty list, while text that is no JSON gives the
    // 500 above.
    EXPECT_EQ(Call("fileSearch", "{\"uuid\":\"u2\",\"action\":\"fileFind\",\"pattern\":\"\",\"path\":" + J(t) + "}"),
              Ok("[]"));
}

// As an unprivileged user over folders of mode 0555 and 0000.
TEST_F(FileHandleTray, PermissionsOfAnUnprivilegedUser)
{
    TrayOptions options;
    // Root is not held back by permission bits, so the tray has to run as another user for the
    // modes to matter.
    options.user = "nobody";
    // The tray's user must be able to pass through the test's folder, or each case below would
    // fail there and not at the folder it is about.
    chmod(Dir().c_str(), 0755);
    StartTray(options);
    const std::string p = "\"filePath\":";
    for (const char* folder : {"ro", "none", "rw", "tree", "tree/open", "tree/shut"})
        mkdir(F(folder).c_str(), 0755);
    WriteFile(F("none/inside.txt"), "i");
    WriteFile(F("tree/top.txt"), "t");
    WriteFile(F("tree/open/o.txt"), "oo");
    WriteFile(F("tree/shut/s.txt"), "sss");
    ASSERT_EQ(Shell("chown nobody " + ShellQuote(F("rw"))), 0);
    // ro can be listed but not written, none can be neither listed nor entered, and rw belongs to
    // the tray's user.
    chmod(F("ro").c_str(), 0555);
    chmod(F("none").c_str(), 0000);
    chmod(F("tree/shut").c_str(), 0000);
    auto error = [](const std::string& code) { return Ok("{\"value\":false,\"errorMessage\":" + J(code) + "}"); };
    const std::regex usable("\\{\"value\":true,\"freeDiskSpace\":[0-9]+\\}");
    EXPECT_EQ(Act("existFile", p + J(F("ro"))), error("ERROR_EXISTSDIR_WRITE_PERMISSION"));
    // new and sub do not exist, so the answer comes from ro, the nearest folder that does.
    EXPECT_EQ(Act("existFile", p + J(F("ro/new/sub"))), error("ERROR_EXISTSDIR_WRITE_PERMISSION"));
    EXPECT_EQ(Act("existFile", p + J(F("none"))), error("ERROR_EXISTSDIR_READ_PERMISSION"));
    EXPECT_EQ(Act("existFile", p + J(F("none")) + ",\"isOrigin\":true"), error("ERROR_EXISTSDIR_READ_PERMISSION"));
    // The file's state cannot even be read, because that needs the right to enter the folder above
    // it. This is a different error from the one for the folder itself.
    EXPECT_EQ(Act("existFile", p + J(F("none/inside.txt")) + ",\"isOrigin\":true"),
              error("ERROR_EXISTSDIR_PERMISSION_DENIED"));
    EXPECT_EQ(Act("existFile", p + J(F("none/x/y"))), error("ERROR_EXISTSDIR_PERMISSION_DENIED"));
    EXPECT_TRUE(std::regex_match(BodyOf(Act("existFile", p + J(F("rw")))), usable));
    // With "isOrigin" a folder that can be read is enough; the same folder without it failed for
    // lack of the right to write.
    EXPECT_TRUE(std::regex_match(BodyOf(Act("existFile", p + J(F("ro")) + ",\"isOrigin\":true")), usable));
    EXPECT_TRUE(std::regex_match(BodyOf(Act("existFile", p + J(F("rw/new")))), usable));
    // The probe file of the write test is gone again.
    EXPECT_EQ(ShellOutput("ls -A " + ShellQuote(F("rw"))), "");

    EXPECT_EQ(Act("createDirectories", p + J(F("ro/sub"))), Flag(false));
    EXPECT_EQ(Act("createFile", p + J(F("ro/file"))), Flag(false));
    EXPECT_EQ(Act("fileWrite", p + J(F("ro/file")) + ",\"startOffset\":0,\"bufferLength\":1", FilePart{"x", true}),
              Coded(1));
    EXPECT_EQ(Act("fileRead", p + J(F("none/inside.txt")) + ",\"startOffset\":0,\"endOffset\":0"), Coded(1));
    EXPECT_EQ(Act("createFile", p + J(F("rw/mine"))), Flag(true));

    // An unreadable sub-folder is passed over; an unreadable root lists nothing.
    const std::string listing = BodyOf(Act("searchFileInfo", p + J(F("tree"))));
    EXPECT_NE(listing.find("\"top.txt\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("\"o.txt\""), std::string::npos) << listing;
    // The closed folder's own name must be missing too: it may not be taken for an empty folder
    // just because nothing could be read from it.
    EXPECT_EQ(listing.find("shut"), std::string::npos) << listing;
    EXPECT_EQ(Act("searchFileInfo", p + J(F("none"))), Ok(""));
    const std::string found =
        BodyOf(Call("fileSearch",
                    "{\"uuid\":\"p\",\"action\":\"fileSearch\",\"pattern\":\"*.txt\",\"path\":" + J(F("tree")) + "}"));
    EXPECT_NE(found.find("{\"name\":\"top.txt\",\"size\":1}"), std::string::npos) << found;
    EXPECT_NE(found.find("{\"name\":\"o.txt\",\"size\":2}"), std::string::npos) << found;
    EXPECT_EQ(found.find("s.txt"), std::string::npos) << found;
    EXPECT_EQ(Call("fileSearch",
                   "{\"uuid\":\"p\",\"action\":\"fileSearch\",\"pattern\":\"*.txt\",\"path\":" + J(F("none")) + "}"),
              Ok("[]"));
    // The folders can be entered and emptied again before the test's folder is cleared away.
    chmod(F("none").c_str(), 0755);
    chmod(F("tree/shut").c_str(), 0755);
}

// Searches of one uuid hand their answer to the newest request; at most four run or
// wait; a walk ends at its time bound with what it found.
TEST_F(FileHandleTray, HeldSearches)
{
    TrayOptions options;
    // One second for each entry makes the walk over "ten" last about 10 s, below the 15 s bound,
    // and the walk over "forty" about 40 s, well above it. A change to one of these numbers has to
    // keep that order.
    options.environment["CORVANE_FILESEARCH_ENTRY_DELAY_MS"] = "1000";
    options.environment["CORVANE_FILESEARCH_TIMEOUT_MS"] = "15000";
    StartTray(options);
    mkdir(F("ten").c_str(), 0755);
    for (int i = 0; i < 10; ++i)
        WriteFile(F("ten/f" + std::to_string(i)), "x");
    mkdir(F("forty").c_str(), 0755);
    for (int i = 0; i < 40; ++i)
        WriteFile(F("forty/g" + std::to_string(i)), "y");
    auto search = [this](const std::string& uuid, const std::string& folder) {
        // Each request blocks until it is answered, so it runs on a thread of its own. The capture
        // by value keeps copies of the uuid and folder for as long as the request runs.
        return std::async(std::launch::async, [=]() {
            return Call("fileSearch", "{\"uuid\":" + J(uuid) +
                                          ",\"action\":\"fileSearch\",\"pattern\":\"\",\"path\":" + J(F(folder)) + "}");
        });
    };
    auto count = [](const std::string& raw) {
        const std::string body = BodyOf(raw);
        std::size_t n = 0;
        for (std::string::size_type at = body.find("\"name\""); at != std::string::npos;
             at = body.find("\"name\"", at + 1))
            ++n;
        return n;
    };

    // The first request of a uuid gets "[]" once the walk ends; a second that replaced
    // it is itself replaced by a third and answered "[]" at once; the third gets the result.
    const auto start = std::chrono::steady_clock::now();
    auto first = search("same", "ten");
    // The pause lets one request reach the tray before the next is sent; the roles of first,
    // second and third depend on that order.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto second = search("same", "forty");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto third = search("same", "forty");
    const std::string secondAnswer = second.get();
    // Answered when replaced, well before the first walk (10 s) ends.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(secondAnswer, Ok("[]"));
    EXPECT_EQ(first.get(), Ok("[]"));
    const std::string thirdAnswer = third.get();
    // The third request asked for "forty" but gets the ten names of the walk the first one
    // started: a newer request takes over the running walk's result and starts no walk of its own.
    EXPECT_EQ(count(thirdAnswer), 10u) << thirdAnswer;
    // Searching from the second character on finds any further status line, so this shows that the
    // connection carried a single answer.
    EXPECT_EQ(thirdAnswer.find("HTTP/1.1", 1), std::string::npos);

    // Four searches at once; a fifth gets the failure answer.
    std::vector<std::future<std::string>> running;
    // Different uuids, so none of these takes over another's walk and all four places are used.
    for (int i = 0; i < 4; ++i)
        running.push_back(search("slot" + std::to_string(i), "ten"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(search("slot4", "ten").get(), FAILURE);
    // All four must finish with full results, so the refused fifth has not disturbed them. Waiting
    // here also frees the places for the search that follows.
    for (auto& one : running)
        EXPECT_EQ(count(one.get()), 10u);

    // The time bound: what was found so far, and an error-log line.
    const std::size_t partial = count(search("bounded", "forty").get());
    // About 15 of the 40 names fit into 15 s. The limits are wide so that a slow machine does not
    // fail the test.
    EXPECT_GT(partial, 3u);
    EXPECT_LT(partial, 40u);
    EXPECT_NE(ErrorLog(*m_tray).find("fileSearch: time limit of 15000 ms reached under " + F("forty")),
              std::string::npos)
        << ErrorLog(*m_tray);
}

// Only the agent calls /fileHandle: a page of any origin gets the failure answer.
TEST_F(FileHandleTray, PageInHeadlessChromium)
{
    StartTray();
    WriteFile(F("page.txt"), "0123456789");
    // The page comes from another port than the tray's, so for the browser its calls go to a
    // different origin.
    testutil::RawHttpServer site;
    // The script writes "DONE" with both answers, or "FAILED" with the error, into the page. The
    // browser lets a page read an answer from another origin only if the CORS headers allow it, so
    // "DONE" also shows that the 500 carries them.
    const std::string script =
        "<html><body><pre id='out'>waiting</pre><script>"
        "async function call(action, param) {"
        "  const form = new FormData(); form.append('_action', action); form.append('_param', JSON.stringify(param));"
        "  const answer = await fetch('http://127.0.0.1:" +
        std::to_string(m_port) +
        "/fileHandle',"
        "                             {method: 'POST', body: form});"
        "  return answer.status + ' ' + await answer.text(); }"
        "(async () => { const size = await call('getFileSize', {action: 'getFileSize', filePath: '" +
        F("page.txt") +
        "'});"
        "  const exist = await call('existFile', {action: 'existFile', filePath: '" +
        F("page.txt") +
        "', isOrigin: true});"
        "  document.getElementById('out').textContent = 'DONE ' + size + ' | ' + exist; })()"
        ".catch(e => { document.getElementById('out').textContent = 'FAILED ' + e; });"
        "</script></body></html>";
    site.SetDefaultResponse(testutil::RawHttpServer::Response(200, script, {"Content-Type: text/html"}));
    TempDir profile;
    // The time budget lets the script's calls finish before the page is dumped, and "timeout" ends
    // a browser that hangs. The fresh profile folder keeps the run apart from other browser data.
    const std::string dom = ShellOutput(
        "timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + ShellQuote(profile.path()) +
        " --virtual-time-budget=10000 --dump-dom " + ShellQuote(site.Url("/")) + " 2>/dev/null");
    // call() returns the status, a blank and the body. With empty bodies the first result is "500
    // ", and the separator adds a second blank; the "<" begins the closing tag and so proves that
    // the last body is empty too.
    EXPECT_NE(dom.find("DONE 500  | 500 <"), std::string::npos) << dom;
}
