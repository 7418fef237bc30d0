// The tray's /upload receiver over the real program: slices on parallel connections,
// digests, sign-in check, destination folder, split headers, completion and decryption.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>

#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"

namespace {

using testutil::RawHttpServer;
using testutil::ShellQuote;
using testutil::TrayDesktop;
using testutil::TrayOptions;
using testutil::TrayProcess;

struct UploadFixture : ::testing::Test {
    RawHttpServer agent;
    TrayDesktop desktop;
    testutil::TempDir work;
    std::unique_ptr<TrayProcess> tray;
    std::string recv;

    void SetUp() override
    {
        agent.SetDefaultResponse(RawHttpServer::Response(200));
        recv = work.file("recv");
        mkdir(recv.c_str(), 0755);
        TrayOptions options;
        options.agentHttpPort = agent.Port();
        options.serverConf = "{\"dest_path\":\"" + recv + "\"}";
        tray.reset(new TrayProcess(desktop, options));
        ASSERT_TRUE(tray->Start()) << tray->Output();
        ASSERT_EQ(tray->Curl("/command", {"_action=setLoginId", "_loginId=bob"}), "true");
    }
    std::string Upload(const std::vector<std::string>& fields) { return tray->Curl("/upload", fields, false, "-i"); }
    std::vector<std::string> Slice(const std::string& path, uint64_t start, uint64_t end, uint64_t size,
                                   const std::string& data, const std::string& receiver = "bob")
    {
        return {"_action=attachFile",
                "_receiverId=" + receiver,
                "_serverpath=" + path,
                "_start_offset=" + std::to_string(start),
                "_end_offset=" + std::to_string(end),
                "_filesize=" + std::to_string(size),
                "_index=7",
                "_orig_filename=o.bin",
                "_new_filename=n.bin",
                "_clientpath=/c",
                "_componentname=comp",
                "_file=@" + data + ";type=application/octet-stream"};
    }
    std::string Random(const std::string& name, int kib)
    {
        const std::string path = work.file(name);
        testutil::Shell("head -c " + std::to_string(kib * 1024) + " /dev/urandom > " + path);
        return path;
    }
    std::string Part(const std::string& file, uint64_t start, uint64_t length)
    {
        const std::string path = work.file("part" + std::to_string(start));
        testutil::Shell("tail -c +" + std::to_string(start + 1) + " " + file + " | head -c " + std::to_string(length) +
                        " > " + path);
        return path;
    }
};

const std::string OK = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";

TEST_F(UploadFixture, SlicesOnParallelConnectionsLandByteIdentical)
{
    const std::string source = Random("source", 700);
    const uint64_t size = 700 * 1024;
    const std::string target = recv + "/out.bin";
    const uint64_t sliceBytes = 256 * 1024;
    std::vector<std::thread> senders;
    std::vector<std::string> answers(3);
    for (int i = 0; i < 3; ++i) {
        const uint64_t start = i * sliceBytes;
        const uint64_t end = std::min<uint64_t>(start + sliceBytes, size) - 1;
        const std::string data = Part(source, start, end - start + 1);
        const std::string md5 = testutil::ShellOutput("md5sum " + data + " | cut -c1-32");
        std::vector<std::string> fields = Slice(target, start, end, size, data);
        fields.insert(fields.begin() + 1, "_md5=" + md5.substr(0, 32));
        senders.emplace_back([this, fields, i, &answers]() { answers[i] = Upload(fields); });
    }
    for (std::thread& sender : senders)
        sender.join();
    for (const std::string& answer : answers) {
        EXPECT_EQ(answer.find(OK), 0u) << answer;
        EXPECT_NE(answer.find("\r\n\r\n<file_code>0000</file_code>\n<file_index>7</file_index>\n"
                              "<file_origfilename>o.bin</file_origfilename>\n<file_savefilename>n.bin"
                              "</file_savefilename>\n<file_filesize>716800</file_filesize>\n<file_clientpath>/c"
                              "</file_clientpath>\n<file_savepath>" +
                              target +
                              "</file_savepath>\n"
                              "<file_componentname>comp</file_componentname>\n"),
                  std::string::npos)
            << answer;
    }
    EXPECT_EQ(testutil::ReadFile(target), testutil::ReadFile(source));

    // Completion: sizes and the whole-file digest.
    const std::string crc = testutil::ShellOutput(
        "python3 -c 'import zlib,sys;print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' " + source);
    const std::string done =
        Upload({"_action=attachFileCompleted", "_receiverId=bob", "_filepath=" + target, "_filesize=716800",
                "_isfolder=0", "_integrity_crc32=" + crc.substr(0, crc.size() - 1), "_new_filename=n.bin"});
    EXPECT_NE(done.find("\r\n\r\n<file_code>0000</file_code>\n"), std::string::npos) << done;
    const std::string wrongSize = Upload({"_action=attachFileCompleted", "_receiverId=bob", "_filepath=" + target,
                                          "_filesize=5", "_isfolder=0", "_new_filename=n.bin"});
    EXPECT_NE(wrongSize.find("<file_code>0002</file_code>\n<file_Path>n.bin</file_Path>\n<file_size>716800"
                             "</file_size>\n<check_file_size>5</check_file_size>\n"),
              std::string::npos)
        << wrongSize;
    const std::string missing = Upload({"_action=attachFileCompleted", "_receiverId=bob", "_filepath=" + recv + "/none",
                                        "_filesize=5", "_new_filename=x"});
    EXPECT_NE(missing.find("<file_code>0002</file_code>\n<file_Path>x</file_Path>\n<exist_file>false</exist_file>\n"),
              std::string::npos)
        << missing;

    // A sender that waits for leave to send its body gets "100 Continue" once, from every
    // module (curl would wait 20 s here).
    for (const char* path : {"/upload", "/command"}) {
        const std::string asked = tray->Curl(path, {"_action=getLoginId", "_receiverId=bob"}, false,
                                             "-i -H 'Expect: 100-continue' --expect100-timeout 20 --max-time 8");
        EXPECT_EQ(asked.find("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 "), 0u) << path << "\n" << asked;
        EXPECT_EQ(asked.find("100 Continue", 20), std::string::npos) << asked;
    }
}

TEST_F(UploadFixture, RefusalsWriteNothing)
{
    const std::string data = Random("data", 4);
    const std::string target = recv + "/x.bin";
    const std::string signIn = "<file_code>1002</file_code>\n<file_custommsg>Invalid sign-in ID</file_custommsg>\n"
                               "<file_customdetail></file_customdetail>\n<file_confirm>false</file_confirm>\n"
                               "<file_cancel>true</file_cancel>\n";
    // Another receiver: 500 with the sign-in block, no file.
    std::string answer = Upload(Slice(target, 0, 4095, 4096, data, "eve"));
    EXPECT_EQ(answer.find("HTTP/1.1 500 Internal Server Error"), 0u) << answer;
    EXPECT_NE(answer.find("\r\n\r\n" + signIn), std::string::npos) << answer;
    EXPECT_EQ(testutil::FileMode(target), -1);
    // Outside the destination folder, missing or reversed offsets.
    const std::string outside = work.file("outside.bin");
    for (const auto& fields : {Slice(outside, 0, 4095, 4096, data), Slice(recv + "/../escape.bin", 0, 4095, 4096, data),
                               Slice(target, 100, 10, 4096, data)}) {
        answer = Upload(fields);
        EXPECT_EQ(answer.find("HTTP/1.1 500 Internal Server Error"), 0u) << answer;
    }
    std::vector<std::string> noDecimal = Slice(target, 0, 4095, 4096, data);
    noDecimal[3] = "_start_offset=0x10";
    EXPECT_EQ(Upload(noDecimal).find("HTTP/1.1 500"), 0u);
    EXPECT_EQ(testutil::FileMode(outside), -1);
    EXPECT_EQ(testutil::FileMode(work.file("escape.bin")), -1);
    EXPECT_EQ(testutil::FileMode(target), -1);
    // Each refusal is a line of its own.
    const std::string errors = testutil::ShellOutput("cat " + tray->Root() + "/log/CORVANE/*ERROR*");
    EXPECT_NE(errors.find("is not under the destination folder of server.conf\r\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("reversed offsets or size for " + target + "\r\n"), std::string::npos) << errors;
    // A wrong digest: the code alone.
    std::vector<std::string> wrongCrc = Slice(target, 0, 4095, 4096, data);
    wrongCrc.insert(wrongCrc.begin() + 1, "_crc32=1");
    answer = Upload(wrongCrc);
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "<file_code>0003</file_code>\n");
    // Unknown action; execute of a missing path; nothing written with _disableIO.
    EXPECT_EQ(Upload({"_action=nothing"}), OK + "Content-Length: 0\r\n\r\n");
    answer = Upload({"_action=execute", "_filepath=" + recv + "/none"});
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "<file_code>0001</file_code>\n");
    // Opening a received file is for this machine only: a remote peer is refused.
    testutil::WriteFile(recv + "/open.txt", "x");
    answer = tray->Curl("/upload", {"_action=execute", "_filepath=" + recv + "/open.txt"}, false,
                        "-i --interface 127.0.0.2");
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "<file_code>0002</file_code>\n");
    EXPECT_TRUE(tray->OpenedWithXdgOpen().empty());
    // A file part without its Content-Type line is not taken beyond 64 KiB.
    const std::string boundary = "----b";
    std::string body;
    for (const auto& field : std::vector<std::pair<std::string, std::string>>{{"_action", "attachFile"},
                                                                              {"_receiverId", "bob"},
                                                                              {"_serverpath", recv + "/big.bin"},
                                                                              {"_start_offset", "0"},
                                                                              {"_end_offset", "9"},
                                                                              {"_filesize", "10"}})
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n" +
                field.second + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"f\"\r\n\r\n" +
            std::string(200000, 'z') + "\r\n--" + boundary + "--\r\n";
    testutil::WriteFile(work.file("noheader"), body);
    answer = tray->Curl(
        "/upload", {}, false,
        "-i -H 'Content-Type: multipart/form-data; boundary=" + boundary + "' --data-binary @" + work.file("noheader"));
    EXPECT_EQ(answer.find("HTTP/1.1 500"), 0u) << answer;
    EXPECT_EQ(testutil::FileMode(recv + "/big.bin"), -1);
    std::vector<std::string> disabled = Slice(recv + "/disabled.bin", 0, 4095, 4096, data);
    disabled.insert(disabled.begin() + 1, "_disableIO=1");
    EXPECT_NE(Upload(disabled).find("<file_code>0000</file_code>"), std::string::npos);
    EXPECT_EQ(testutil::FileMode(recv + "/disabled.bin"), -1);
}

// A neighbour with write access to the destination folder plants links where a received
// file is written: at its name (dangling, or to a file outside) and at the temporary name
// of its decryption. Nothing outside is written; the link stays as it was, and a file
// whose temporary name is taken is decrypted under another one.
TEST_F(UploadFixture, PlantedLinksAreNeverFollowed)
{
    const std::string outside = work.file("outside");
    mkdir(outside.c_str(), 0755);
    testutil::WriteFile(outside + "/victim", "victim");
    const std::string data = Random("data", 4);
    struct Case {
        const char* name;    // the file the sender names
        const char* link;    // the planted link, in the folder
        const char* target;  // where it points
        bool decrypts;       // sent encrypted and completed: the file arrives
    } cases[] = {
        {"dangling.bin", "dangling.bin", "../outside/new.bin", false},
        {"live.bin", "live.bin", "../outside/victim", false},
        {"secret.bin", "secret.bin.cvnde", "../outside/plain.bin", true},
    };
    const std::string plain = Random("plain", 3);
    const std::string encrypted = work.file("encrypted");
    ASSERT_EQ(testutil::Shell("openssl enc -aes-256-cbc -K " + std::string(64, '0') + " -iv " + std::string(32, '0') +
                              " -in " + plain + " -out " + encrypted),
              0);
    const uint64_t encryptedSize = testutil::ReadFile(encrypted).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = recv + "/" + c.link;
        ASSERT_EQ(symlink(c.target, link.c_str()), 0);
        const std::string target = recv + "/" + c.name;
        if (!c.decrypts) {
            EXPECT_EQ(Upload(Slice(target, 0, 4095, 4096, data)).find("HTTP/1.1 500"), 0u);
        } else {
            EXPECT_NE(Upload(Slice(target, 0, encryptedSize - 1, 3072, encrypted)).find("<file_code>0000</file_code>"),
                      std::string::npos);
            const std::string answer =
                Upload({"_action=attachFileCompleted", "_receiverId=bob", "_filepath=" + target, "_filesize=3072",
                        "_encrypt=1", "_encryptFileSize=" + std::to_string(encryptedSize), "_isfolder=0",
                        "_new_filename=" + std::string(c.name)});
            EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "<file_code>0000</file_code>\n");
            struct stat info {};
            EXPECT_TRUE(lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode));
            EXPECT_EQ(testutil::ReadFile(target), testutil::ReadFile(plain));
        }
        char pointsTo[256] = {};
        EXPECT_GT(readlink(link.c_str(), pointsTo, sizeof pointsTo - 1), 0);
        EXPECT_STREQ(pointsTo, c.target);
    }
    EXPECT_EQ(testutil::FolderEntries(outside), std::set<std::string>{"victim"});
    EXPECT_TRUE(testutil::ReadFile(outside + "/victim") == "victim");
}

TEST_F(UploadFixture, FileHeaderSplitAcrossChunksAndClosingBoundaryNotWritten)
{
    const std::string data = Random("data", 100);
    const std::string target = recv + "/split.bin";
    const std::string boundary = "----corvaneBoundary";
    auto field = [&](const std::string& name, const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    std::string body = field("_action", "attachFile") + field("_receiverId", "bob") + field("_serverpath", target) +
                       field("_start_offset", "0") + field("_end_offset", "102399") + field("_filesize", "102400");
    const std::string fileHeader = "--" + boundary +
                                   "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"blob\"\r\n"
                                   "Content-Type: application/octet-stream\r\n\r\n";
    // Padding so that the file-part header straddles the first 256 KiB chunk.
    const std::size_t chunk = 262144;
    const std::string padOpen = field("_pad", "");
    const std::size_t padding = chunk - body.size() - padOpen.size() - fileHeader.size() / 2;
    body += field("_pad", std::string(padding, 'p'));
    ASSERT_LT(body.size(), chunk);
    ASSERT_GT(body.size() + fileHeader.size(), chunk);
    body += fileHeader + testutil::ReadFile(data) + "\r\n--" + boundary + "--\r\n";
    testutil::WriteFile(work.file("body"), body);
    const std::string answer =
        tray->Curl("/upload", {}, false,
                   "-i -H " + ShellQuote("Content-Type: multipart/form-data; boundary=" + boundary) +
                       " --data-binary @" + work.file("body"));
    EXPECT_NE(answer.find("<file_code>0000</file_code>"), std::string::npos) << answer;
    EXPECT_EQ(testutil::ReadFile(target), testutil::ReadFile(data));
}

TEST_F(UploadFixture, EncryptedFileIsDecryptedInPlace)
{
    const std::string plain = Random("plain", 50);
    const std::string encrypted = work.file("encrypted");
    const std::string zeroKey(64, '0');
    const std::string zeroIv(32, '0');
    ASSERT_EQ(testutil::Shell("openssl enc -aes-256-cbc -K " + zeroKey + " -iv " + zeroIv + " -in " + plain + " -out " +
                              encrypted),
              0);
    struct stat info;
    stat(encrypted.c_str(), &info);
    const uint64_t encryptedSize = static_cast<uint64_t>(info.st_size);
    const std::string target = recv + "/secret.bin";
    EXPECT_NE(Upload(Slice(target, 0, encryptedSize - 1, 51200, encrypted)).find("<file_code>0000</file_code>"),
              std::string::npos);
    std::string answer = Upload({"_action=attachFileCompleted", "_receiverId=bob", "_filepath=" + target,
                                 "_filesize=51200", "_encrypt=1", "_encryptFileSize=" + std::to_string(encryptedSize),
                                 "_isfolder=0", "_new_filename=secret.bin"});
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "<file_code>0000</file_code>\n");
    EXPECT_EQ(testutil::ReadFile(target), testutil::ReadFile(plain));
    EXPECT_EQ(testutil::FileMode(target + ".cvnen"), -1);

    // Bytes that do not decrypt (their last block ends in a zero byte, never valid padding):
    // the encrypted copy stays, the placeholder goes.
    const std::string padless = work.file("padless");
    testutil::WriteFile(padless, testutil::SeededBytes(16383, 16) + std::string(1, '\0'));
    const std::string garbage = work.file("garbage");
    ASSERT_EQ(testutil::Shell("openssl enc -aes-256-cbc -nopad -K " + zeroKey + " -iv " + zeroIv + " -in " + padless +
                              " -out " + garbage),
              0);
    const std::string bad = recv + "/bad.bin";
    EXPECT_NE(Upload(Slice(bad, 0, 16383, 16000, garbage)).find("<file_code>0000</file_code>"), std::string::npos);
    answer = Upload({"_action=attachFileCompleted", "_receiverId=bob", "_filepath=" + bad, "_filesize=16000",
                     "_encrypt=1", "_encryptFileSize=16384", "_isfolder=0", "_new_filename=bad.bin"});
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4),
              "<file_code>0004</file_code>\n<file_Path>bad.bin</file_Path>\n<decrypt>error</decrypt>\n");
    EXPECT_EQ(testutil::ReadFile(bad + ".cvnen"), testutil::ReadFile(garbage));
    EXPECT_EQ(testutil::FileMode(bad), -1);
}

}  // namespace
