// Upload file walk on real folders: files, empty folders, links, unreadable entries.
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/core/CCorvLog.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "tests/support/TestUtil.h"

namespace fs = boost::filesystem;

namespace {

const std::wstring URL = L"https://srv/upload";

class UploadWalkTest : public ::testing::Test {
protected:
    UploadWalkTest() : m_root(m_dir.path())
    {
        CCorvLog::SetLogPath(m_dir.path());
        ::chmod(m_dir.path().c_str(), 0755);
    }

    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }
    std::wstring WPath(const std::string& relative) const { return Utf8ToWide(Path(relative)); }
    void File(const std::string& relative, std::size_t size)
    {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        testutil::WriteFile(Path(relative), std::string(size, 'x'));
    }
    void Folder(const std::string& relative) { fs::create_directories(Path(relative)); }

    // Walks path into the list and returns the records by path relative to the root.
    std::map<std::string, boost::shared_ptr<CUploadFileInfo>> Walk(const std::wstring& path, bool createParent = false,
                                                                   const std::wstring& base = L"",
                                                                   eTransferMode mode = TRANSFER_MODE_PLAIN,
                                                                   const std::wstring& newName = L"")
    {
        m_result = m_list.InsertUploadFileInfo(mode, URL, L"https://via/", path, newName, createParent, true, nullptr,
                                               nullptr, base, L"root", "row", "ctl");
        return Records();
    }
    std::map<std::string, boost::shared_ptr<CUploadFileInfo>> Records() const
    {
        std::map<std::string, boost::shared_ptr<CUploadFileInfo>> records;
        for (int i = 0; i < m_list.FileInfoListCount(); ++i) {
            boost::shared_ptr<CUploadFileInfo> file =
                boost::dynamic_pointer_cast<CUploadFileInfo>(m_list.GetFileInfo(i));
            std::string path = WideToUtf8(file->GetFilePath());
            if (path.compare(0, m_root.size() + 1, m_root + "/") == 0)
                path.erase(0, m_root.size() + 1);
            records[path] = file;
        }
        return records;
    }
    static std::map<std::string, std::string> FolderNames(
        const std::map<std::string, boost::shared_ptr<CUploadFileInfo>>& records)
    {
        std::map<std::string, std::string> names;
        for (const auto& r : records)
            names[r.first] = WideToUtf8(r.second->GetFolderName());
        return names;
    }

    testutil::TempDir m_dir;
    std::string m_root;
    CFileInfoList m_list;
    bool m_result = true;
};

TEST_F(UploadWalkTest, FolderNamesWithAndWithoutParentFolder)
{
    File("data/in/x.txt", 3);
    File("data/in/sub/y.txt", 4);
    File("data/in/.hidden/z", 5);
    Folder("data/in/empty");
    Folder("data/in/sub/deeper/none");
    const struct {
        std::string path;
        bool createParent;
        std::map<std::string, std::string> names;
    } cases[] = {
        {"data/in",
         false,
         {{"data/in/x.txt", ""},
          {"data/in/sub/y.txt", "sub"},
          {"data/in/.hidden/z", ".hidden"},
          {"data/in/empty", ""},
          {"data/in/sub/deeper/none", "sub/deeper"}}},
        {"data/in/",
         false,
         {{"data/in/x.txt", ""},
          {"data/in/sub/y.txt", "sub"},
          {"data/in/.hidden/z", ".hidden"},
          {"data/in/empty", ""},
          {"data/in/sub/deeper/none", "sub/deeper"}}},
        {"data/in",
         true,
         {{"data/in/x.txt", "in"},
          {"data/in/sub/y.txt", "in/sub"},
          {"data/in/.hidden/z", "in/.hidden"},
          {"data/in/empty", "in"},
          {"data/in/sub/deeper/none", "in/sub/deeper"}}},
    };
    for (const auto& c : cases) {
        m_list.Clear();
        const auto records = Walk(WPath(c.path), c.createParent);
        EXPECT_TRUE(m_result);
        EXPECT_EQ(c.names, FolderNames(records)) << c.path << " " << c.createParent;
    }
    // Folders and files as expected, with the job's values.
    const auto records = Records();
    const auto& empty = records.at("data/in/empty");
    EXPECT_TRUE(empty->IsFolder());
    EXPECT_EQ(0u, empty->GetFileSize());
    EXPECT_FALSE(empty->IsSliceTransfer());
    EXPECT_EQ(L"empty", empty->GetFileName());
    const auto& y = records.at("data/in/sub/y.txt");
    EXPECT_FALSE(y->IsFolder());
    EXPECT_EQ(4u, y->GetFileSize());
    EXPECT_EQ(L"y.txt", y->GetFileName());
    EXPECT_TRUE(y->IsSliceTransfer());
    EXPECT_EQ(L"", y->GetNewFileName());
    EXPECT_EQ(L"https://via/", y->GetViaUrl());
    EXPECT_EQ(URL, y->GetURL(0));
    EXPECT_EQ(L"root", y->GetRootFolderName());
    EXPECT_EQ("row", y->GetRowId());
    EXPECT_EQ("ctl", y->GetControlId());
    EXPECT_EQ(36u, y->GetUniqueId().size());
    EXPECT_FALSE(y->IsShouldTransferPass());
    EXPECT_FALSE(y->IsTransferError());
    EXPECT_NE(y->GetUniqueId(), records.at("data/in/x.txt")->GetUniqueId());
}

TEST_F(UploadWalkTest, FileGivenDirectly)
{
    File("data/in/x.txt", 3);
    auto records = Walk(WPath("data/in/x.txt"), false, L"", TRANSFER_MODE_PLAIN, L"renamed.txt");
    ASSERT_EQ(1u, records.size());
    const auto& x = records.at("data/in/x.txt");
    EXPECT_EQ(L"", x->GetFolderName());
    EXPECT_EQ(L"renamed.txt", x->GetNewFileName());
    EXPECT_EQ(3u, x->GetFileSize());
    EXPECT_TRUE(x->IsSliceTransfer());

    m_list.Clear();
    records = Walk(WPath("data/in/x.txt"), false, WPath("data"));
    EXPECT_EQ(L"in", records.at("data/in/x.txt")->GetFolderName());
    m_list.Clear();
    records = Walk(WPath("data/in/x.txt"), false, WPath("data") + L"/");
    EXPECT_EQ(L"in", records.at("data/in/x.txt")->GetFolderName());
}

TEST_F(UploadWalkTest, EmptyFolderAndFolderWithOnlyAnEmptyFolder)
{
    Folder("data/empty");
    for (bool createParent : {false, true}) {
        m_list.Clear();
        const auto records = Walk(WPath("data/empty"), createParent);
        ASSERT_EQ(1u, records.size());
        const auto& folder = records.at("data/empty");
        EXPECT_TRUE(folder->IsFolder());
        EXPECT_EQ(0u, folder->GetFileSize());
        EXPECT_EQ(L"", folder->GetFolderName());
    }
    Folder("data/outer/inner");
    m_list.Clear();
    const auto records = Walk(WPath("data/outer"));
    ASSERT_EQ(1u, records.size());
    EXPECT_TRUE(records.at("data/outer/inner")->IsFolder());
}

TEST_F(UploadWalkTest, EncryptedSizeIsPaddedLength)
{
    const struct {
        std::size_t size;
        uint64_t encrypted;
    } cases[] = {{100, 112}, {96, 112}, {0, 0}, {15, 16}, {16, 32}};
    for (const auto& c : cases) {
        m_list.Clear();
        const std::string name = "enc/f" + std::to_string(c.size);
        File(name, c.size);
        Walk(WPath(name), false, L"", TRANSFER_MODE_ENCRYPT);
        boost::shared_ptr<CEncryptFileInfo> file = boost::dynamic_pointer_cast<CEncryptFileInfo>(m_list.GetFileInfo(0));
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->IsCrypt());
        EXPECT_EQ(c.encrypted, file->GetEncryptFileSize()) << c.size;
    }
    // Files found by the walk too; an empty file has no ciphertext.
    m_list.Clear();
    Walk(WPath("enc"), false, L"", TRANSFER_MODE_ENCRYPT);
    EXPECT_EQ(112u, boost::dynamic_pointer_cast<CEncryptFileInfo>(Records().at("enc/f100"))->GetEncryptFileSize());
    EXPECT_EQ(0u, boost::dynamic_pointer_cast<CEncryptFileInfo>(Records().at("enc/f0"))->GetEncryptFileSize());
}

TEST_F(UploadWalkTest, LinksAreFollowedButNeverDescended)
{
    File("data/target.bin", 7);
    File("data/in/real.txt", 1);
    fs::create_symlink(Path("data/target.bin"), Path("data/in/link"));
    fs::create_symlink(Path("data/in"), Path("data/in/loop"));  // a cycle
    fs::create_symlink(Path("data/missing"), Path("data/in/broken"));
    const auto records = Walk(WPath("data/in"));
    EXPECT_FALSE(m_result);
    ASSERT_EQ(3u, records.size());

    const auto& link = records.at("data/in/link");
    EXPECT_FALSE(link->IsFolder());
    EXPECT_EQ(7u, link->GetFileSize());
    EXPECT_EQ(L"link", link->GetFileName());
    EXPECT_FALSE(link->IsShouldTransferPass());

    const auto& broken = records.at("data/in/broken");
    EXPECT_TRUE(broken->IsFolder());
    EXPECT_EQ(0u, broken->GetFileSize());
    EXPECT_TRUE(broken->IsShouldTransferPass());
    EXPECT_TRUE(broken->IsTransferError());
    EXPECT_FALSE(broken->GetErrorMessage().empty());
    EXPECT_FALSE(broken->IsSliceTransfer());
}

TEST_F(UploadWalkTest, UnreadableLocalPathIsReportedAndMarked)
{
    Folder("data");
    ASSERT_EQ(0, ::mkfifo(Path("data/pipe").c_str(), 0600));
    const auto records = Walk(WPath("data/pipe"), false, WPath("data"));
    EXPECT_FALSE(m_result);
    ASSERT_EQ(1u, records.size());
    const auto& pipe = records.at("data/pipe");
    EXPECT_FALSE(pipe->IsFolder());
    EXPECT_EQ(0u, pipe->GetFileSize());
    EXPECT_TRUE(pipe->IsShouldTransferPass());
    EXPECT_TRUE(pipe->IsTransferError());
    EXPECT_TRUE(pipe->IsSliceTransfer());
    EXPECT_EQ(L"", pipe->GetFolderName());
    // The error log names the path.
    const std::string log = testutil::ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR)));
    EXPECT_NE(std::string::npos, log.find(Path("data/pipe"))) << log;
}

TEST_F(UploadWalkTest, MissingPathIsAFailedRecord)
{
    // Gone since the request named it: the job must not take it for done.
    File("data/x", 1);
    const auto records = Walk(WPath("data/missing"));
    EXPECT_FALSE(m_result);
    ASSERT_EQ(1u, records.size());
    const auto& missing = records.at("data/missing");
    EXPECT_FALSE(missing->IsFolder());
    EXPECT_EQ(0u, missing->GetFileSize());
    EXPECT_TRUE(missing->IsShouldTransferPass());
    EXPECT_TRUE(missing->IsTransferError());
    EXPECT_NE(std::wstring::npos, missing->GetErrorMessage().find(WPath("data/missing")));
}

TEST_F(UploadWalkTest, NothingToInsert)
{
    File("data/x", 1);
    m_list.InsertUploadFileInfo(TRANSFER_MODE_PLAIN, L"", L"", WPath("data/x"), L"", false, false, nullptr, nullptr,
                                L"", L"", "", "");
    m_list.InsertUploadFileInfo(TRANSFER_MODE_PLAIN, URL, L"", L"", L"", false, false, nullptr, nullptr, L"", L"", "",
                                "");
    EXPECT_EQ(0, m_list.FileInfoListCount());
}

TEST_F(UploadWalkTest, ExcludeCallbackVetoesAndFillsIntegrity)
{
    File("data/in/a.txt", 2);
    File("data/in/sub/b.txt", 3);
    std::vector<std::vector<std::wstring>> asked;
    bool exclude = true;
    m_list.SetExcludeFileCallback([&](std::wstring url, std::wstring path, std::wstring name, std::wstring folder,
                                      uint64_t size, std::wstring& message) {
        EXPECT_TRUE(message.empty());
        asked.push_back({url, path, name, folder, std::to_wstring(size)});
        message = L"md5:" + name;
        return exclude;
    });
    Walk(WPath("data/in"));
    EXPECT_EQ(0, m_list.FileInfoListCount());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ((std::vector<std::vector<std::wstring>>{{URL, WPath("data/in/a.txt"), L"a.txt", L"", L"2"},
                                                      {URL, WPath("data/in/sub/b.txt"), L"b.txt", L"sub", L"3"}}),
              asked);

    exclude = false;
    const auto records = Walk(WPath("data/in"));
    EXPECT_EQ(L"md5:b.txt", records.at("data/in/sub/b.txt")->GetIntegrity());

    // A file given directly is offered with an empty folder text.
    asked.clear();
    m_list.Clear();
    Walk(WPath("data/in/a.txt"), false, WPath("data"));
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(L"", asked[0][3]);
}

TEST_F(UploadWalkTest, PostDataAndMrtInfoForms)
{
    File("data/a", 1);
    WDocument post;
    post.Parse(L"{\"p\":\"1\"}");
    WDocument mrt;
    mrt.Parse(L"{\"m\":2}");
    m_list.InsertUploadFileInfo(TRANSFER_MODE_PLAIN, URL, L"", WPath("data/a"), L"", post, mrt, false, false, nullptr,
                                nullptr, L"", L"", "", "");
    m_list.InsertUploadFileInfo(TRANSFER_MODE_PLAIN, URL, L"", WPath("data/a"), L"", post, false, false, nullptr,
                                nullptr, L"", L"", "", "");
    ASSERT_EQ(2, m_list.FileInfoListCount());
    EXPECT_EQ((CWStringMap{{L"p", L"1"}}), m_list.GetFileInfo(0)->GetPostData());
    EXPECT_EQ((CWStringMap{{L"m", L"2"}}), m_list.GetFileInfo(0)->GetMrtInfo());
    EXPECT_EQ((CWStringMap{{L"p", L"1"}}), m_list.GetFileInfo(1)->GetPostData());
    EXPECT_TRUE(m_list.GetFileInfo(1)->GetMrtInfo().empty());
}

// Runs body as an unprivileged user in a child process (root ignores permission bits) and
// returns what it printed.
std::string RunAsNobody(const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            out = "setuid failed";
        else
            out = body();
        if (::write(fds[1], out.data(), out.size()) < 0)
            _exit(2);
        _exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// "relative path:flags" per record, flags F folder, P pass mark, E error; and the result.
std::string Summary(const std::string& root, const CFileInfoList& list, bool result)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.FileInfoListCount(); ++i) {
        boost::shared_ptr<CUploadFileInfo> file = boost::dynamic_pointer_cast<CUploadFileInfo>(list.GetFileInfo(i));
        std::string path = WideToUtf8(file->GetFilePath()).substr(root.size() + 1);
        path += std::string(":") + (file->IsFolder() ? "F" : "") + (file->IsShouldTransferPass() ? "P" : "") +
                (file->IsTransferError() ? "E" : "");
        lines.push_back(path);
    }
    std::sort(lines.begin(), lines.end());
    std::string out = result ? "ok" : "failed";
    for (const std::string& line : lines)
        out += " " + line;
    return out;
}

TEST_F(UploadWalkTest, UnlistableAndUnsearchableSubFolders)
{
    File("in/a.txt", 1);
    File("in/locked/hidden.txt", 1);
    File("in2/noexec/f.txt", 1);
    for (const char* dir : {"in", "in2", "in/locked", "in2/noexec"})
        ::chmod(Path(dir).c_str(), 0755);
    ::chmod(Path("in/a.txt").c_str(), 0644);
    ::chmod(Path("in2/noexec/f.txt").c_str(), 0644);
    ::chmod(Path("in/locked").c_str(), 0311);   // search but no read
    ::chmod(Path("in2/noexec").c_str(), 0644);  // read but no search
    const std::string root = m_root;

    // The unlistable folder gives its own record, then the walk ends with the starting path.
    std::string out = RunAsNobody([root] {
        CFileInfoList list;
        const bool result = list.InsertUploadFileInfo(TRANSFER_MODE_PLAIN, URL, L"", Utf8ToWide(root + "/in"), L"",
                                                      false, false, nullptr, nullptr, L"", L"", "", "");
        return Summary(root, list, result);
    });
    // The walk order decides whether a.txt comes before the locked folder.
    if (out.find("a.txt") != std::string::npos)
        EXPECT_EQ("failed in/a.txt: in/locked:FPE in:FPE", out);
    else
        EXPECT_EQ("failed in/locked:FPE in:FPE", out);

    // An entry of an unsearchable folder cannot even be named: only the starting path.
    out = RunAsNobody([root] {
        CFileInfoList list;
        const bool result = list.InsertUploadFileInfo(TRANSFER_MODE_PLAIN, URL, L"", Utf8ToWide(root + "/in2"), L"",
                                                      false, false, nullptr, nullptr, L"", L"", "", "");
        return Summary(root, list, result);
    });
    EXPECT_EQ("failed in2:FPE", out);

    // A local path below an unsearchable folder still gives its record and does not throw.
    out = RunAsNobody([root] {
        CFileInfoList list;
        bool result = true;
        try {
            result = list.InsertUploadFileInfo(TRANSFER_MODE_PLAIN, URL, L"", Utf8ToWide(root + "/in2/noexec/f.txt"),
                                               L"", false, false, nullptr, nullptr, L"", L"", "", "");
        } catch (const std::exception& e) {
            return std::string("threw ") + e.what();
        }
        return Summary(root, list, result);
    });
    EXPECT_EQ("failed in2/noexec/f.txt:FPE", out);
    ::chmod(Path("in/locked").c_str(), 0755);
    ::chmod(Path("in2/noexec").c_str(), 0755);
}

}  // namespace
