// Schedule skip rules on real "file_table" rows.
#include <gtest/gtest.h>

#include <chrono>

#include <boost/make_shared.hpp>

#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "tests/support/TestUtil.h"
#include "tray/server/CTransferManager.h"
#include "tray/shell/CTraySettings.h"

namespace {

struct SkipFixture : ::testing::Test {
    testutil::TempDir dir;
    std::shared_ptr<CTransferManager> manager;
    boost::shared_ptr<CScheduleTransferInfo> record = boost::make_shared<CScheduleTransferInfo>(L"S1", "t");

    void SetUp() override
    {
        CTraySettings::Get().Set(L"", L"", 1, 0);
        manager = CTransferManager::Instance();
        ASSERT_TRUE(manager->CreateSceduleDB(dir.path()));
    }
    void TearDown() override
    {
        manager.reset();
        CTransferManager::FreeInstance();
    }
    bool Exclude(const std::wstring& path, uint64_t size, std::wstring& integrity, const std::wstring& schedule = L"S1",
                 const std::wstring& server = L"https://srv/")
    {
        return manager->ExcludeFile(record, schedule, server, path, L"f.txt", size, integrity);
    }
    void Sent(const std::wstring& path, uint64_t size, const std::wstring& integrity)
    {
        auto file = boost::make_shared<CFileInfo>();
        file->SetURL(L"https://srv/");
        file->SetFilePath(path);
        file->SetFileName(L"f.txt");
        file->SetFileSize(size);
        file->SetIntegrity(integrity);
        manager->InsertTransferCompletedFileDB(L"S1", file);
    }
};

TEST_F(SkipFixture, SizeNewAndContentRules)
{
    const std::string path = dir.file("f.txt");
    testutil::WriteFile(path, "hello");
    const std::wstring wide = Utf8ToWide(path);
    std::wstring integrity = L"untouched";

    record->SetSpecificFile(SPECIFIC_FILE_ALL);
    EXPECT_FALSE(Exclude(wide, 5, integrity));
    EXPECT_EQ(integrity, L"untouched");

    record->SetSpecificFile(SPECIFIC_FILE_NEW);
    EXPECT_FALSE(Exclude(wide, 5, integrity));
    Sent(wide, 5, L"");
    Sent(wide, 5, L"");  // one row per schedule, server and path
    EXPECT_TRUE(Exclude(wide, 5, integrity));
    EXPECT_FALSE(Exclude(wide, 5, integrity, L"S2"));
    EXPECT_FALSE(Exclude(wide, 5, integrity, L"S1", L"https://other/"));
    EXPECT_EQ(integrity, L"untouched");

    record->SetSpecificFile(SPECIFIC_FILE_SIZE);
    EXPECT_TRUE(Exclude(wide, 5, integrity));
    EXPECT_FALSE(Exclude(wide, 6, integrity));

    record->SetSpecificFile(SPECIFIC_FILE_MD5);
    EXPECT_FALSE(Exclude(wide, 5, integrity));  // stored integrity empty, content digest not
    EXPECT_EQ(integrity, L"5d41402abc4b2a76b9719d911017c592");
    Sent(wide, 5, integrity);
    EXPECT_TRUE(Exclude(wide, 5, integrity));
    testutil::WriteFile(path, "changed");
    EXPECT_FALSE(Exclude(wide, 7, integrity));
    std::wstring fresh;
    EXPECT_FALSE(Exclude(Utf8ToWide(dir.file("new.txt")), 1, fresh));
    EXPECT_EQ(fresh, L"");
}

TEST_F(SkipFixture, NameRule)
{
    const struct {
        const wchar_t* pattern;
        bool ignoreCase;
        const wchar_t* name;
        bool fits;
    } cases[] = {
        {L"report", false, L"monthly_report.pdf", true},
        {L"report", false, L"summary.pdf", false},
        {L"^a", true, L"Alpha.txt", true},
        {L"^a", false, L"Alpha.txt", false},
        {L"*.txt;*.doc", false, L"a.txt", true},
        {L"*.txt;*.doc", false, L"b.doc", true},
        {L"*.txt;*.doc", false, L"notes.pdf", false},
        {L"*.TXT", true, L"a.txt", false},
        {L"*.txt;readme", false, L"readme", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTransferManager::NameFitsPattern(c.name, c.pattern, c.ignoreCase), c.fits)
            << c.pattern << " " << c.name;
    record->SetSpecificFile(SPECIFIC_FILE_NAME);
    record->SetRegularExpression(L"report");
    std::wstring integrity = L"untouched";
    EXPECT_FALSE(manager->ExcludeFile(record, L"S1", L"s", L"/x", L"report.txt", 1, integrity));
    EXPECT_TRUE(manager->ExcludeFile(record, L"S1", L"s", L"/x", L"other.txt", 1, integrity));
    EXPECT_EQ(integrity, L"untouched");
}

TEST_F(SkipFixture, PatternsAreBoundedInLengthAndTime)
{
    const auto started = std::chrono::steady_clock::now();
    // Catastrophic backtracking counts as no regular expression; then the wildcards.
    EXPECT_FALSE(CTransferManager::NameFitsPattern(std::wstring(40, L'a') + L"!", L"(a+)+$", false));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
    // Too long for a regular expression: only its wildcard pieces count.
    const std::wstring longPattern = std::wstring(1100, L'x') + L";*.log";
    EXPECT_TRUE(CTransferManager::NameFitsPattern(L"a.log", longPattern, false));
    EXPECT_FALSE(CTransferManager::NameFitsPattern(std::wstring(1100, L'x'), longPattern, false));
}

}  // namespace
