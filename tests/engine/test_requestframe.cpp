#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvUtility.h"
#include "common/engine/CTransferRequestFrame.h"
#include "tests/support/FixtureServer.h"

namespace {

TEST(RequestFrame, AnswerClassification)
{
    struct Case {
        int curl;
        int status;
        bool redirect;
        const wchar_t* body;
        eTransferAnswer kind;
        int code;
    };
    const Case cases[] = {
        {7, 0, false, L"", TRANSFER_ANSWER_CONNECT_FAIL, 0},
        {0, 302, true, L"", TRANSFER_ANSWER_REDIRECT, 0},
        {0, 404, false, L"missing", TRANSFER_ANSWER_HTTP_ERROR, 0},
        {0, 200, true, L"<file_code>0</file_code>", TRANSFER_ANSWER_SUCCESS, 0},
        {0, 200, false, L"no items", TRANSFER_ANSWER_UNREADABLE, 0},
        {0, 200, false, L"<file_code></file_code>", TRANSFER_ANSWER_UNREADABLE, 0},
        {0, 200, false, L"<file_code>abc</file_code>", TRANSFER_ANSWER_UNREADABLE, 0},
        {0, 200, false, L"<file_code>0</file_code><file_customerrorcode>1500</file_customerrorcode>",
         TRANSFER_ANSWER_CUSTOM_ERROR, 1500},
        {0, 200, false, L"<file_code>0</file_code><file_customerrorcode></file_customerrorcode>",
         TRANSFER_ANSWER_SUCCESS, 0},
        {0, 200, false, L"<file_code>999</file_code>", TRANSFER_ANSWER_SCRIPT_ERROR, 999},
        {0, 200, false, L"<file_code>1000</file_code>", TRANSFER_ANSWER_CUSTOM_ERROR, 1000},
        {0, 200, false, L"<file_code>1999</file_code>", TRANSFER_ANSWER_CUSTOM_ERROR, 1999},
        {0, 200, false, L"<file_code>2000</file_code>", TRANSFER_ANSWER_SCRIPT_ERROR, 2000},
        {0, 204, false, L"<file_code>-3</file_code>", TRANSFER_ANSWER_SCRIPT_ERROR, -3},
    };
    for (const Case& c : cases) {
        CCodeParser parser;
        int code = -1;
        EXPECT_EQ(c.kind, CTransferRequestFrame::ClassifyAnswer(c.curl, c.status, c.redirect, c.body, parser, code))
            << c.status << " " << WideToUtf8(c.body);
        EXPECT_EQ(c.code, code) << WideToUtf8(c.body);
    }
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_shared<CPropertyDataBase>();
        settings->SetTransferName("Prod");
        settings->SetTransferId("tid-1");
        settings->SetUserAgent("FrameAgent/1");
        settings->SetCookie("a=b");
        settings->SetUseProxy(false);
        settings->SetConnectTimeoutSecond(5);
        settings->SetSocketTimeoutSecond(10);
        settings->PushPostData(L"zeta", L"z");
        settings->PushPostData(L"_cookie", L"sess");
        strings = std::make_shared<CStringTable>();
        frame.reset(new CTransferRequestFrame(settings, std::make_shared<CCorvLog>(settings), strings, nullptr));
        info.action = L"frameTest";
        info.function = L"frameTest";
        info.errorKind = GETFILEINFO_ERROR;
        info.connectFailKey = L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL";
        info.logPrefix = L"frameTest\t";
        info.connectFailLogEnd = L"\tframeTest Failed\r\n";
        info.httpLogHeading = L"sendFrameTest\r\n\r\n";
    }

    bool Send(const std::string& url, CTransferError& error, CTransferAnswer& answer)
    {
        std::unique_ptr<CCorvCURL> client = frame->CreateClient();
        return frame->Send(
            *client, info, Utf8ToWide(url),
            [](CCorvCURL& c) {
                c.SetPostData(L"_transferId", std::string("tid-1"));
                c.SetPostData(L"own", std::wstring(L"1"));
            },
            [](CCorvCURL& c) { c.SetPostData(L"fileField", std::wstring(L"f")); }, error, answer);
    }

    std::shared_ptr<CPropertyDataBase> settings;
    std::shared_ptr<CStringTable> strings;
    std::unique_ptr<CTransferRequestFrame> frame;
    CTransferRequestInfo info;
};

TEST_F(FrameTest, FieldOrderHeadersAndSuccess)
{
    testutil::FixtureServer fixture;
    CTransferError error;
    CTransferAnswer answer;
    ASSERT_TRUE(Send(fixture.Url("/frame"), error, answer));
    EXPECT_EQ(200, answer.httpStatus);
    const auto requests = fixture.Requests("frameTest");
    ASSERT_EQ(1u, requests.size());
    const auto& r = requests[0];
    EXPECT_EQ((std::vector<std::string>{"_action", "_corvane", "_product", "_transferId", "own", "_cookie", "zeta",
                                        "fileField"}),
              r.fieldOrder);
    EXPECT_EQ("MultiSessionUpload", r.Field("_corvane"));
    EXPECT_EQ("Prod", r.Field("_product"));
    EXPECT_EQ("no-cache", r.Header("cache-control"));
    EXPECT_EQ(Utf8ToWide(r.Header("accept")), std::wstring(CTransferRequestFrame::ACCEPT_TEXT));
    EXPECT_EQ("FrameAgent/1", r.Header("user-agent"));
    EXPECT_EQ("a=b", r.Header("cookie"));
}

TEST_F(FrameTest, FailureRecords)
{
    testutil::FixtureServer fixture;
    {
        fixture.SetScript(R"({"rules":[{"action":"frameTest","customerrorcode":"1500","code":"0",
            "custom":{"msg":"Title","detail":"Detail","confirm":"FALSE","cancel":"True"}}]})");
        CTransferError error;
        CTransferAnswer answer;
        EXPECT_FALSE(Send(fixture.Url("/frame"), error, answer));
        EXPECT_EQ(L"Custom", error.GetErrorType());
        EXPECT_EQ(1500, error.GetStatusCode());
        EXPECT_EQ(L"Title", error.GetTitle());
        EXPECT_EQ(L"Detail", error.GetErrorMessage());
        EXPECT_EQ(answer.body, error.GetResponse());
        EXPECT_FALSE(error.IsConfirm());
        EXPECT_TRUE(error.IsCancel());
        EXPECT_EQ(L"frameTest", error.GetErrorFunction());
        EXPECT_EQ(Utf8ToWide(fixture.Url("/frame")), error.GetUrl());
    }
    {
        fixture.SetScript(R"({"rules":[{"action":"frameTest","customerrorcode":"1000",
            "custom":{"msg":"T","detail":"D"}}]})");
        CTransferError error;
        CTransferAnswer answer;
        EXPECT_FALSE(Send(fixture.Url("/frame"), error, answer));
        EXPECT_TRUE(error.IsConfirm());  // no file_confirm element
        EXPECT_FALSE(error.IsCancel());
    }
    {
        fixture.SetScript(R"({"rules":[{"action":"frameTest","status":404,"body":"not here"}]})");
        CTransferError error;
        CTransferAnswer answer;
        EXPECT_FALSE(Send(fixture.Url("/frame"), error, answer));
        EXPECT_EQ(std::wstring(GETFILEINFO_ERROR), error.GetErrorType());
        EXPECT_EQ(404, error.GetStatusCode());
        EXPECT_EQ(L"not here", error.GetErrorMessage());
        EXPECT_EQ(strings->GetString(L"ID_ERRTITLE_SEND_INFO_FAIL"), error.GetTitle());
    }
    {
        fixture.SetScript(R"({"rules":[{"action":"frameTest","body":"<html>oops</html>"}]})");
        CTransferError error;
        CTransferAnswer answer;
        EXPECT_FALSE(Send(fixture.Url("/frame"), error, answer));
        EXPECT_EQ(std::wstring(GETFILEINFO_ERROR), error.GetErrorType());
        EXPECT_EQ(0, error.GetStatusCode());
        EXPECT_EQ(L"<html>oops</html>", error.GetErrorMessage());
        EXPECT_EQ(strings->GetString(L"ID_ERRTITLE_SERVER_SCRIPT_ERROR"), error.GetTitle());
    }
}

TEST_F(FrameTest, ConnectionRefused)
{
    // A port that was just free and is closed again.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    CTransferError error;
    CTransferAnswer answer;
    EXPECT_FALSE(Send(url, error, answer));
    EXPECT_EQ(L"Curl", error.GetErrorType());
    EXPECT_EQ(static_cast<int>(CURLE_COULDNT_CONNECT), error.GetStatusCode());
    EXPECT_EQ(CCorvCURL::GetErrorMessage(CURLE_COULDNT_CONNECT), error.GetErrorMessage());
    EXPECT_EQ(error.GetErrorMessage(), error.GetResponse());
    EXPECT_EQ(strings->GetString(L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL"), error.GetTitle());
}

TEST_F(FrameTest, RedirectsRepeatTheWholeRequest)
{
    testutil::FixtureServer fixture;
    // Same host: all fields and the cookie again.
    fixture.SetScript(R"({"rules":[{"action":"frameTest","request":1,"redirect":")" + fixture.Url("/second") +
                      R"("}]})");
    CTransferError error;
    CTransferAnswer answer;
    ASSERT_TRUE(Send(fixture.Url("/first"), error, answer));
    auto requests = fixture.Requests("frameTest");
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("/second", requests[1].path);
    EXPECT_EQ(requests[0].fieldOrder, requests[1].fieldOrder);
    EXPECT_EQ("a=b", requests[1].Header("cookie"));
    EXPECT_EQ("sess", requests[1].Field("_cookie"));

    // Another host: Cookie header and _cookie field are dropped.
    fixture.ClearLog();
    const std::string other = "http://localhost:" + std::to_string(fixture.Port()) + "/other";
    fixture.SetScript(R"({"rules":[{"action":"frameTest","request":1,"redirect":")" + other + R"("}]})");
    ASSERT_TRUE(Send(fixture.Url("/first"), error, answer));
    requests = fixture.Requests("frameTest");
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("a=b", requests[0].Header("cookie"));
    EXPECT_EQ("", requests[1].Header("cookie"));
    EXPECT_FALSE(requests[1].HasField("_cookie"));
    EXPECT_EQ("tid-1", requests[1].Field("_transferId"));
}

TEST_F(FrameTest, EndlessRedirectsFailAsTransportError)
{
    testutil::FixtureServer fixture;
    fixture.SetScript(R"({"rules":[{"action":"frameTest","redirect":")" + fixture.Url("/loop") + R"("}]})");
    CTransferError error;
    CTransferAnswer answer;
    EXPECT_FALSE(Send(fixture.Url("/loop"), error, answer));
    EXPECT_EQ(L"Curl", error.GetErrorType());
    EXPECT_EQ(static_cast<int>(CURLE_TOO_MANY_REDIRECTS), error.GetStatusCode());
    EXPECT_EQ(static_cast<size_t>(CCorvCURL::MAX_REDIRECT_COUNT + 1), fixture.Requests("frameTest").size());
}

TEST_F(FrameTest, EncryptedMetadata)
{
    unsigned char key[32], iv[16];
    std::string keyHex, ivHex;
    char digits[3];
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<unsigned char>(i + 1);
        snprintf(digits, sizeof digits, "%02x", key[i]);
        keyHex += digits;
    }
    for (int i = 0; i < 16; ++i) {
        iv[i] = static_cast<unsigned char>(0xA0 + i);
        snprintf(digits, sizeof digits, "%02x", iv[i]);
        ivHex += digits;
    }
    testutil::FixtureOptions options;
    options.keyHex = keyHex;
    options.ivHex = ivHex;
    testutil::FixtureServer fixture(options);
    settings->IsEncryptMetaData(true);
    settings->SetCryptKey(key);
    settings->SetCryptIV(iv);
    CTransferError error;
    CTransferAnswer answer;
    ASSERT_TRUE(Send(fixture.Url("/enc"), error, answer)) << WideToUtf8(error.GetErrorMessage());
    const auto requests = fixture.Requests("frameTest");
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].encrypted);
    EXPECT_EQ("Prod", requests[0].Field("_product"));
    EXPECT_NE("Prod", requests[0].rawFields.at("_product"));
    EXPECT_NE(std::wstring::npos, answer.body.find(L"<file_code>0</file_code>"));
}

}  // namespace
