/*
 * Checks the getServerInfo request against a local fixture server: when it is left out, where it
 * goes, which fields it carries, and how a failed reply fills CTransferError. Handshake keeps the
 * settings and the file list, and every Send builds a new manager over them. Changes a test makes
 * to those two therefore carry over to its next Send, while state inside a manager does not.
 */
#include <gtest/gtest.h>

#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestTransferJob.h"

namespace {

using testutil::CTestManager;

struct Handshake {
    explicit Handshake(const std::string& url) : settings(testutil::MakeTestSettings(url, 1))
    {
        // A field added by the caller; the tests look for it after the built-in fields and again
        // in the request that follows a redirect.
        settings->PushPostData(L"extra", L"x");
        files = testutil::MakeTestFileList(2, "http://127.0.0.1:1/");
    }
    bool Send(CTransferError& error)
    {
        CTestManager manager(settings, files);
        return manager.SendGetServerInfo(error);
    }
    std::shared_ptr<CPropertyDataBase> settings;
    boost::shared_ptr<CFileInfoList> files;
};

TEST(Handshake, SkippedWithoutUrlOrForResumedSlices)
{
    testutil::FixtureServer fixture;
    CTransferError error;
    EXPECT_TRUE(Handshake("").Send(error));

    Handshake resumed(fixture.Url("/info"));
    // Resuming alone does not suppress the request: it is still sent while none of the files has a
    // slice, which gives the count of 1.
    resumed.settings->SetResume(true);
    EXPECT_TRUE(resumed.Send(error));
    EXPECT_EQ(1u, fixture.Requests("getServerInfo").size());  // no file has slices yet

    boost::shared_ptr<CFileSlice> slice(new CFileSlice());
    // The slice goes into the second of the two files, so a check that looked at the first file
    // alone would send again and raise the count to 2.
    boost::dynamic_pointer_cast<CTransferFileInfo>(resumed.files->GetFileInfo(1))->InsertFileSlices(slice);
    EXPECT_TRUE(resumed.Send(error));
    EXPECT_EQ(1u, fixture.Requests("getServerInfo").size());
}

TEST(Handshake, FieldsAndFirstSortedUrl)
{
    testutil::FixtureServer fixture;
    // The setting can hold a JSON array of addresses. "/b" is listed before "/a", yet the single
    // request goes to "/a", so list order does not decide.
    Handshake h("[\"" + fixture.Url("/b") + "\",\"" + fixture.Url("/a") + "\"]");
    CTransferError error;
    ASSERT_TRUE(h.Send(error));
    const auto requests = fixture.Requests("getServerInfo");
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/a", requests[0].path);
    EXPECT_EQ((std::vector<std::string>{"_action", "_corvane", "_product", "_transferId", "extra"}),
              requests[0].fieldOrder);
    EXPECT_EQ("test-transfer", requests[0].Field("_transferId"));
    EXPECT_EQ("TestProduct", requests[0].Field("_product"));
}

TEST(Handshake, FailuresFillTheError)
{
    testutil::FixtureServer fixture;
    Handshake h(fixture.Url("/info"));
    {
        // A reply with a custom block supplies its own texts: msg becomes the title, detail the
        // message, and the strings "false" and "true" become the confirm and cancel flags.
        fixture.SetScript(R"({"rules":[{"action":"getServerInfo","code":"1000",
            "custom":{"msg":"Busy","detail":"Try later","confirm":"false","cancel":"true"}}]})");
        CTransferError error;
        EXPECT_FALSE(h.Send(error));
        EXPECT_EQ(L"Custom", error.GetErrorType());
        EXPECT_EQ(1000, error.GetStatusCode());
        EXPECT_EQ(L"Busy", error.GetTitle());
        EXPECT_EQ(L"Try later", error.GetErrorMessage());
        EXPECT_FALSE(error.IsConfirm());
        EXPECT_TRUE(error.IsCancel());
        EXPECT_EQ(L"getServerInfo", error.GetErrorFunction());
    }
    {
        // Without a custom block the type changes from Custom to GetServerInfo, and the whole
        // reply body serves as the error message.
        fixture.SetScript(R"({"rules":[{"action":"getServerInfo","code":"5"}]})");
        CTransferError error;
        EXPECT_FALSE(h.Send(error));
        EXPECT_EQ(L"GetServerInfo", error.GetErrorType());
        EXPECT_EQ(5, error.GetStatusCode());
        EXPECT_NE(std::wstring::npos, error.GetErrorMessage().find(L"<file_code>5</file_code>"));
        EXPECT_EQ(error.GetErrorMessage(), error.GetResponse());
        EXPECT_EQ(Utf8ToWide(fixture.Url("/info")), error.GetUrl());
    }
}

TEST(Handshake, RedirectSendsTheSameFieldsAgain)
{
    testutil::FixtureServer fixture;
    // The rule is limited to request 1; otherwise the request to "/moved" would be redirected as
    // well.
    fixture.SetScript(R"({"rules":[{"action":"getServerInfo","request":1,"redirect":")" + fixture.Url("/moved") +
                      R"("}]})");
    Handshake h(fixture.Url("/info"));
    CTransferError error;
    ASSERT_TRUE(h.Send(error));
    const auto requests = fixture.Requests("getServerInfo");
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("/moved", requests[1].path);
    EXPECT_EQ(requests[0].fieldOrder, requests[1].fieldOrder);
    EXPECT_EQ("x", requests[1].Field("extra"));
}

}  // namespace
