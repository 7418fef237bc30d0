// MFT report records: exact JSON of every kind and exact reloads.
#include <string>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CMFTFileInfo.h"
#include "common/datamodel/CMFTServerInfo.h"
#include "common/datamodel/CMFTStartTransferInfo.h"
#include "common/datamodel/CMFTTransferFileListInfo.h"
#include "common/datamodel/CMFTTransferStatusInfo.h"
#include "common/datamodel/CUploadFileInfo.h"

namespace {

// Loads text into a new record of the kind and returns it.
template <class Record>
boost::shared_ptr<Record> Reload(const std::wstring& text)
{
    // The checks here are EXPECT and not ASSERT because a fatal gtest assertion can only be used
    // in a function returning void, and this one has to hand back the record. A text that fails to
    // parse is printed in UTF-8 with the failure, and the load is still tried.
    WDocument document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << WideToUtf8(text);
    boost::shared_ptr<Record> record = boost::make_shared<Record>();
    EXPECT_TRUE(record->LoadFromJson(document));
    return record;
}

// Saves a record's text, loads it into a second record and compares both. The caller must have run
// CreateString on the original, since GetString is empty before that. Nothing here calls
// CreateString on the reloaded record, so LoadFromJson has to leave the text ready itself. Action
// is compared apart from the text because the status records write the same "TransferStatus" for
// several actions, so equal texts alone would not show that the action came back.
template <class Record>
void ExpectExactReload(const Record& original)
{
    boost::shared_ptr<Record> reloaded = Reload<Record>(original.GetString());
    EXPECT_EQ(WideToUtf8(original.GetString()), WideToUtf8(reloaded->GetString()));
    EXPECT_EQ(original.GetAction(), reloaded->GetAction());
    EXPECT_EQ(original.GetTransferId(), reloaded->GetTransferId());
}

// The expected type comes from the same GetMimeType lookup by name, so the file record tests pin
// where the type appears and which name it is taken from, not the type itself.
std::wstring Mime(const std::wstring& name) { return Utf8ToWide(GetMimeType(name)); }

TEST(MFTRecords, BaseRecord)
{
    // A fresh record already has an action but no text; the text exists only once CreateString has
    // run.
    CMFTTransferInfo record;
    EXPECT_EQ(MFTTRANSFER_ACTION_START_TRANSFER, record.GetAction());
    EXPECT_EQ(L"", record.GetString());
    record.SetAction(MFTTRANSFER_ACTION_TRANSFER_STATUS);
    // The id is held as narrow UTF-8: the bytes C3 A9 are one character and must come out as the
    // single wide character U+00E9, not as two.
    record.SetTransferId("t\xC3\xA9");
    record.CreateString();
    // The action was set to TRANSFER_STATUS above, yet the base record's text still says
    // "StartTransfer": the Action member of the base text does not follow SetAction.
    EXPECT_EQ(L"{\"Action\":\"StartTransfer\",\"TransferId\":\"t\u00e9\"}", record.GetString());
}

TEST(MFTRecords, StartRecordWithAndWithoutExtraData)
{
    CMFTStartTransferInfo record;
    record.SetTransferId("T1");
    record.SetProduct(L"P");
    record.SetUserId(L"U");
    // Flags are written as the quoted words "true" and "false", not as JSON booleans. IsSecurity
    // is not set here and is expected as "false", so an unset flag is still written.
    record.SetUpload(true);
    record.SetHighSpeed(true);
    record.SetIpAddress(L"1.2.3.4");
    record.SetMacAddress(L"AA:BB");
    record.SetOsVersion(L"Linux");
    record.SetBrowserInfo(L"B/1");
    record.SetGMT(L"+9");
    record.SetVersion(L"1.1.3.357");
    record.SetUpdateDate(L"D");
    record.SetServerId(L"S");
    record.SetServerHost(L"H");
    record.SetServerGroupId(L"G");
    // The closing brace is left off so that the same members can be followed either by the end of
    // the object or by the extra data.
    const std::wstring members =
        L"{\"Action\":\"StartTransfer\",\"Product\":\"P\",\"UserID\":\"U\",\"TransferId\":\"T1\","
        L"\"IsUpload\":\"true\",\"IsSecurity\":\"false\",\"HighSpeedMode\":\"true\",\"IP_Address\":\"1.2.3.4\","
        L"\"Mac_Address\":\"AA:BB\",\"OS_Version\":\"Linux\",\"Browser_Version\":\"B/1\",\"GMT\":\"+9\","
        L"\"Version\":\"1.1.3.357\",\"UpdateDate\":\"D\",\"ServerId\":\"S\",\"ServerHost\":\"H\","
        L"\"ServerGroupId\":\"G\"";
    record.CreateString();
    EXPECT_EQ(members + L"}", record.GetString());
    ExpectExactReload(record);

    // The pairs are given as B, A and expected as A, B, so the output follows the key order and
    // not the order of insertion.
    record.SetExtraData({{L"B", L"2"}, {L"A", L"1"}});
    EXPECT_EQ(2u, record.ExtraDataCount());
    record.CreateString();
    // Extra data appears twice, once as plain members of the record and once inside "ExtraData".
    // The reload below must therefore not count the plain copies as additional entries, or the
    // second text would differ.
    EXPECT_EQ(members + L",\"A\":\"1\",\"B\":\"2\",\"ExtraData\":{\"A\":\"1\",\"B\":\"2\"}}", record.GetString());
    ExpectExactReload(record);
}

TEST(MFTRecords, StatusRecordText)
{
    CMFTTransferStatusInfo record;
    record.SetAction(MFTTRANSFER_ACTION_TRANSFER_ERROR);
    record.SetTransferId("T1");
    record.SetTransferStatus(TRANSFER_STATE_ERROR);
    // Speed is signed and keeps its minus sign in the text.
    record.SetTransferSpeed(-5);
    record.SetTransferPercent(40);
    record.SetTransferBytes(400);
    // This is 2^64 - 1, the largest 64-bit unsigned value. Passing it through a signed type would
    // print -1, and a double could not hold it exactly; as a quoted decimal it survives the round
    // trip.
    record.SetTotalBytes(18446744073709551615ULL);
    record.SetServerId(L"S");
    record.SetServerHost(L"H");
    record.SetServerGroupId(L"G");
    // The two counts share one member: 2 and 7 are joined as "2/7" and split again on loading.
    record.SetTransferringFileCount(2);
    record.SetTotalFileCount(7);
    record.SetErrorType(L"Http");
    record.SetErrorCode(404);
    // The message holds the characters that matter for escaping. The quote and the backslash are
    // escaped in the output, while the slash and the accented letter are written as they are.
    record.SetErrorMessage(L"gone \"x\" / \u00e9\\");
    record.CreateString();
    const std::wstring head =
        L"{\"Action\":\"TransferStatus\",\"TransferId\":\"T1\",\"TransferSpeed\":\"-5\",\"TransferPercent\":\"40\","
        L"\"TransferBytes\":\"400\",\"TotalBytes\":\"18446744073709551615\",\"ServerId\":\"S\",\"ServerHost\":\"H\","
        L"\"ServerGroupId\":\"G\",\"TransferFileCount\":\"2/7\",";
    // errorCode is a bare number here, unlike the record's other numbers, which are quoted.
    EXPECT_EQ(head + L"\"TransferStatus\":\"transferError\",\"errorInfo\":{\"errorType\":\"Http\",\"errorCode\":404,"
                     L"\"errorMessage\":\"gone \\\"x\\\" / \u00e9\\\\\"}}",
              record.GetString());
    ExpectExactReload(record);

    // Other states carry no errorInfo; every status action says "TransferStatus".
    record.SetTransferStatus(TRANSFER_STATE_PAUSE);
    record.SetAction(MFTTRANSFER_ACTION_TRANSFER_PAUSE);
    record.CreateString();
    // The error type, code and message set earlier are still in the record, so their absence from
    // this text shows that the state alone decides whether errorInfo is written.
    EXPECT_EQ(head + L"\"TransferStatus\":\"transferPause\"}", record.GetString());
    // The text names only "TransferStatus" as its action, so TRANSFER_PAUSE can come back only by
    // way of the "transferPause" state.
    ExpectExactReload(record);
    // For a state value that has no text, the member stays in place with an empty string and
    // errorInfo is left out.
    record.SetTransferStatus(static_cast<eTRANSFER_STATE>(9));
    record.CreateString();
    EXPECT_EQ(head + L"\"TransferStatus\":\"\"}", record.GetString());
}

TEST(MFTRecords, StatusReloadMapsStateToAction)
{
    // Loading derives the action from the TransferStatus member, since the Action text is the same
    // in each case. Start and transferring both give the general status action, while the four
    // ending or pausing states each have their own. An unrecognised state falls back to start and
    // the general action.
    const struct {
        const wchar_t* state;
        eTRANSFER_STATE expectedState;
        eMFTTRANSFER_ACTION expectedAction;
    } cases[] = {
        {L"transferStart", TRANSFER_STATE_START, MFTTRANSFER_ACTION_TRANSFER_STATUS},
        {L"transferring", TRANSFER_STATE_TRANSFERRING, MFTTRANSFER_ACTION_TRANSFER_STATUS},
        {L"transferComplete", TRANSFER_STATE_COMPLETE, MFTTRANSFER_ACTION_TRANSFER_COMPLETE},
        {L"transferCancel", TRANSFER_STATE_CANCEL, MFTTRANSFER_ACTION_TRANSFER_CANCEL},
        {L"transferPause", TRANSFER_STATE_PAUSE, MFTTRANSFER_ACTION_TRANSFER_PAUSE},
        {L"transferError", TRANSFER_STATE_ERROR, MFTTRANSFER_ACTION_TRANSFER_ERROR},
        {L"unknown", TRANSFER_STATE_START, MFTTRANSFER_ACTION_TRANSFER_STATUS},
    };
    for (const auto& c : cases) {
        const std::wstring text = std::wstring(L"{\"Action\":\"TransferStatus\",\"TransferFileCount\":\"1/2\","
                                               L"\"TransferStatus\":\"") +
                                  c.state + L"\"}";
        boost::shared_ptr<CMFTTransferStatusInfo> record = Reload<CMFTTransferStatusInfo>(text);
        EXPECT_EQ(c.expectedState, record->GetTransferStatus()) << WideToUtf8(c.state);
        EXPECT_EQ(c.expectedAction, record->GetAction()) << WideToUtf8(c.state);
    }
}

TEST(MFTRecords, StatusReloadOfFileCounts)
{
    // How "TransferFileCount" is split on loading. "2/7" gives 2 and 7. Without a slash the single
    // number serves as both counts, so "3" gives 3 and 3. A part that is not a number counts as 0
    // without spoiling the other: "x/7" gives 0 and 7, "2/" gives 2 and 0. An empty or absent
    // member gives 0 and 0.
    const struct {
        const wchar_t* member;  // the "TransferFileCount" member, or nothing
        int transferring, total;
    } cases[] = {
        {L",\"TransferFileCount\":\"2/7\"", 2, 7}, {L",\"TransferFileCount\":\"3\"", 3, 3},
        {L",\"TransferFileCount\":\"x/7\"", 0, 7}, {L",\"TransferFileCount\":\"2/\"", 2, 0},
        {L",\"TransferFileCount\":\"\"", 0, 0},    {L"", 0, 0},
    };
    for (const auto& c : cases) {
        // errorInfo is an array here and not an object, and TransferStatus is absent. Neither may
        // make the load fail or stop the other members from being read.
        const std::wstring text =
            std::wstring(L"{\"Action\":\"TransferStatus\",\"TransferBytes\":\"5\"") + c.member + L",\"errorInfo\":[1]}";
        boost::shared_ptr<CMFTTransferStatusInfo> record = Reload<CMFTTransferStatusInfo>(text);
        EXPECT_EQ(c.transferring, record->GetTransferringFileCount()) << WideToUtf8(c.member);
        EXPECT_EQ(c.total, record->GetTotalFileCount()) << WideToUtf8(c.member);
        EXPECT_EQ(5u, record->GetTransferBytes());
        EXPECT_FALSE(record->GetString().empty());
    }
}

TEST(MFTRecords, ServerRecord)
{
    // The host, id, group and position of the server are read from the attached file; only the
    // response time is set on the record itself.
    boost::shared_ptr<CTransferFileInfo> file = boost::make_shared<CTransferFileInfo>();
    file->SetUniqueId("id1");
    file->SetServerHost(L"H");
    file->SetServerId(L"S");
    file->SetServerGroupId(L"G");
    file->SetServerLatitude(L"37.5");
    file->SetServerLongitude(L"127.0");
    CMFTServerInfo record;
    record.SetAction(MFTTRANSFER_ACTION_TRANSFER_SERVER_INFO);
    record.SetTransferId("T1");
    record.SetTransferFileInfo(file);
    record.SetResponseTime(L"12");
    record.CreateString();
    EXPECT_EQ(L"{\"Action\":\"TransferServerInfo\",\"TransferId\":\"T1\",\"FileId\":\"id1\",\"ServerHost\":\"H\","
              L"\"ServerId\":\"S\",\"ServerGroupId\":\"G\",\"ServerLatitude\":\"37.5\",\"ServerLongitude\":\"127.0\","
              L"\"ServerResponseTime\":\"12\"}",
              record.GetString());
    ExpectExactReload(record);
    // The new record was given no file, so loading has to create one and fill it from the members.
    // The id check shows that FileId reaches that file and not just the rebuilt text.
    EXPECT_EQ("id1", Reload<CMFTServerInfo>(record.GetString())->GetTransferFileInfo()->GetUniqueId());
}

// Common, Fill and FillRecord belong together: Common spells out as JSON the constants that the
// other two put into the file and the record. A value changed in one of them, such as the "H" host
// or the "abc" integrity value, must be changed in Common as well.
class MFTFileRecordTest : public ::testing::Test {
protected:
    // Builds the part of the text that the upload and download records share, from TransferId to
    // the closing brace. The caller puts the action and the members special to it in front. The
    // tail goes just before the brace, so it must start with its own comma or be empty. With crypt
    // or compress off, the matching system name is expected as an empty string and not left out.
    static std::wstring Common(const std::wstring& id, const std::wstring& name, const std::wstring& saveName,
                               const std::wstring& size, bool crypt, bool compress, const std::wstring& tail)
    {
        return L"\"TransferId\":\"T1\",\"FileId\":\"" + id + L"\",\"OriginalFileName\":\"" + name +
               L"\",\"SaveFileName\":\"" + saveName + L"\",\"URL\":\"https://srv/u\",\"FileSize\":\"" + size +
               L"\",\"MimeType\":\"" + Mime(name) +
               L"\",\"ServerHost\":\"H\",\"ServerId\":\"S\","
               L"\"ServerGroupId\":\"G\",\"IsEncrypt\":\"" +
               (crypt ? L"true" : L"false") + L"\",\"CryptoSystem\":\"" + (crypt ? L"aes256" : L"") +
               L"\",\"IsCompress\":\"" + (compress ? L"true" : L"false") + L"\",\"CompressionSystem\":\"" +
               (compress ? L"zip" : L"") +
               L"\",\"CreationTime\":\"1700000000\",\"ModifiedTime\":\"1700000001\",\"IntegrityType\":\"md5\","
               L"\"IntegrityValue\":\"abc\"" +
               tail + L"}";
    }
    static void Fill(CTransferFileInfo& file, const std::string& id, const std::wstring& name, uint64_t size)
    {
        file.SetUniqueId(id);
        file.SetURL(L"https://srv/u");
        file.SetFileName(name);
        file.SetNewFileName(L"b.txt");
        file.SetFileSize(size);
        file.SetServerHost(L"H");
        file.SetServerId(L"S");
        file.SetServerGroupId(L"G");
    }
    // CreateString is last because it builds the text from what the record and its file hold at
    // that moment.
    static void FillRecord(CMFTFileInfo& record, eMFTTRANSFER_ACTION action, const boost::shared_ptr<CFileInfo>& file)
    {
        record.SetAction(action);
        record.SetTransferId("T1");
        record.SetFileInfo(file);
        record.SetCreationTime(L"1700000000");
        record.SetModifiedTime(L"1700000001");
        record.SetIntegrityType(L"md5");
        record.SetIntegrityValue(L"abc");
        record.CreateString();
    }
};

TEST_F(MFTFileRecordTest, UploadStartAndEncryptedCompletion)
{
    boost::shared_ptr<CUploadFileInfo> plain = boost::make_shared<CUploadFileInfo>();
    Fill(*plain, "id1", L"a.txt", 100);
    plain->SetFilePath(L"/home/u/a.txt");
    // The server path is what appears as SaveFilePath in an upload record; the local path goes to
    // FilePath.
    plain->SetServerFilePath(L"/srv/a.txt");
    plain->SetCompress(true);
    plain->SetMrtInfo(L"k", L"v");
    CMFTFileInfo start;
    FillRecord(start, MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO, plain);
    EXPECT_EQ(L"{\"Action\":\"StartUploadFileInfo\",\"SaveFilePath\":\"/srv/a.txt\",\"FilePath\":\"/home/u/a.txt\","
              L"\"IsFolder\":\"false\",\"FileAttribute\":\"\"," +
                  Common(L"id1", L"a.txt", L"b.txt", L"100", false, true, L",\"ExtraMrtInfo\":{\"k\":\"v\"}"),
              start.GetString());
    ExpectExactReload(start);

    // The factory returns an upload pointer, but in encrypt mode the object is also a
    // CEncryptFileInfo. The cast below depends on that mode: for an object of another type it
    // would give null.
    boost::shared_ptr<CUploadFileInfo> encrypted =
        CFileInfoList::CreateUploadFileInfo(TRANSFER_MODE_ENCRYPT, nullptr, nullptr);
    Fill(*encrypted, "id2", L"c.bin", 100);
    encrypted->SetFilePath(L"/home/u/c.bin");
    encrypted->SetServerFilePath(L"/srv/c.bin");
    boost::dynamic_pointer_cast<CEncryptFileInfo>(encrypted)->SetEncryptFileSize(112);
    CMFTFileInfo done;
    FillRecord(done, MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO, encrypted);
    // EncryptFileSize is a bare number and stands beside the plain FileSize of 100 instead of
    // replacing it. No MRT values were set, so the tail is empty and ExtraMrtInfo does not appear.
    EXPECT_EQ(L"{\"Action\":\"UploadCompleteFileInfo\",\"SaveFilePath\":\"/srv/c.bin\",\"FilePath\":\"/home/u/c.bin\","
              L"\"EncryptFileSize\":112,\"IsFolder\":\"false\",\"FileAttribute\":\"\"," +
                  Common(L"id2", L"c.bin", L"b.txt", L"100", true, false, L""),
              done.GetString());
    ExpectExactReload(done);
}

TEST_F(MFTFileRecordTest, DownloadStartAndCompletion)
{
    boost::shared_ptr<CDownloadFileInfo> file = boost::make_shared<CDownloadFileInfo>();
    Fill(*file, "id3", L"a.txt", 7);
    file->SetDownloadPath(L"/dl");
    file->SetFolderName(L"sub");
    CMFTFileInfo start;
    FillRecord(start, MFTTRANSFER_ACTION_START_DOWNLOAD_FILE_INFO, file);
    // For a download, SaveFilePath is joined from the download path, the folder name and the new
    // file name: "/dl", "sub" and "b.txt" give "/dl/sub/b.txt".
    EXPECT_EQ(L"{\"Action\":\"StartDownloadFileInfo\",\"SaveFilePath\":\"/dl/sub/b.txt\"," +
                  Common(L"id3", L"a.txt", L"b.txt", L"7", false, false, L""),
              start.GetString());
    ExpectExactReload(start);

    // The same file object is reported again, so the differences come from the action alone: the
    // completion text has FileAttribute where the start text has SaveFilePath.
    CMFTFileInfo done;
    FillRecord(done, MFTTRANSFER_ACTION_DOWNLOAD_COMPLETE_FILE_INFO, file);
    EXPECT_EQ(L"{\"Action\":\"DownloadCompleteFileInfo\",\"FileAttribute\":\"\"," +
                  Common(L"id3", L"a.txt", L"b.txt", L"7", false, false, L""),
              done.GetString());
    ExpectExactReload(done);
}

TEST(MFTRecords, FileListRecord)
{
    boost::shared_ptr<CFileInfoList> list = boost::make_shared<CFileInfoList>();
    boost::shared_ptr<CUploadFileInfo> folder = boost::make_shared<CUploadFileInfo>();
    folder->SetUniqueId("f");
    folder->SetURL(L"https://srv/u");
    folder->SetFileName(L"dir");
    folder->SetFolder(true);
    boost::shared_ptr<CUploadFileInfo> plain = boost::make_shared<CUploadFileInfo>();
    plain->SetUniqueId("p");
    plain->SetURL(L"https://srv/u");
    plain->SetFileName(L"p.txt");
    plain->SetFileSize(10);
    boost::shared_ptr<CUploadFileInfo> encrypted =
        CFileInfoList::CreateUploadFileInfo(TRANSFER_MODE_ENCRYPT, nullptr, nullptr);
    encrypted->SetUniqueId("e");
    encrypted->SetURL(L"https://srv/u");
    encrypted->SetFileName(L"e.bin");
    encrypted->SetFileSize(100);
    boost::dynamic_pointer_cast<CEncryptFileInfo>(encrypted)->SetEncryptFileSize(112);
    list->InsertFileInfo(folder);
    list->InsertFileInfo(plain);
    list->InsertFileInfo(encrypted);

    CMFTTransferFileListInfo record;
    record.SetAction(MFTTRANSFER_ACTION_TRANSFER_FILELIST_INFO);
    record.SetTransferId("T1");
    record.SetFileInfoList(list);
    record.CreateString();
    // Entries keep the order of insertion. The total counts the encrypted file by its encrypted
    // size, 0 + 10 + 112 = 122, although its own entry shows the plain size of 100.
    const std::wstring text =
        L"{\"Action\":\"TransferFileListInfo\",\"TransferId\":\"T1\",\"FileList\":["
        L"{\"URL\":\"https://srv/u\",\"FileId\":\"f\",\"FileName\":\"dir\",\"FileSize\":\"0\",\"IsFolder\":\"true\"},"
        L"{\"URL\":\"https://srv/u\",\"FileId\":\"p\",\"FileName\":\"p.txt\",\"FileSize\":\"10\",\"IsFolder\":\"false\"},"
        L"{\"URL\":\"https://srv/u\",\"FileId\":\"e\",\"FileName\":\"e.bin\",\"FileSize\":\"100\",\"IsFolder\":\"false\"}"
        L"],\"TotalFolderCount\":1,\"TotalFileSize\":122}";
    EXPECT_EQ(text, record.GetString());
    // The entries do not carry the encrypted size, so adding up the reloaded files would give 0 +
    // 10 + 100 = 110. The exact reload therefore requires the total of 122 to be taken from the
    // text.
    ExpectExactReload(record);

    boost::shared_ptr<CMFTTransferFileListInfo> reloaded = Reload<CMFTTransferFileListInfo>(text);
    // A fatal check, because the lines below dereference entries 0 and 2.
    ASSERT_EQ(3, reloaded->GetFileInfoList()->FileInfoListCount());
    EXPECT_EQ("e", reloaded->GetFileInfoList()->GetFileInfo(2)->GetUniqueId());
    EXPECT_TRUE(reloaded->GetFileInfoList()->GetFileInfo(0)->IsFolder());
}

TEST(MFTRecords, ReloadOfOddValuesKeepsDefaults)
{
    // Not an object, wrong kinds, unknown action: defaults, and a text is still made.
    boost::shared_ptr<CMFTFileInfo> file = Reload<CMFTFileInfo>(L"[1]");
    // Even when the root is an array, loading reports success and leaves a usable file object, so
    // callers can read the record without a null check.
    ASSERT_TRUE(file->GetFileInfo());
    EXPECT_EQ(MFTTRANSFER_ACTION_START_TRANSFER, file->GetAction());
    EXPECT_FALSE(file->GetString().empty());

    boost::shared_ptr<CMFTStartTransferInfo> start =
        Reload<CMFTStartTransferInfo>(L"{\"Action\":\"Bogus\",\"ExtraData\":{\"a\":\"1\",\"n\":5},\"IsUpload\":7}");
    EXPECT_EQ(MFTTRANSFER_ACTION_START_TRANSFER, start->GetAction());
    // Only the string value is kept; the number under "n" is dropped without failing the load.
    EXPECT_EQ((CWStringMap{{L"a", L"1"}}), start->GetExtraData());
    EXPECT_TRUE(start->GetUpload());

    boost::shared_ptr<CMFTTransferFileListInfo> list =
        Reload<CMFTTransferFileListInfo>(L"{\"Action\":\"TransferFileListInfo\",\"FileList\":[3,{\"FileId\":\"x\"}]}");
    // The number 3 is no object and is skipped, while an object with nothing but a FileId still
    // counts as a file.
    EXPECT_EQ(1, list->GetFileInfoList()->FileInfoListCount());
}

}  // namespace
