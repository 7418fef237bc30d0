#include "common/core/CEncryption.h"
#include "common/core/CResponseData.h"
#include "common/core/CTransferError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const unsigned char KEY[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char IV[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

TEST(ResponseData, StatusCodesAndOk)
{
    struct Case {
        const wchar_t* text;
        int code;
        bool present;
        bool ok;
    } cases[] = {
        {L"200", 200, true, true},         {L"299", 299, true, true},        {L"199", 199, true, false},
        {L"300", 300, true, false},        {L"+204", 204, true, true},       {L"-200", -200, true, false},
        {L"OK", 0, false, false},          {L"", 0, false, false},           {L"20x", 0, false, false},
        {L"99999999999", 0, false, false}, {L"2147483648", 0, false, false},
    };
    for (const Case& c : cases) {
        CResponseData answer;
        answer.SetStatusCode(c.text);
        EXPECT_EQ(c.code, answer.GetStatusCode()) << c.text;
        EXPECT_EQ(c.present, answer.IsStatusCode()) << c.text;
        EXPECT_EQ(c.ok, answer.IsResponseOK()) << c.text;
    }
    CResponseData fresh;
    EXPECT_FALSE(fresh.IsResponseOK());
    EXPECT_FALSE(fresh.IsStatusCode());
}

TEST(ResponseData, BodyIsCutAtZeroAndConvertedFromCharset)
{
    CResponseData utf8("UTF-8", false);
    const char body[] = "caf\xc3\xa9\0tail";
    utf8.AddResponseData(body, sizeof body - 1);
    EXPECT_EQ(L"caf\u00e9", utf8.GetResponseData());

    CResponseData latin("ISO-8859-1", false);
    latin.AddResponseData("caf\xe9", 4);
    EXPECT_EQ(L"caf\u00e9", latin.GetResponseData());

    CResponseData broken("UTF-8", false);
    broken.AddResponseData("a\xff"
                           "b",
                           3);  // invalid bytes are skipped
    EXPECT_EQ(L"ab", broken.GetResponseData());
}

TEST(ResponseData, EncryptedBodyIsDecryptedOrUsedAsReceived)
{
    const std::string cipher =
        CEncryption(KEY, IV).AESStringEncrypt(std::string("<file_code>0</file_code>"), CEncryption::PKCS7_PADDING);
    CResponseData good("UTF-8", true, KEY, IV);
    good.AddResponseData(cipher.data(), cipher.size());
    EXPECT_EQ(L"<file_code>0</file_code>", good.GetResponseData());

    // Not Base64 of whole blocks, and a wrong key (bad padding): the raw body comes back.
    const char* raw[] = {"<html>not base64</html>", cipher.c_str()};
    unsigned char otherKey[32];
    std::memcpy(otherKey, KEY, 32);
    otherKey[0] ^= 0xff;
    CResponseData notBase64("UTF-8", true, KEY, IV);
    notBase64.AddResponseData(raw[0], std::strlen(raw[0]));
    EXPECT_EQ(L"<html>not base64</html>", notBase64.GetResponseData());
    CResponseData wrongKey("UTF-8", true, otherKey, IV);
    wrongKey.AddResponseData(raw[1], std::strlen(raw[1]));
    std::wstring text = wrongKey.GetResponseData();
    EXPECT_EQ(std::wstring(cipher.begin(), cipher.end()), text);
}

TEST(ResponseData, HeaderLookupIgnoresCase)
{
    CResponseData answer;
    answer.SetHeader(L"content-length", L"12");
    answer.SetHeader(L"X-Id", L"1");
    answer.SetHeader(L"X-Id", L"2");
    EXPECT_EQ(L"12", answer.GetHeader(L"Content-Length"));
    EXPECT_EQ(L"2", answer.GetHeader(L"x-id"));
    EXPECT_EQ(L"", answer.GetHeader(L"ETag"));
    EXPECT_EQ(2u, answer.GetHeaders().size());
}

TEST(ResponseData, ByteBuffer)
{
    CResponseData answer;
    EXPECT_TRUE(answer.IsNULL());
    EXPECT_FALSE(answer.AddData("ab", 2));  // no buffer yet
    ASSERT_TRUE(answer.CreateData(4));
    EXPECT_TRUE(answer.AddData("abc", 3));
    EXPECT_FALSE(answer.AddData("de", 2));  // would pass the length
    EXPECT_EQ(3u, answer.GetWriteSize());
    EXPECT_TRUE(answer.AddData("d", 1));
    EXPECT_EQ(0, std::memcmp(answer.GetData().get(), "abcd", 4));
    EXPECT_FALSE(answer.CreateData(CResponseData::MAX_DATA_SIZE + 1));
}

TEST(ResponseData, ChunkedDataGrowsAndHandedOutBuffersStay)
{
    CResponseData answer;
    ASSERT_TRUE(answer.AddChunkedData("hello", 5));
    EXPECT_EQ(5u, answer.GetLength());
    EXPECT_EQ(5u, answer.GetWriteSize());
    CResponseData::DataPtr first = answer.GetData();
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(answer.AddChunkedData("0123456789", 10));
    EXPECT_EQ(10005u, answer.GetLength());
    EXPECT_EQ(10005u, answer.GetWriteSize());
    EXPECT_EQ(0, std::memcmp(answer.GetData().get(), "hello0123456789", 15));
    EXPECT_EQ(0, std::memcmp(answer.GetData().get() + 9995, "0123456789", 10));
    EXPECT_EQ(0, std::memcmp(first.get(), "hello", 5));
    CResponseData::DataPtr kept;
    {
        CResponseData shortLived;
        shortLived.AddChunkedData("xyz", 3);
        kept = shortLived.GetData();
    }
    EXPECT_EQ(0, std::memcmp(kept.get(), "xyz", 3));
}

TEST(TransferError, Defaults)
{
    CTransferError error;
    EXPECT_EQ(0, error.GetStatusCode());
    EXPECT_TRUE(error.IsConfirm());
    EXPECT_FALSE(error.IsCancel());
    EXPECT_FALSE(error.IsSkip());
    EXPECT_EQ(10, error.GetRetryCount());
    EXPECT_EQ(5, error.GetRetryDelay());
    CTransferError retry(3, 30);
    EXPECT_EQ(3, retry.GetRetryCount());
    EXPECT_EQ(30, retry.GetRetryDelay());
    CTransferError full(L"T", 404, L"M", false, 2, 1);
    EXPECT_EQ(L"T", full.GetTitle());
    EXPECT_EQ(404, full.GetStatusCode());
    EXPECT_EQ(L"M", full.GetErrorMessage());
    EXPECT_FALSE(full.IsConfirm());
}

TEST(TransferError, StatusCodeString)
{
    struct Case {
        const wchar_t* kind;
        int code;
        const wchar_t* text;
    } cases[] = {
        {L"Curl", 7, L"C7"},          {L"Curl", 28, L"C28"},         {L"Runtime", 9, L"A009"},
        {L"Runtime", 1234, L"A1234"}, {L"GetFileSlice", 0, L"0000"}, {L"GetFileInfo", 7, L"0007"},
        {L"AttachFile", -5, L"-005"}, {L"AttachFile", 500, L"500"},  {L"Custom", 1001, L"1001"},
        {L"", 99, L"0099"},
    };
    for (const Case& c : cases) {
        CTransferError error;
        error.SetErrorType(c.kind).SetStatusCode(c.code);
        EXPECT_EQ(std::wstring(c.text), error.GetStatusCodeString()) << c.kind << " " << c.code;
    }
}

TEST(TransferError, ClearAndInit)
{
    CTransferError error(4, 9);
    error.SetErrorType(L"AttachFile")
        .SetTitle(L"t")
        .SetFilename(L"f")
        .SetUniqueId("u-\xc3\xa9")
        .SetErrorMessage(L"m")
        .SetUrl(L"http://x")
        .SetErrorFunction(L"attachFile")
        .SetFilePath(L"/p")
        .SetResponse(L"r")
        .SetStatusCode(500)
        .SetConfirm(false)
        .SetCancel(true)
        .IsSkip(true);
    EXPECT_EQ(L"u-\u00e9", error.GetUniqueId());
    CTransferError copy(error);
    error.Clear();
    EXPECT_EQ(L"AttachFile", error.GetErrorType());
    EXPECT_EQ(4, error.GetRetryCount());
    EXPECT_EQ(9, error.GetRetryDelay());
    for (const std::wstring& text :
         {error.GetTitle(), error.GetFileName(), error.GetUniqueId(), error.GetErrorMessage(), error.GetUrl(),
          error.GetErrorFunction(), error.GetFilePath(), error.GetResponse()})
        EXPECT_EQ(L"", text);
    EXPECT_EQ(0, error.GetStatusCode());
    EXPECT_TRUE(error.IsConfirm());
    EXPECT_FALSE(error.IsCancel());
    EXPECT_FALSE(error.IsSkip());

    EXPECT_EQ(L"m", copy.GetErrorMessage());
    copy.Init();
    EXPECT_EQ(L"AttachFile", copy.GetErrorType());
    EXPECT_EQ(10, copy.GetRetryCount());
    EXPECT_EQ(5, copy.GetRetryDelay());
    EXPECT_EQ(L"", copy.GetErrorMessage());
    copy.SetRetryCount(1);
    copy.InitRetryCount();
    EXPECT_EQ(10, copy.GetRetryCount());
}

}  // namespace
