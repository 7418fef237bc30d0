// File records: identity, URL set, maps, stored-row loading and the one-shot flags.
#include <atomic>
#include <chrono>
#include <cwchar>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/datamodel/FileInfoColumns.h"

namespace {

boost::shared_ptr<CFileSlice> MakeSlice(uint64_t start, uint64_t end, bool completed = false)
{
    boost::shared_ptr<CFileSlice> slice = boost::make_shared<CFileSlice>();
    slice->SetTransferStartOffset(start);
    slice->SetTransferEndOffset(end);
    slice->SetTransferCompleted(completed);
    return slice;
}

TEST(FileInfo, UniqueFileNameDropsDashesAndAddsSuffix)
{
    const struct {
        const char* id;
        const char* fileName;
    } cases[] = {{"abc", "abc.cvn"}, {"x-y", "xy.cvn"}, {"a1-b2-c3", "a1b2c3.cvn"}, {"", ".cvn"}};
    for (const auto& c : cases) {
        CFileInfo file;
        file.SetUniqueId(c.id);
        EXPECT_EQ(c.id, file.GetUniqueId());
        EXPECT_EQ(c.fileName, file.GetUniqueFileName()) << c.id;
    }
}

TEST(FileInfo, SetUrlTakesPlainTextArraysAndIgnoresObjects)
{
    const struct {
        const wchar_t* text;
        std::vector<std::wstring> urls;
    } cases[] = {
        {L"http://a/x", {L"http://a/x"}},
        {L"[\"http://b\",\"http://a\",\"http://b\",\"\"]", {L"http://a", L"http://b"}},
        {L"[]", {}},
        {L"{\"u\":\"http://a\"}", {}},
        {L"", {L""}},
        {L"123", {L"123"}},  // a bare number is not a JSON document here
        {L"[7,true]", {L"7", L"true"}},
    };
    for (const auto& c : cases) {
        CFileInfo file;
        file.SetURL(c.text);
        std::vector<std::wstring> got;
        for (std::size_t i = 0; i < c.urls.size(); ++i)
            got.push_back(file.GetURL(static_cast<int>(i)));
        EXPECT_EQ(c.urls, got) << std::string(c.text, c.text + wcslen(c.text));
        if (c.urls.empty()) {
            EXPECT_EQ(L"", file.GetUrlToString());
        }
    }
}

TEST(FileInfo, GetUrlWrapsInSortedOrder)
{
    CFileInfo file;
    EXPECT_EQ(L"", file.GetURL(0));
    file.SetURL(L"b");
    file.SetURL(L"a");
    EXPECT_EQ(L"a", file.GetURL(0));
    EXPECT_EQ(L"b", file.GetURL(1));
    EXPECT_EQ(L"a", file.GetURL(2));
}

TEST(FileInfo, UrlTextRoundTripsThroughStoredColumn)
{
    const std::vector<std::vector<std::wstring>> sets = {
        {}, {L"http://h/one"}, {L"http://h/a", L"http://h/b\"q\\", L"http://h/\u00e9\U0001F600"}};
    for (const auto& urls : sets) {
        CFileInfo original;
        for (const auto& url : urls)
            original.SetURL(url);
        const std::wstring text = original.GetUrlToString();
        if (urls.size() == 1) {
            EXPECT_EQ(urls[0], text);
        } else if (urls.size() > 1) {
            WDocument document;
            document.Parse(text.c_str());
            ASSERT_TRUE(document.IsArray());
            ASSERT_EQ(urls.size(), document.Size());
            EXPECT_EQ(std::wstring::npos, text.find(L'\0'));
        }

        CFileInfo loaded;
        if (!text.empty())
            loaded.SetValue(FILEINFO_URL_COLUMN_NAME, WideToUtf8(text).c_str());
        EXPECT_EQ(text, loaded.GetUrlToString());
    }
}

TEST(FileInfo, MapsSerialiseInKeyOrderAndRoundTrip)
{
    CFileInfo file;
    EXPECT_EQ("{}", file.GetPostDataToString());
    file.SetPostData(L"b", L"2");
    file.SetPostData(L"a", L"1");
    EXPECT_EQ("{\"a\":\"1\",\"b\":\"2\"}", file.GetPostDataToString());

    CWStringMap odd = {{L"q\"uote", L"back\\slash"}, {L"line", L"a\nb\tc"}, {L"wide", L"\u00fc\U0001F600"}};
    CFileInfo source;
    source.SetMrtInfo(odd);
    CFileInfo loaded;
    loaded.SetMrtInfo(L"stale", L"gone");
    loaded.SetValue(FILEINFO_MRTINFO_COLUMN_NAME, source.GetMrtInfoToString().c_str());
    EXPECT_EQ(odd, loaded.GetMrtInfo());  // replaced, not merged
}

TEST(FileInfo, JsonFormsOfMapSettersAddObjectMembers)
{
    CFileInfo file;
    file.SetPostData(L"keep", L"1");
    file.SetPostData(L"{\"n\":5,\"b\":true,\"s\":\"x\",\"o\":{},\"s\":\"y\"}");
    const CWStringMap expected = {{L"keep", L"1"}, {L"n", L"5"}, {L"b", L"true"}, {L"s", L"y"}, {L"o", L""}};
    EXPECT_EQ(expected, file.GetPostData());

    file.SetPostData(L"[1,2]");
    file.SetPostData(L"not json");
    EXPECT_EQ(expected, file.GetPostData());

    WDocument document;
    document.Parse(L"{\"m\":\"v\"}");
    file.ClearMrtInfo();
    file.SetMrtInfo(document);
    EXPECT_EQ((CWStringMap{{L"m", L"v"}}), file.GetMrtInfo());
}

TEST(TransferFileInfo, CustomValueRules)
{
    const struct {
        const wchar_t* text;
        CWStringMap expected;
    } cases[] = {
        {L"plain text", {{L"customValue", L"plain text"}}},
        {L"{\"a\":1,\"b\":\"x\"}", {{L"a", L"1"}, {L"b", L"x"}}},
        {L"[1,2]", {}},
        {L"", {}},
    };
    for (const auto& c : cases) {
        CTransferFileInfo file;
        file.SetCustomValue(c.text);
        EXPECT_EQ(c.expected, file.GetCustomValue());
    }
    CTransferFileInfo file;
    file.SetCustomValue(L"{\"a\":\"1\"}");
    EXPECT_EQ(L"1", file.GetCustomValue(L"a"));
    EXPECT_EQ(L"", file.GetCustomValue(L"missing"));
    EXPECT_EQ("{\"a\":\"1\"}", file.GetCustomValueToString());
}

TEST(TransferFileInfo, SetValueLoadsEveryColumn)
{
    CTransferFileInfo f;
    const struct {
        const char* column;
        const char* value;
        std::function<bool()> check;
    } cases[] = {
        {FILEINFO_UNIQUE_ID_COLUMN_NAME, "u-1",
         [&] { return f.GetUniqueId() == "u-1" && f.GetUniqueFileName() == "u1.cvn"; }},
        {FILEINFO_CONTROL_ID_COLUMN_NAME, "ctl", [&] { return f.GetControlId() == "ctl"; }},
        {FILEINFO_ROW_ID_COLUMN_NAME, "row", [&] { return f.GetRowId() == "row"; }},
        {FILEINFO_URL_COLUMN_NAME, "http://h", [&] { return f.GetURL(0) == L"http://h"; }},
        {FILEINFO_FILENAME_COLUMN_NAME, "n\xc3\xa9", [&] { return f.GetFileName() == L"n\u00e9"; }},
        {FILEINFO_FILEPATH_COLUMN_NAME, "/p/f", [&] { return f.GetFilePath() == L"/p/f"; }},
        {FILEINFO_FILESIZE_COLUMN_NAME, "18446744073709551615", [&] { return f.GetFileSize() == UINT64_MAX; }},
        {FILEINFO_INTEGRITY_COLUMN_NAME, "md5", [&] { return f.GetIntegrity() == L"md5"; }},
        {FILEINFO_IS_FOLDER_COLUMN_NAME, "3", [&] { return f.IsFolder(); }},
        {FILEINFO_IS_COMPRESS_COLUMN_NAME, "1", [&] { return f.IsCompress(); }},
        {FILEINFO_IS_CRYPT_COLUMN_NAME, "1", [&] { return f.IsCrypt(); }},
        {FILEINFO_POSTDATA_COLUMN_NAME, "{\"p\":\"1\"}",
         [&] {
             return f.GetPostData() == CWStringMap{{L"p", L"1"}};
         }},
        {FILEINFO_MRTINFO_COLUMN_NAME, "{\"m\":\"2\"}",
         [&] {
             return f.GetMrtInfo() == CWStringMap{{L"m", L"2"}};
         }},
        {TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME, "new", [&] { return f.GetNewFileName() == L"new"; }},
        {TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME, "sub", [&] { return f.GetFolderName() == L"sub"; }},
        {TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, "-5", [&] { return f.GetSliceSize() == -5; }},
        {TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME, "77", [&] { return f.GetTransferBytes() == 77u; }},
        {TRANSFERFILEINFO_SERVER_HOST_COLUMN_NAME, "host", [&] { return f.GetServerHost() == L"host"; }},
        {TRANSFERFILEINFO_SERVER_ID_COLUMN_NAME, "sid", [&] { return f.GetServerId() == L"sid"; }},
        {TRANSFERFILEINFO_SERVER_GROUP_ID_COLUMN_NAME, "gid", [&] { return f.GetServerGroupId() == L"gid"; }},
        {TRANSFERFILEINFO_SERVER_LATITUDE_COLUMN_NAME, "1.5", [&] { return f.GetServerLatitude() == L"1.5"; }},
        {TRANSFERFILEINFO_SERVER_LONGITUDE_COLUMN_NAME, "2.5", [&] { return f.GetServerLongitude() == L"2.5"; }},
        {TRANSFERFILEINFO_IS_TRANSFER_START_COLUMN_NAME, "1", [&] { return f.IsTransferStart(); }},
        {TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME, "1", [&] { return f.IsTransferCompleted(); }},
        {TRANSFERFILEINFO_IS_TRANSFER_CANCEL_COLUMN_NAME, "1", [&] { return f.IsTransferCancel(); }},
        {TRANSFERFILEINFO_IS_TRANSFER_ERROR_COLUMN_NAME, "1", [&] { return f.IsTransferError(); }},
        {TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME, "1", [&] { return f.IsSendMFTStartedFile(); }},
        {TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME, "1", [&] { return f.IsSendMFTCompletedFile(); }},
        {TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME, "1",
         [&] { return f.IsSignalAttachFileCompleted(); }},
        {TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME, "1", [&] { return f.IsShouldTransferPass(); }},
        {TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME, "{\"c\":\"3\"}", [&] { return f.GetCustomValue(L"c") == L"3"; }},
        {TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME, "0", [&] { return !f.IsFirstTransferCompleted(); }},
    };
    for (const auto& c : cases) {
        f.SetValue(c.column, c.value);
        EXPECT_TRUE(c.check()) << c.column;
    }
}

TEST(TransferFileInfo, SetValueRejectsBadNumbersAndIgnoresUnknownOrNull)
{
    CTransferFileInfo file;
    file.SetFileSize(9);
    file.SetFolder(true);
    EXPECT_THROW(file.SetValue(FILEINFO_FILESIZE_COLUMN_NAME, "12x"), boost::bad_lexical_cast);
    EXPECT_THROW(file.SetValue(FILEINFO_IS_FOLDER_COLUMN_NAME, "yes"), boost::bad_lexical_cast);
    EXPECT_THROW(file.SetValue(TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, ""), boost::bad_lexical_cast);
    EXPECT_EQ(9u, file.GetFileSize());
    EXPECT_TRUE(file.IsFolder());

    file.SetValue("noSuchColumn", "1");
    file.SetValue(FILEINFO_FILESIZE_COLUMN_NAME, nullptr);
    file.SetValue("isTransferPass", "1");  // stored, but a reloaded record starts unpassed
    EXPECT_EQ(9u, file.GetFileSize());
    EXPECT_FALSE(file.IsTransferPass());
}

TEST(TransferFileInfo, OneShotFlagsSequential)
{
    CTransferFileInfo file;
    EXPECT_TRUE(file.IsTransferPass(true));
    EXPECT_FALSE(file.IsTransferPass(true));
    EXPECT_FALSE(file.IsTransferPass(false));
    EXPECT_FALSE(file.IsTransferPass());
    EXPECT_TRUE(file.IsTransferPass(true));

    EXPECT_FALSE(file.IsConfirmError(true));
    EXPECT_TRUE(file.IsConfirmError(true));
    EXPECT_TRUE(file.IsConfirmError(false));
    EXPECT_FALSE(file.IsConfirmError(true));
}

// Runs op on many threads released at once; returns how many calls returned the winning value.
int CountWinners(const std::function<bool()>& op, bool winning)
{
    const int threads = 8;
    std::atomic<bool> go(false);
    std::atomic<int> winners(0);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            if (op() == winning)
                ++winners;
        });
    go.store(true);
    for (auto& t : pool)
        t.join();
    return winners.load();
}

TEST(TransferFileInfo, OneShotExchangesHaveExactlyOneWinnerUnderRace)
{
    for (int round = 0; round < 10; ++round) {
        CTransferFileInfo file;
        EXPECT_EQ(1, CountWinners([&] { return file.IsTransferPass(true); }, true));
        EXPECT_EQ(1, CountWinners([&] { return file.IsConfirmError(true); }, false));

        file.InsertFileSlices(MakeSlice(0, 9, true));
        file.InsertFileSlices(MakeSlice(10, 19, true));
        file.SetCreationSliceCompleted(true);
        EXPECT_EQ(1, CountWinners([&] { return file.CheckSignalAttachFileCompleted(); }, true));
        // A completion signalled before the attempt is claimed once, and not after the above.
        EXPECT_FALSE(file.ClaimSignalledAttachFileCompleted());
        CTransferFileInfo stored;
        stored.SetSignalAttachFileCompleted(true);
        EXPECT_EQ(1, CountWinners([&] { return stored.ClaimSignalledAttachFileCompleted(); }, true));
        EXPECT_TRUE(stored.IsCreationSliceCompleted());
    }
}

TEST(TransferFileInfo, PrepareRetryKeepsCompletionAndSlices)
{
    CTransferFileInfo file;
    file.InsertFileSlices(MakeSlice(0, 9, true));
    file.SetTransferCompleted(true);
    file.SetGetFileInfoCompleted(true);
    file.IsShouldTransferPass(true);
    file.SetSendMFTStartedFile(true);
    file.SetSendMFTCompletedFile(true);
    file.SetCreatingFileSlice(true);
    file.SetCreationSliceCompleted(true);
    file.SetSignalAttachFileCompleted(true);
    file.SetTransferError(true);
    file.IsTransferPass(true);
    file.IsConfirmError(true);
    file.SetTransferBytes(10);

    file.PrepareRetryTransfer();
    EXPECT_TRUE(file.IsTransferCompleted());
    EXPECT_TRUE(file.IsGetFileInfoCompleted());
    EXPECT_TRUE(file.IsShouldTransferPass());
    EXPECT_TRUE(file.IsSendMFTStartedFile());
    EXPECT_EQ(1, file.GetFileSliceCount());
    EXPECT_EQ(10u, file.GetTransferBytes());
    EXPECT_FALSE(file.IsSendMFTCompletedFile());
    EXPECT_FALSE(file.IsCreatingFileSlice());
    EXPECT_FALSE(file.IsCreationSliceCompleted());
    EXPECT_FALSE(file.IsSignalAttachFileCompleted());
    EXPECT_FALSE(file.IsTransferError());
    EXPECT_FALSE(file.IsTransferPass());
    EXPECT_FALSE(file.IsConfirmError());
}

TEST(TransferFileInfo, ClearResetsForANewTransfer)
{
    CTransferFileInfo file;
    file.InsertFileSlices(MakeSlice(0, 9, true));
    file.SetSliceSize(10);
    file.SetTransferBytes(10);
    file.SetTransferCompleted(true);
    file.IsShouldTransferPass(true);
    file.SetSendMFTStartedFile(true);
    file.SetSendMFTCompletedFile(true);
    file.SetCreatingFileSlice(true);
    file.IsFirstTransferCompleted(false);

    file.Clear();
    EXPECT_EQ(0, file.GetFileSliceCount());
    EXPECT_EQ(0u, file.GetTransferBytes());
    EXPECT_EQ(0, file.GetSliceSize());
    EXPECT_FALSE(file.IsTransferCompleted());
    EXPECT_FALSE(file.IsShouldTransferPass());
    EXPECT_FALSE(file.IsSendMFTCompletedFile());
    EXPECT_TRUE(file.IsSendMFTStartedFile());
    EXPECT_TRUE(file.IsCreatingFileSlice());
    EXPECT_FALSE(file.IsFirstTransferCompleted());
}

// Clear holds many locks at once; it must not deadlock against the walks that take the
// slice map together with flag or size locks.
TEST(TransferFileInfo, ClearRacesWalksWithoutDeadlock)
{
    CTransferFileInfo file;
    file.SetFileSize(40);
    std::atomic<bool> stop(false);
    std::vector<std::thread> pool;
    const std::vector<std::function<void()>> ops = {
        [&] { file.Clear(); },
        [&] {
            file.SetSliceSize(10);
            file.SetCreationSliceCompleted(true);
            for (uint64_t s = 0; s < 40; s += 10)
                file.InsertFileSlices(MakeSlice(s, s + 9, true));
        },
        [&] {
            file.CheckSignalAttachFileCompleted();
            file.SetSignalAttachFileCompleted(false);
        },
        [&] { file.IsTransferCompletedAllFileSlice(); },
        [&] { file.CheckCreateSliceComplete(); },
        [&] { file.InitFileSlice(); },
        [&] {
            file.GetNextTransferStartOffset();
            file.GetNextTransferFileSlice(true);
        },
        [&] {
            file.PrepareRetryTransfer();
            file.InitFileSliceCreationCompleted();
        },
    };
    for (const auto& op : ops)
        pool.emplace_back([&stop, op] {
            while (!stop.load())
                op();
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.store(true);
    std::promise<void> joined;
    std::future<void> done = joined.get_future();
    std::thread joiner([&] {
        for (auto& t : pool)
            t.join();
        joined.set_value();
    });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        fprintf(stderr, "deadlock: record operations did not finish\n");
        std::abort();
    }
    joiner.join();
}

}  // namespace
