#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "shared/store/CStoreCipher.h"
#include "tests/support/TestUtil.h"

namespace {

class StoreCipherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CStoreCipher::Open(m_dir.path())); }
    void TearDown() override { CStoreCipher::Close(); }
    testutil::TempDir m_dir;
};

const unsigned char kIv[16] = {0x00, 0x01, 0xfe, 0xff, 0x10, 0x20, 0x30, 0x40,
                               0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0x00};

TEST_F(StoreCipherTest, KeyFileIsPrivateHexAndStable)
{
    std::string path = m_dir.file("store.key");
    EXPECT_EQ(testutil::FileMode(path), 0600);
    std::string text = testutil::ReadFile(path);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    ASSERT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);

    std::string secret;
    ASSERT_TRUE(CStoreCipher::LoadSecret(m_dir.path(), secret));
    EXPECT_EQ(secret, text);  // read again, never replaced
}

TEST_F(StoreCipherTest, MissingFoldersAreCreatedPrivate)
{
    std::string nested = m_dir.file("a/b");
    std::string secret;
    ASSERT_TRUE(CStoreCipher::LoadSecret(nested, secret));
    EXPECT_EQ(testutil::FileMode(m_dir.file("a")), 0700);
    EXPECT_EQ(testutil::FileMode(nested), 0700);
    EXPECT_EQ(testutil::FileMode(nested + "/store.key"), 0600);
}

TEST_F(StoreCipherTest, DamagedKeyFileIsNeitherUsedNorReplaced)
{
    testutil::TempDir other;
    testutil::WriteFile(other.file("store.key"), "not a key\n");
    EXPECT_FALSE(CStoreCipher::Open(other.path()));
    EXPECT_FALSE(CStoreCipher::IsOpen());
    EXPECT_EQ(testutil::ReadFile(other.file("store.key")), "not a key\n");
    EXPECT_EQ(CStoreCipher::EncryptText("id", L"secret"), "");  // nothing is protected without a key
}

TEST_F(StoreCipherTest, TextRoundTripsForAnyId)
{
    const std::vector<std::pair<std::string, std::wstring>> cases = {
        {"", L"user"},
        {"transfer-1", L"p\u00e4ss w\u00f6rd \U0001F600"},
        {"it's", std::wstring(40, L'x')},  // several blocks and a long outer line
        {"id", L"sixteen chars!!!"},       // exactly one block, no fill
    };
    for (const auto& c : cases) {
        std::string stored = CStoreCipher::EncryptText(c.first, c.second);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back(), '\n');
        EXPECT_EQ(stored, CStoreCipher::EncryptText(c.first, c.second));  // derived, not random
        std::wstring back;
        EXPECT_TRUE(CStoreCipher::DecryptText(c.first, stored, back));
        EXPECT_EQ(back, c.second);
    }
    EXPECT_EQ(CStoreCipher::EncryptText("id", L""), "");
    std::wstring back = L"x";
    EXPECT_TRUE(CStoreCipher::DecryptText("id", "", back));
    EXPECT_EQ(back, L"");
}

TEST_F(StoreCipherTest, ArrayRoundTripsAndHasFixedForm)
{
    for (const std::string id : {"", "uid-1", "it's"}) {
        std::string stored = CStoreCipher::EncryptArray(id, kIv, 16);
        EXPECT_EQ(stored.size(), 44u);
        EXPECT_EQ(stored.find('\n'), std::string::npos);
        unsigned char out[16] = {0};
        ASSERT_TRUE(CStoreCipher::DecryptArray(id, stored, out, 16));
        EXPECT_EQ(std::memcmp(out, kIv, 16), 0);
    }
}

TEST_F(StoreCipherTest, WrongIdOrDamagedValueReadsAsAbsent)
{
    std::string text = CStoreCipher::EncryptText("id-a", L"password");
    std::string array = CStoreCipher::EncryptArray("id-a", kIv, 16);
    std::wstring back = L"keep";
    EXPECT_FALSE(CStoreCipher::DecryptText("id-b", text, back));
    EXPECT_EQ(back, L"");
    unsigned char out[16];
    std::memset(out, 0x5a, sizeof(out));
    std::string damagedArray = array;
    damagedArray[3] = damagedArray[3] == 'A' ? 'B' : 'A';
    for (const std::string& bad : {CStoreCipher::EncryptArray("id-b", kIv, 16), damagedArray, std::string("%%%%"),
                                   std::string("QUJD"), array.substr(0, 24), std::string()}) {
        EXPECT_FALSE(CStoreCipher::DecryptArray("id-a", bad, out, 16)) << bad;
        for (unsigned char b : out)
            ASSERT_EQ(b, 0x5a);  // left unchanged
    }
    for (const std::string& bad : {std::string("!!!!\n"), std::string("QUJD\n"), text.substr(0, 10)}) {
        EXPECT_FALSE(CStoreCipher::DecryptText("id-a", bad, back)) << bad;
    }
    // An array of another length does not fit.
    EXPECT_FALSE(CStoreCipher::DecryptArray("id-a", CStoreCipher::EncryptArray("id-a", kIv, 8), out, 16));
}

TEST_F(StoreCipherTest, ValuesOfAnotherInstallationReadAsAbsent)
{
    std::vector<std::string> texts, arrays;
    for (int i = 0; i < 20; ++i) {
        texts.push_back(CStoreCipher::EncryptText("t" + std::to_string(i), L"pw" + std::to_wstring(i)));
        arrays.push_back(CStoreCipher::EncryptArray("t" + std::to_string(i), kIv, 16));
    }
    testutil::TempDir other;
    ASSERT_TRUE(CStoreCipher::Open(other.path()));
    for (int i = 0; i < 20; ++i) {
        std::wstring back;
        unsigned char out[16];
        EXPECT_FALSE(CStoreCipher::DecryptText("t" + std::to_string(i), texts[i], back));
        EXPECT_FALSE(CStoreCipher::DecryptArray("t" + std::to_string(i), arrays[i], out, 16));
    }
    ASSERT_TRUE(CStoreCipher::Open(m_dir.path()));
    EXPECT_EQ(CStoreCipher::DecryptText("t3", texts[3]), L"pw3");
}

TEST(StoreCipherCreation, ConcurrentFirstOpenAgreesOnOneSecret)
{
    testutil::TempDir dir;
    const int kChildren = 8;
    std::vector<pid_t> pids;
    for (int i = 0; i < kChildren; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string secret;
            bool ok = CStoreCipher::LoadSecret(dir.path(), secret);
            if (ok)
                testutil::WriteFile(dir.file("child" + std::to_string(i)), secret);
            _exit(ok ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string first = testutil::ReadFile(dir.file("child0"));
    ASSERT_EQ(first.size(), 64u);
    for (int i = 1; i < kChildren; ++i)
        EXPECT_EQ(testutil::ReadFile(dir.file("child" + std::to_string(i))), first);
    // No temporary files are left behind.
    EXPECT_EQ(testutil::ShellOutput("ls -a '" + dir.path() + "' | grep -c 'store.key.'"), "0\n");
}

}  // namespace
