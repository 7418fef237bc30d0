// Base request record: defaults, rule setters, times, protected texts, the
// common `_param` keys and the stored base-row columns.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "shared/store/CStoreCipher.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/TransferInfoColumns.h"
#include "tests/support/TestUtil.h"

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

std::shared_ptr<CTransferInfo> Loaded(const std::wstring& params)
{
    auto record = std::make_shared<CTransferInfo>("t1");
    record->SetRequestParams(params);
    EXPECT_TRUE(record->LoadFromParams()) << std::string(params.begin(), params.end());
    return record;
}

}  // namespace

TEST(TransferBaseInfo, NewRecordDefaults)
{
    const ptime before = boost::posix_time::microsec_clock::local_time();
    CTransferInfo record("id-1");
    const ptime after = boost::posix_time::microsec_clock::local_time();
    EXPECT_EQ(record.GetTransferId(), "id-1");
    EXPECT_EQ(record.GetTransferInfoType(), TRANSFER_INFO_UPLOAD);
    EXPECT_EQ(record.GetRetryCount(), 10);
    EXPECT_EQ(record.GetRetryDelay(), 5);
    EXPECT_EQ(record.GetSocketTimeoutSecond(), 60);
    EXPECT_TRUE(record.IsHighSpeed());
    EXPECT_TRUE(record.IsUpload());
    EXPECT_EQ(record.GetCharset(), "UTF-8");
    EXPECT_EQ(record.GetDuplicationFile(), DUPLICATION_FILE_NUMBERING);
    EXPECT_TRUE(record.GetPostData().IsNull());
    EXPECT_GE(record.GetFirstTransferTime(), before);
    EXPECT_LE(record.GetFirstTransferTime(), after);
    EXPECT_EQ(record.GetLastTransferTime(), record.GetFirstTransferTime());
    EXPECT_TRUE(record.GetNextTransferTime().is_not_a_date_time());
    EXPECT_FALSE(CTransferDownloadInfo().IsUpload());
    EXPECT_EQ(CTransferBaseInfo().GetTransferInfoType(), TRANSFER_INFO_BASE);
}

TEST(TransferBaseInfo, DuplicationWords)
{
    struct Case {
        const wchar_t* word;
        eDuplicationFile base;
        eDuplicationFile webpageDownload;
    } cases[] = {
        {L"overwrite", DUPLICATION_FILE_OVERWRITE, DUPLICATION_FILE_OVERWRITE},
        {L"relay", DUPLICATION_FILE_RELAY, DUPLICATION_FILE_RELAY},
        {L"nosend", DUPLICATION_FILE_NOSEND, DUPLICATION_FILE_NOSEND},
        {L"confirm", DUPLICATION_FILE_CONFIRM, DUPLICATION_FILE_CONFIRM},
        {L"numbering", DUPLICATION_FILE_NUMBERING, DUPLICATION_FILE_NUMBERING},
        {L"Overwrite", DUPLICATION_FILE_NUMBERING, DUPLICATION_FILE_CONFIRM},
        {L"skip", DUPLICATION_FILE_NUMBERING, DUPLICATION_FILE_CONFIRM},
    };
    for (const Case& c : cases) {
        CTransferInfo base;
        CWebpageDownloadTransferInfo page;
        base.SetDuplicationFile(DUPLICATION_FILE_NOSEND);
        page.SetDuplicationFile(DUPLICATION_FILE_NOSEND);
        base.SetDuplicationFile(std::wstring(c.word));
        page.SetDuplicationFile(std::wstring(c.word));
        EXPECT_EQ(base.GetDuplicationFile(), c.base) << c.word;
        EXPECT_EQ(page.GetDuplicationFile(), c.webpageDownload) << c.word;
    }
    CTransferInfo record;
    record.SetDuplicationFile(DUPLICATION_FILE_RELAY);
    record.SetDuplicationFile(std::wstring());
    EXPECT_EQ(record.GetDuplicationFile(), DUPLICATION_FILE_RELAY);
}

TEST(TransferBaseInfo, IntegrityRootPathAndCharset)
{
    CTransferInfo record;
    record.SetIntegrityType(L"block");
    record.SetIntegrityType(L"file");
    EXPECT_EQ(record.GetIntegritySlice(), L"md5");
    EXPECT_EQ(record.GetIntegrityFile(), L"md5");
    record.SetIntegrityType(L"md5");
    EXPECT_EQ(record.GetIntegritySlice(), L"");
    EXPECT_EQ(record.GetIntegrityFile(), L"");
    record.SetIntegrityType(L"both");
    EXPECT_EQ(record.GetIntegritySlice(), L"md5");
    EXPECT_EQ(record.GetIntegrityFile(), L"md5");

    record.SetRootPath(L"\\a\\b/c\\");
    EXPECT_EQ(record.GetRootPath(), L"/a/b/c/");

    record.SetCharset("");
    EXPECT_EQ(record.GetCharset(), "UTF-8");
    record.SetCharset("EUC-KR");
    EXPECT_EQ(record.GetCharset(), "EUC-KR");
}

TEST(TransferBaseInfo, TimesAndNextTransferTime)
{
    CTransferInfo record;
    ASSERT_TRUE(record.SetLastTransferTime(std::string("2024-Mar-05 10:00:00")));
    EXPECT_EQ(record.CalculateNextTransferTime(30), time_from_string("2024-03-05 10:00:30"));
    EXPECT_EQ(record.GetNextTransferTime(), time_from_string("2024-03-05 10:00:30"));
    // Large delays use 64-bit arithmetic.
    EXPECT_EQ(record.CalculateNextTransferTime(3000000000LL),
              time_from_string("2024-03-05 10:00:00") + boost::posix_time::seconds(3000000000LL));

    // Numeric month, lower-case and full month names, fractions.
    ASSERT_TRUE(record.SetFirstTransferTime(std::string("2023-12-31 23:59:59.250000")));
    EXPECT_EQ(record.GetFirstTransferTime(), time_from_string("2023-12-31 23:59:59.25"));
    ASSERT_TRUE(record.SetFirstTransferTime(std::string("2023-dec-01 01:02:03")));
    EXPECT_EQ(record.GetFirstTransferTime(), time_from_string("2023-12-01 01:02:03"));
    ASSERT_TRUE(record.SetFirstTransferTime(std::string("2023-January-01 01:02:03")));
    EXPECT_EQ(record.GetFirstTransferTime(), time_from_string("2023-01-01 01:02:03"));

    // Empty keeps the value; garbage keeps it and reports failure.
    EXPECT_TRUE(record.SetFirstTransferTime(std::string()));
    EXPECT_FALSE(record.SetFirstTransferTime(std::string("yesterday")));
    EXPECT_FALSE(record.SetFirstTransferTime(std::string("2023-13-01 00:00:00")));
    EXPECT_EQ(record.GetFirstTransferTime(), time_from_string("2023-01-01 01:02:03"));

    record.SetLastTransferTime(ptime(boost::posix_time::not_a_date_time));
    EXPECT_TRUE(record.CalculateNextTransferTime(30).is_not_a_date_time());
    record.SetLastTransferTime(ptime(boost::posix_time::pos_infin));
    EXPECT_TRUE(record.CalculateNextTransferTime(30).is_pos_infinity());
}

class ProtectedText : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new testutil::TempDir();
        ASSERT_TRUE(CStoreCipher::Open(s_dir->path()));
    }
    static void TearDownTestSuite()
    {
        CStoreCipher::Close();
        delete s_dir;
        s_dir = nullptr;
    }
    static testutil::TempDir* s_dir;
};
testutil::TempDir* ProtectedText::s_dir = nullptr;

TEST_F(ProtectedText, RoundTripPerTransferId)
{
    for (const std::wstring& text :
         {std::wstring(L"user"), std::wstring(L"p\u00e4ss \u4e2d\U0001F600"), std::wstring(40, L'x')}) {
        const std::string stored = CTransferBaseInfo::EncryptText("tid-1", text);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back(), '\n');
        EXPECT_EQ(stored.find(std::string(text.begin(), text.end())), std::string::npos);
        EXPECT_EQ(CTransferBaseInfo::DecryptText("tid-1", stored), text);
        EXPECT_NE(CTransferBaseInfo::DecryptText("tid-2", stored), text);
    }
    EXPECT_EQ(CTransferBaseInfo::EncryptText("tid-1", L""), "");
    EXPECT_EQ(CTransferBaseInfo::DecryptText("tid-1", ""), L"");
    EXPECT_EQ(CTransferBaseInfo::DecryptText("tid-1", "not base64 at all\n"), L"");
}

TEST_F(ProtectedText, StoredNetworkCredentialsDecryptWithRowTransferId)
{
    CTransferInfo record;
    record.SetValue(TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, "row-7");
    record.SetValue(TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME, CTransferBaseInfo::EncryptText("row-7", L"nid").c_str());
    record.SetValue(TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME,
                    CTransferBaseInfo::EncryptText("row-7", L"secret").c_str());
    EXPECT_EQ(record.GetNetworkId(), L"nid");
    EXPECT_EQ(record.GetNetworkPassword(), L"secret");
    record.SetValue(TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME, "");
    EXPECT_EQ(record.GetNetworkId(), L"");
}

TEST(RequestParams, EmptyObjectKeepsDefaults)
{
    auto r = Loaded(L"{}");
    EXPECT_EQ(r->GetRetryCount(), 10);
    EXPECT_EQ(r->GetRetryDelay(), 5);
    EXPECT_TRUE(r->IsHighSpeed());
    EXPECT_EQ(r->GetSocketTimeoutSecond(), 60);
    EXPECT_EQ(r->GetCharset(), "UTF-8");
    EXPECT_EQ(r->GetDuplicationFile(), DUPLICATION_FILE_NUMBERING);
    EXPECT_EQ(r->GetSpecificFile(), SPECIFIC_FILE_ALL);
    EXPECT_EQ(r->GetTransferServer(), L"");
    EXPECT_EQ(r->GetCookie(), "");
    EXPECT_TRUE(r->GetFiles().IsNull());
}

TEST(RequestParams, InvalidJsonChangesNothing)
{
    for (const wchar_t* text : {L"", L"{\"action\":\"upload\"", L"nonsense"}) {
        CTransferInfo record("t");
        record.SetRequestParams(L"{\"action\":\"upload\"}");
        ASSERT_TRUE(record.LoadFromParams());
        record.SetRequestParams(text);
        EXPECT_FALSE(record.LoadFromParams()) << text;
        EXPECT_EQ(record.GetAction(), L"upload");
        EXPECT_TRUE(record.GetJsonRequestParams().IsObject());
    }
}

TEST(RequestParams, ConverterRules)
{
    struct Case {
        const wchar_t* json;
        bool highSpeed;
        int retryCount;
        eSpecificFile specificFile;
    } cases[] = {
        {L"{\"isHighSpeed\":0}", true, 10, SPECIFIC_FILE_ALL},
        {L"{\"isHighSpeed\":\"false\"}", false, 10, SPECIFIC_FILE_ALL},
        {L"{\"isHighSpeed\":\"FALSE\"}", false, 10, SPECIFIC_FILE_ALL},
        {L"{\"isHighSpeed\":false}", false, 10, SPECIFIC_FILE_ALL},
        {L"{\"isHighSpeed\":\"no\"}", true, 10, SPECIFIC_FILE_ALL},
        {L"{\"retryCount\":\"7\"}", true, 7, SPECIFIC_FILE_ALL},
        {L"{\"retryCount\":7.5}", true, 10, SPECIFIC_FILE_ALL},
        {L"{\"retryCount\":\"x\"}", true, 10, SPECIFIC_FILE_ALL},
        {L"{\"send-filetype\":\"date\"}", true, 10, SPECIFIC_FILE_ALL},
        {L"{\"send-filetype\":\"name\"}", true, 10, SPECIFIC_FILE_NAME},
        {L"{\"send-filetype\":\"size\"}", true, 10, SPECIFIC_FILE_SIZE},
        {L"{\"send-filetype\":\"new\"}", true, 10, SPECIFIC_FILE_NEW},
        {L"[1,2]", true, 10, SPECIFIC_FILE_ALL},
    };
    for (const Case& c : cases) {
        auto r = Loaded(c.json);
        EXPECT_EQ(r->IsHighSpeed(), c.highSpeed) << c.json;
        EXPECT_EQ(r->GetRetryCount(), c.retryCount) << c.json;
        EXPECT_EQ(r->GetSpecificFile(), c.specificFile) << c.json;
    }
}

TEST(RequestParams, TextKeysAndNumbers)
{
    auto r = Loaded(
        L"{\"action\":\"upload\",\"transferServer\":\"https://srv\",\"rootpath\":\"a\\\\b\",\"userid\":42,"
        L"\"ServerId\":true,\"UserPart\":null,\"cookie\":\"c=1\",\"charset\":\"EUC-KR\",\"sliceSize\":5000000000,"
        L"\"sessionCount\":\"4\",\"nId\":\"n\",\"nPass\":\"p\",\"target-action\":\"overwrite\",\"useProxy\":1,"
        L"\"savepath\":\"\u00fcber\"}");
    EXPECT_EQ(r->GetAction(), L"upload");
    EXPECT_EQ(r->GetTransferServer(), L"https://srv");
    EXPECT_EQ(r->GetRootPath(), L"a/b");
    EXPECT_EQ(r->GetUserId(), L"42");
    EXPECT_EQ(r->GetServerId(), L"true");
    EXPECT_EQ(r->GetUserPart(), L"");
    EXPECT_EQ(r->GetCookie(), "c=1");
    EXPECT_EQ(r->GetCharset(), "EUC-KR");
    EXPECT_EQ(r->GetSliceSize(), 5000000000LL);
    EXPECT_EQ(r->GetSessionCount(), 4);
    EXPECT_EQ(r->GetNetworkId(), L"n");
    EXPECT_EQ(r->GetNetworkPassword(), L"p");
    EXPECT_EQ(r->GetDuplicationFile(), DUPLICATION_FILE_OVERWRITE);
    EXPECT_TRUE(r->IsProxy());
    EXPECT_EQ(r->GetSavePath(), L"\u00fcber");

    // A second load replaces every text field, also by absence.
    r->SetRequestParams(L"{}");
    ASSERT_TRUE(r->LoadFromParams());
    EXPECT_EQ(r->GetTransferServer(), L"");
    EXPECT_EQ(r->GetNetworkId(), L"");
    EXPECT_EQ(r->GetCharset(), "EUC-KR");                            // absent charset keeps the value
    EXPECT_EQ(r->GetDuplicationFile(), DUPLICATION_FILE_OVERWRITE);  // empty word keeps the rule
}

TEST(RequestParams, AdvancedAndTimeoutObjects)
{
    CTransferInfo record("t");
    record.SetIsCrypt(true);
    record.SetIntegrityType(L"both");
    record.SetRequestParams(L"{}");
    ASSERT_TRUE(record.LoadFromParams());
    EXPECT_TRUE(record.GetIsCrypt());
    EXPECT_EQ(record.GetIntegrityFile(), L"md5");

    record.SetRequestParams(L"{\"advanced\":{}}");
    ASSERT_TRUE(record.LoadFromParams());
    EXPECT_FALSE(record.GetIsCrypt());
    EXPECT_EQ(record.GetIntegritySlice(), L"");
    EXPECT_EQ(record.GetIntegrityFile(), L"");

    record.SetRequestParams(L"{\"advanced\":{\"security\":true,\"integrity\":\"block\"}}");
    ASSERT_TRUE(record.LoadFromParams());
    EXPECT_TRUE(record.GetIsCrypt());
    EXPECT_EQ(record.GetIntegritySlice(), L"md5");
    EXPECT_EQ(record.GetIntegrityFile(), L"");

    record.SetRequestParams(L"{\"advanced\":\"yes\"}");
    ASSERT_TRUE(record.LoadFromParams());
    EXPECT_FALSE(record.GetIsCrypt());

    record.SetSocketTimeoutBytes(1000);
    record.SetSocketTimeoutSecondsPerBytes(9);
    record.SetRequestParams(L"{\"timeout\":{\"minSeconds\":30}}");
    ASSERT_TRUE(record.LoadFromParams());
    EXPECT_EQ(record.GetSocketTimeoutSecond(), 30);
    EXPECT_EQ(record.GetSocketTimeoutBytes(), 1000u);
    EXPECT_EQ(record.GetSocketTimeoutSecondsPerBytes(), 9);

    record.SetRequestParams(L"{\"timeout\":{\"bytes\":-1,\"seconds\":4294967298}}");
    ASSERT_TRUE(record.LoadFromParams());
    EXPECT_EQ(record.GetSocketTimeoutSecond(), 30);
    EXPECT_EQ(record.GetSocketTimeoutBytes(), UINT64_MAX);   // sign-extended
    EXPECT_EQ(record.GetSocketTimeoutSecondsPerBytes(), 2);  // low 32 bits
}

TEST(RequestParams, JsonDocumentsAndCompactText)
{
    auto r =
        Loaded(L"{ \"postData\" : [1, 2],\n \"custom\" : {\"k\" : \"v\u00e9\"},\n \"whiteList\" : [\"a.example\"],\n"
               L" \"files\" : [ {\"name\" : \"a\"} ] }");
    EXPECT_TRUE(r->GetPostData().IsArray());
    EXPECT_EQ(r->GetPostDataToString(), L"");
    EXPECT_EQ(r->GetMftExtraDataToString(), L"{\"k\":\"v\u00e9\"}");
    ASSERT_TRUE(r->GetNoProxyDomain().IsArray());
    EXPECT_EQ(r->GetNoProxyDomain().Size(), 1u);
    ASSERT_TRUE(r->GetFiles().IsArray());
    EXPECT_EQ(r->GetJsonRequestParamsToString(),
              L"{\"postData\":[1,2],\"custom\":{\"k\":\"v\u00e9\"},\"whiteList\":[\"a.example\"],"
              L"\"files\":[{\"name\":\"a\"}]}");
    EXPECT_EQ(CTransferInfo().GetJsonRequestParamsToString(), L"");

    // Set from text: an unparsable text leaves null.
    r->SetPostData(std::wstring(L"{\"a\":1}"));
    EXPECT_EQ(r->GetPostDataToString(), L"{\"a\":1}");
    r->SetPostData(std::wstring(L"{broken"));
    EXPECT_TRUE(r->GetPostData().IsNull());
    // Deep copy is independent of its source.
    WDocument source;
    source.Parse(L"{\"x\":\"y\"}");
    r->SetMftExtraData(source);
    source[L"x"].SetString(L"changed", source.GetAllocator());
    EXPECT_EQ(r->GetMftExtraDataToString(), L"{\"x\":\"y\"}");
}

TEST(StoredColumns, ConversionRules)
{
    CTransferInfo record("t");
    record.SetRequestParams(L"{\"a\":1}");
    ASSERT_TRUE(record.LoadFromParams());
    record.SetSliceSize(77);
    record.SetSessionCount(3);
    record.SetSocketTimeoutBytes(9);
    const ptime created = record.GetFirstTransferTime();

    const std::pair<const char*, const char*> kept[] = {
        {TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME, "abc"},
        {TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME, ""},
        {TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME, "big"},
        {TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME, ""},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME, "-"},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME, " 5"},
        {TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME, ""},
        {TRANSFERBASEINFO_CHARSET_COLUMN_NAME, ""},
        {"mrtInfo", "whatever"},
        {TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, ""},
    };
    for (const auto& column : kept)
        EXPECT_NO_THROW(record.SetValue(column.first, column.second)) << column.first;
    EXPECT_EQ(record.GetRetryCount(), 10);
    EXPECT_EQ(record.GetRetryDelay(), 5);
    EXPECT_EQ(record.GetSliceSize(), 77);
    EXPECT_EQ(record.GetSessionCount(), 3);
    EXPECT_EQ(record.GetSocketTimeoutBytes(), 9u);
    EXPECT_EQ(record.GetSocketTimeoutSecond(), 60);
    EXPECT_EQ(record.GetFirstTransferTime(), created);
    EXPECT_EQ(record.GetCharset(), "UTF-8");
    EXPECT_EQ(record.GetJsonRequestParamsToString(), L"{\"a\":1}");

    record.SetValue(TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, "{not json");
    EXPECT_EQ(record.GetJsonRequestParamsToString(), L"{\"a\":1}");
    record.SetValue(TRANSFERBASEINFO_POST_DATA_COLUMN_NAME, "{not json");
    EXPECT_TRUE(record.GetPostData().IsNull());

    record.SetValue(TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, "0");
    EXPECT_FALSE(record.IsUpload());
    record.SetValue(TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, "2");
    EXPECT_TRUE(record.IsUpload());
    record.SetValue(TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME, "+3");
    EXPECT_EQ(record.GetRetryTransferCount(), 3);
    record.SetValue(TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME, "7");
    EXPECT_EQ(static_cast<int>(record.GetDuplicationFile()), 7);
    record.SetValue(TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME, "x\\y");
    EXPECT_EQ(record.GetRootPath(), L"x/y");
    record.SetValue(TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME, "2024-Feb-29 08:09:10.000123");
    EXPECT_EQ(record.GetLastTransferTime(), time_from_string("2024-02-29 08:09:10.000123"));
    record.SetValue(TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME, "2024-02-28 08:09:10");
    EXPECT_EQ(record.GetLastTransferTime(), time_from_string("2024-02-28 08:09:10"));
    record.SetValue(TRANSFERBASEINFO_USERID_COLUMN_NAME, "it's \"q\" \xe4\xb8\xad");
    EXPECT_EQ(record.GetUserId(), L"it's \"q\" \u4e2d");
}

TEST(StoredColumns, FailingConversionsRaise)
{
    const std::pair<const char*, const char*> failing[] = {
        {TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, ""},
        {TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME, "x"},
        {TRANSFERBASEINFO_TYPE_COLUMN_NAME, "1a"},
        {TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME, "soon"},
        {TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME, "99999999999"},
        {TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME, "true"},
    };
    for (const auto& column : failing) {
        CTransferInfo record;
        EXPECT_THROW(record.SetValue(column.first, column.second), CValueConversionError) << column.first;
    }
    // Columns before the failing one are applied; the caller stops at the failure.
    CTransferInfo record;
    record.SetValue(TRANSFERBASEINFO_ACTION_COLUMN_NAME, "download");
    try {
        record.SetValue(TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, "");
        FAIL();
    } catch (const CValueConversionError& e) {
        EXPECT_EQ(e.GetColumn(), TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME);
    }
    EXPECT_EQ(record.GetAction(), L"download");
    EXPECT_TRUE(record.IsUpload());
}
