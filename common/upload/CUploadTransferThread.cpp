#include "common/upload/CUploadTransferThread.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <memory>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include "common/core/CCorvCURL.h"
#include "common/core/CCorvIntegrity.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvMessages.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CCompressFileSlice.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CEncryptFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/engine/CTransferManagerBaseThread.h"
#include "common/engine/CTransferQueue.h"
#include "common/engine/CTransferRequestFrame.h"
#include "common/upload/CUploadData.h"
#include "common/upload/CUploadManagerThread.h"

namespace {

const wchar_t* const CONNECT_DATA_FAIL_KEY = L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL";
const wchar_t* const SERVER_SCRIPT_ERROR_KEY = L"ID_ERRTITLE_SERVER_SCRIPT_ERROR";
const wchar_t* const SEND_INFO_FAIL_KEY = L"ID_ERRTITLE_SEND_INFO_FAIL";

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

std::wstring NoQuotes(std::wstring text)
{
    std::wstring out;
    for (wchar_t c : text)
        if (c != L'"')
            out.push_back(c);
    return out;
}

std::wstring Num(uint64_t v) { return std::to_wstring(v); }

boost::posix_time::ptime Now() { return boost::posix_time::microsec_clock::local_time(); }

bool IsTransformed(const CUploadTransferItemPtr& item)
{
    return boost::dynamic_pointer_cast<CCompressTransferItem>(item) ||
           boost::dynamic_pointer_cast<CEncryptTransferItem>(item);
}

// Bytes of a slice's body: none for an empty file, except the archive of a compressed one.
uint64_t BodyLength(const CUploadFileInfo& file, uint64_t start, uint64_t end)
{
    if (file.GetFileSize() == 0 && !(file.IsCompress() && !file.IsFolder()))
        return 0;
    return end - start + 1;
}

// Seconds a slice's answer is awaited once the peer has acknowledged its last byte. A
// relay answers only once its destination has, and it holds bytes of the slice that are
// still on their way there: through it the wait is also the slice's length at 1 KB/s.
int AnswerTimeOut(const CPropertyDataBase& settings, uint64_t length, bool relayed)
{
    const int own = settings.GetSocketTimeoutSecond(length);
    if (!relayed)
        return own;
    const uint64_t forwarding = (length + 1023) / 1024;
    return forwarding > static_cast<uint64_t>(own) ? static_cast<int>(std::min<uint64_t>(forwarding, INT32_MAX)) : own;
}

// Puts the item's file where the request body begins.
bool PositionBody(const CUploadTransferItemPtr& item, uint64_t start, uint64_t sent)
{
    return IsTransformed(item) ? item->Seek(0, sent) : item->Seek(start, sent);
}

}  // namespace

CUploadTransferThread::CUploadTransferThread(int index, CTransferManagerBaseThread* manager,
                                             const CPropertyDataBasePtr& settings,
                                             const engine::FileInfoListPtr& fileList, CTransferQueue* queue)
    : CTransferBaseThread(index, manager, settings, fileList, queue)
{
    StartSessionThread();
}

CUploadTransferThread::~CUploadTransferThread() {}

void CUploadTransferThread::Entry()
{
    m_log->Write(LOG_LEVEL_DEBUG, std::wstring(L"CUploadTransferThread Start\r\n"), LOG_LAYOUT_TIME);
    for (;;) {
        CTransferItemPtr item = m_queue->Pop();
        if (!item)
            continue;
        if (item->GetTransferItemType() == TRANSFER_ITEM_TERMINATE)
            break;
        if (item->GetTransferItemType() != TRANSFER_ITEM_SLICE)
            continue;
        CUploadTransferItemPtr upload = boost::dynamic_pointer_cast<CUploadTransferItem>(item);
        if (upload)
            ExecuteSendAttachFile(upload);
    }
    m_log->Write(LOG_LEVEL_BASIC, std::wstring(L"CUploadTransferThread Terminate\r\n"), LOG_LAYOUT_TIME);
}

void CUploadTransferThread::ExecuteSendAttachFile(const CUploadTransferItemPtr& item)
{
    CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
    const std::string uniqueId = item->GetUniqueId();
    boost::shared_ptr<CUploadFileInfo> file =
        boost::dynamic_pointer_cast<CUploadFileInfo>(m_fileList->GetFileInfo(uniqueId));
    m_log->Write(LOG_LEVEL_DEBUG, Utf8ToWide(uniqueId) + L" - transfer Thread Start\r\n", LOG_LAYOUT_TIME);
    if (!file) {
        // A slice of a file the list does not hold: give its place back.
        m_manager->PushCreateFileSlice();
        return;
    }
    engine::FileSlicePtr slice = file->GetFileSliceFromStartOffset(item->GetTransferStartOffsset());
    const std::wstring path = file->GetFilePath();
    const uint64_t fileSize = file->GetFileSize();
    const uint64_t begin =
        item->GetTransferStartOffsset() + (slice ? static_cast<uint64_t>(slice->GetTotalTransferBytes()) : 0);
    const std::wstring position = L"AttachFile\t" + path + L"\t" + Num(fileSize) + L"\tstartOffset: " + Num(begin) +
                                  L"\tendOffset: " + Num(item->GetTransferEndOffset());
    if (file->IsTransferPass() || !slice) {
        m_log->Write(LOG_LEVEL_BASIC, position + L"\tUpload Skip\r\n", LOG_LAYOUT_TIME);
        // The slice's place in the supply goes back, or the scheduler runs dry.
        m_manager->PushCreateFileSlice();
        return;
    }

    bool ok = SendAttachFile(item, error);
    if (ok && m_settings->IsPreSignedUrl() && !file->IsFolder() && file->GetViaUrl().empty() &&
        !(m_manager->IsTerminate() || m_manager->IsTransferError()))
        ok = SendAttachFileByPut(item, error);

    if (ok) {
        m_log->Write(LOG_LEVEL_DEBUG, Utf8ToWide(uniqueId) + L" - transfer Thread End\r\n", LOG_LAYOUT_TIME);
        m_manager->PushCreateFileSlice();
        CUploadManagerThread* upload = static_cast<CUploadManagerThread*>(m_manager);
        if (upload->GetSendingAttachFileCompleted() > 0 && m_queue->Count() == 0 &&
            m_manager->GetRunningTransferThreadCount() == 1)
            m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_WAIT_SERVER);
        if (file->CheckSignalAttachFileCompleted()) {
            boost::posix_time::time_duration spent = Now() - file->GetStartFileTransferTime();
            if (spent < boost::posix_time::milliseconds(1))
                spent = boost::posix_time::milliseconds(1);
            file->SetFileTransferTime(spent);
            m_manager->CallbackInsertFileInfoDB(file);
            m_manager->PushAttachFileCompleted(uniqueId);
        }
        m_log->Write(LOG_LEVEL_BASIC, position + L"\tUpload End\r\n", LOG_LAYOUT_TIME);
        if (!file->IsFolder()) {
            if (file->IsCompress()) {
                if (auto compress = boost::dynamic_pointer_cast<CCompressTransferItem>(item))
                    compress->RemoveCompressFile();
            } else if (file->IsCrypt() && fileSize != 0) {
                if (auto encrypt = boost::dynamic_pointer_cast<CEncryptTransferItem>(item))
                    encrypt->RemoveEncryptFile();
            }
        }
        return;
    }

    m_log->Write(LOG_LEVEL_BASIC, path + L"\tSendAttachFile failed\r\n", LOG_LAYOUT_TIME);
    const bool answer = m_manager->CallbackTransferErrorConfirm(file, error);
    if (error.IsCancel()) {
        if (!m_manager->IsTerminate())
            m_manager->Terminate(false);
        return;
    }
    if (answer) {
        if (file->IsTransferPass(error.IsSkip())) {
            m_manager->PushMFTUploadCompletedFileInfo(file);
            // Before the post: the woken manager reads it for its end state.
            m_manager->IsTransferErrorAndSkipFile(true);
            m_manager->PostTransferCompleted(true);
            // The skipped slice's place in the supply goes back.
            m_manager->PushCreateFileSlice();
            return;
        }
        const int64_t n = slice->GetTransferBytes();
        if (n > 0) {
            file->DecTransferBytes(static_cast<uint64_t>(n));
            slice->DecTotalTransferBytes(n);
            m_manager->DecTransferTotalBytes(static_cast<uint64_t>(n));
            slice->SetTransferBytes(0);
        }
        m_queue->PushFront(item);
        return;
    }
    m_manager->SetTransferError(true, error);
}

bool CUploadTransferThread::SendAttachFile(const CUploadTransferItemPtr& item, CTransferError& error)
{
    CUploadManagerThread* manager = static_cast<CUploadManagerThread*>(m_manager);
    const std::string uniqueId = item->GetUniqueId();
    boost::shared_ptr<CUploadFileInfo> file =
        boost::dynamic_pointer_cast<CUploadFileInfo>(m_fileList->GetFileInfo(uniqueId));
    if (!file)
        return false;
    if (!file->IsTransferStart()) {
        file->SetTransferStart(true);
        file->SetStartFileTransferTime(Now());
    }
    const uint64_t start = item->GetTransferStartOffsset();
    const uint64_t end = item->GetTransferEndOffset();
    const uint64_t fileSize = file->GetFileSize();
    const int64_t sliceSize = file->GetSliceSize();
    const int64_t index =
        (fileSize == 0 || sliceSize <= 0) ? 1 : static_cast<int64_t>(start / static_cast<uint64_t>(sliceSize)) + 1;
    engine::FileSlicePtr slice = file->GetFileSliceFromStartOffset(start);
    if (!slice)
        return false;
    const std::wstring url = !file->GetViaUrl().empty() ? file->GetViaUrl() : file->GetURL(m_index);
    const std::wstring path = file->GetFilePath();
    const bool presigned = m_settings->IsPreSignedUrl();
    const bool noBody = presigned && file->GetViaUrl().empty();
    const bool clientIODisabled = m_settings->IsDisableClientIO();
    const uint64_t length = BodyLength(*file, start, end);

    auto finish = [&](bool result) {
        m_manager->CallbackInsertFileInfoDB(file);
        m_manager->CallbackInsertFileSliceDB(file, slice);
        return result;
    };
    auto runtimeError = [&](int status, const std::wstring& message, const std::wstring& function, bool named) {
        error.SetErrorType(RUNTIME_ERROR).SetTitle(m_manager->GetString(CONNECT_DATA_FAIL_KEY)).SetStatusCode(status);
        error.SetErrorMessage(message).SetResponse(message).SetConfirm(false);
        error.SetUrl(url).SetFilePath(path).SetErrorFunction(function);
        if (named)
            error.SetFilename(file->GetFileName()).SetUniqueId(uniqueId);
    };

    // A presigned part is replaced whole by its PUT, so what an earlier run sent of it counts for nothing.
    if (noBody && !file->IsFolder()) {
        const int64_t earlier = slice->GetTotalTransferBytes() - slice->GetTransferBytes();
        if (earlier > 0) {
            file->DecTransferBytes(static_cast<uint64_t>(earlier));
            m_manager->DecTransferTotalBytes(static_cast<uint64_t>(earlier));
            m_manager->DecExcludeTransferBytes(file->GetUniqueId(), static_cast<uint64_t>(earlier));
            slice->SetTotalTransferBytes(slice->GetTransferBytes());
        }
    }

    // Slice integrity over the whole slice.
    std::wstring crc32, md5;
    const std::wstring algorithm = Lower(m_settings->GetIntegritySlice());
    const bool integrity = !file->IsFolder() && length != 0 && !clientIODisabled && !algorithm.empty();
    if (integrity) {
        std::wstring source = path;
        uint64_t offset = start;
        if (auto c = boost::dynamic_pointer_cast<CCompressFileSlice>(slice)) {
            source = c->GetCompressFilePath();
            offset = 0;
        } else if (auto e = boost::dynamic_pointer_cast<CEncryptFileSlice>(slice)) {
            source = e->GetEncryptFilePath();
            offset = 0;
        }
        CCorvIntegrity digest(source);
        if (algorithm == L"crc32")
            crc32 = digest.GetCRC32(offset, length, 20480);
        else if (algorithm == L"md5")
            md5 = digest.GetMD5(offset, length, 20480);
        if (crc32.empty() && md5.empty()) {
            runtimeError(6, MAKE_INTEGRITY_ERROR_MESSAGE, L"attachFile", true);
            return finish(false);
        }
    }
    const bool withBody = !noBody && !file->IsFolder();
    if (withBody && !clientIODisabled) {
        if (!item->GetFileHandle().IsOpen()) {
            runtimeError(7, FILE_ACCESS_ERROR_MESSAGE, L"attachFile IsOpen", false);
            return finish(false);
        }
        if (!PositionBody(item, start, static_cast<uint64_t>(slice->GetTotalTransferBytes()))) {
            runtimeError(7, FILE_ACCESS_ERROR_MESSAGE, L"attachFile Seek", true);
            return finish(false);
        }
    }

    CUploadManagerThread* upload = manager;
    CTransferRequestFrame frame(m_settings, m_log, upload->GetStringTable(), m_manager->GetProxyUrlListCallback());
    CTransferRequestInfo info;
    info.action = L"attachFile";
    info.function = L"attachFile";
    info.errorKind = ATTACHFILE_ERROR;
    info.connectFailKey = CONNECT_DATA_FAIL_KEY;
    info.logPrefix = L"AttachFile\t";
    info.connectFailLogEnd = L"\tattachFile Failed\r\n";
    info.httpLogHeading = L"sendAttachFile\r\n\r\n";
    info.logAnswerErrors = false;
    info.logConnectFailure = false;  // written below, and not while the job stops
    info.dataRequest = true;
    info.localAddress = m_manager->GetAddressList(m_index);
    info.redirectPort = file->GetRedirectPort();

    std::unique_ptr<CUploadData> data;
    int hop = 0;
    uint64_t sent = 0;  // T of the current hop
    auto endHop = [&]() {
        if (data && data->IsStartTransfer())
            m_manager->DecTransferringThreadCount();
    };
    auto ownFields = [&](CCorvCURL& client) {
        if (hop > 0) {
            // The redirected attempt's bytes are taken back; the body starts again.
            endHop();
            const int64_t n = slice->GetTransferBytes();
            if (n > 0) {
                slice->DecTotalTransferBytes(n);
                slice->SetTransferBytes(0);
                file->DecTransferBytes(static_cast<uint64_t>(n));
                m_manager->DecTransferTotalBytes(static_cast<uint64_t>(n));
            }
        }
        ++hop;
        sent = static_cast<uint64_t>(slice->GetTotalTransferBytes());
        m_log->Write(LOG_LEVEL_DEBUG,
                     Utf8ToWide(uniqueId) + L" StartOffset : " + Num(start) + L" EndOffset : " + Num(end) +
                         L" transferBytes : " + Num(sent) + L" - Upload\r\n",
                     LOG_LAYOUT_TIME);
        const std::wstring serverPath = file->GetServerFilePath();
        client.SetPostData(L"_transferId", m_settings->GetTransferId());
        client.SetPostData(L"_orig_filename", file->GetFileName());
        client.SetPostData(L"_new_filename", file->GetNewFileName());
        client.SetPostData(L"_duplicationFile", std::to_wstring(static_cast<int>(m_settings->GetDuplicationFile())));
        client.SetPostData(L"_clientpath", path);
        client.SetPostData(L"_serverpath", serverPath);
        client.SetPostData(L"_unique_filename", Utf8ToWide(file->GetUniqueFileName()));
        client.SetPostData(L"_unique_filepath", ExtractFilePath(serverPath) + Utf8ToWide(file->GetUniqueFileName()));
        client.SetPostData(L"_compressed", std::wstring(file->IsCompress() ? L"1" : L"0"));
        client.SetPostData(L"_filesize", Num(fileSize));
        client.SetPostData(L"_folder", file->GetFolderName());
        client.SetPostData(L"_rootPath", m_settings->GetRootPath());
        client.SetPostData(L"_subdir", m_settings->GetSubDir());
        client.SetPostData(L"_index", std::to_wstring(index));
        client.SetPostData(L"_cookie", m_settings->GetCookie());
        client.SetPostData(L"_start_offset", Num(start + sent));
        client.SetPostData(L"_end_offset", Num(end));
        client.SetPostData(L"_orig_start_offset", Num(start));
        client.SetPostData(L"_encrypt", std::wstring(file->IsCrypt() ? L"1" : L"0"));
        client.SetPostData(L"_slice_transfer", std::wstring(file->IsSliceTransfer() ? L"1" : L"0"));
        client.SetPostData(L"_empty_folder", std::wstring(file->IsFolder() ? L"1" : L"0"));
        if (!file->GetViaUrl().empty())
            client.SetPostData(L"_destination", file->GetURL(m_index));
        if (!file->GetUploadId().empty())
            client.SetPostData(L"_uploadId", file->GetUploadId());
        if (file->IsCrypt()) {
            if (auto e = boost::dynamic_pointer_cast<CEncryptFileInfo>(file))
                client.SetPostData(L"_encryptFileSize", Num(e->GetEncryptFileSize()));
        }
        if (integrity) {
            client.SetPostData(L"_integrity_start_offset", Num(start));
            client.SetPostData(L"_integrity_end_offset", Num(end));
            client.SetPostData(L"_crc32", crc32);
            client.SetPostData(L"_md5", md5);
        }
        if (m_settings->IsDisableServerIO())
            client.SetPostData(L"_disableIO", std::wstring(L"1"));
    };
    auto extraFields = [&](CCorvCURL& client) {
        client.SetPostData(file->GetPostData());
        client.SetPostData(file->GetCustomValue());
        client.SetPostData(L"_presigngedUrl", std::wstring(presigned ? L"1" : L"0"));
        data.reset(new CUploadData(m_manager, &client, file, slice, item, clientIODisabled));
        data->SetAnswerTimeOut(AnswerTimeOut(*m_settings, length, !file->GetViaUrl().empty()));
        if (noBody)
            return;
        client.SetUploadDataPtr(data.get(), Upload);
        client.SetAbortCheck(UploadStopped, data.get());
        if (!file->IsFolder()) {
            client.SetFile(path, data.get(), static_cast<int64_t>(length - sent));
            if (!clientIODisabled)
                PositionBody(item, start, sent);
        }
    };

    const std::wstring logUrl = path + L"\t" + Num(fileSize) + L"\tstartOffset: " +
                                Num(start + static_cast<uint64_t>(slice->GetTotalTransferBytes())) + L"\tendOffset: " +
                                Num(end) + L"\tUpload Start";
    CTransferAnswer answer;
    const bool success = frame.Send(*m_curl, info, url, ownFields, extraFields, error, answer, logUrl);
    endHop();
    if (success) {
        const std::wstring presignedUrl = answer.parser.GetCodeData(L"file_presignedurl");
        const std::wstring blockId = answer.parser.GetCodeData(L"file_blockid");
        slice->SetPreSignedUrl(presignedUrl);
        if (!presignedUrl.empty()) {
            if (!file->GetViaUrl().empty()) {
                slice->SetETag(NoQuotes(answer.parser.GetCodeData(L"file_etag")));
                slice->SetTransferCompleted(true);
                slice->SetEndTransferTime(Now());
                item->Close();
                m_manager->CallbackFileSliceCompleted(file, slice);
            } else if (!blockId.empty()) {
                slice->SetETag(blockId);
            }
        } else {
            slice->SetEndTransferTime(Now());
            slice->SetETag(answer.parser.GetCodeData(L"file_etag"));
            slice->SetTransferCompleted(true);
            item->Close();
            m_manager->CallbackFileSliceCompleted(file, slice);
        }
        return finish(true);
    }
    switch (answer.kind) {
    case TRANSFER_ANSWER_CONNECT_FAIL:
        if (m_manager->IsTerminate() || m_manager->IsTransferError())
            return finish(true);
        m_log->Write(LOG_LEVEL_BASIC,
                     answer.url + L"\t" + path + L"\tstartOffset: " + Num(start + sent) + L"\tendOffset: " + Num(end) +
                         L"\t" + CCorvCURL::GetErrorMessage(answer.curlCode) + L"\tattachFile Failed\r\n",
                     LOG_LAYOUT_TIME);
        if (data && data->GetFailedFile()) {
            error.SetErrorMessage(m_manager->GetString(L"ID_MSG_ACCESS_DENIED"));
            error.SetResponse(data->IsSourceShort() ? std::wstring(SOURCE_SHORTER_ERROR_MESSAGE)
                                                    : CCorvCURL::GetErrorMessage(answer.curlCode));
            error.SetConfirm(false);
        } else {
            error.SetConfirm(true);
        }
        break;
    case TRANSFER_ANSWER_SCRIPT_ERROR: {
        const int code = answer.code;
        auto titled = [&](const std::wstring& key, const std::wstring& messageKey) {
            error.SetTitle(m_manager->GetString(key)).SetErrorMessage(m_manager->GetString(messageKey));
        };
        if (code == 1) {
            titled(L"ID_ERRTITLE_NOT_PATH_UPLOAD_ERROR", L"ID_ERRTITLE_NOT_PATH_UPLOAD_ERROR");
            error.SetConfirm(true);
        } else if (code == 2) {
            titled(L"ID_ERRTITLE_WRITE_UPLOAD_ERROR", L"ID_ERRTITLE_WRITE_UPLOAD_ERROR");
            error.SetConfirm(true);
        } else if (code == 3) {
            titled(L"ID_ERRTITLE_INTEGRITY_FAIL", L"ID_ERRMSG_INTEGRITY_FAIL");
            error.SetConfirm(true);
        } else if (code == 8 || code == 10) {
            error.SetConfirm(false);
        } else if (code == 9) {
            boost::this_thread::sleep_for(boost::chrono::seconds(1));
        }
        break;
    }
    default:
        break;
    }
    error.SetFilename(file->GetFileName()).SetUniqueId(uniqueId).SetFilePath(path);
    return finish(false);
}

bool CUploadTransferThread::SendAttachFileByPut(const CUploadTransferItemPtr& item, CTransferError& error)
{
    const std::string uniqueId = item->GetUniqueId();
    boost::shared_ptr<CUploadFileInfo> file =
        boost::dynamic_pointer_cast<CUploadFileInfo>(m_fileList->GetFileInfo(uniqueId));
    if (!file)
        return false;
    const uint64_t start = item->GetTransferStartOffsset();
    const uint64_t end = item->GetTransferEndOffset();
    engine::FileSlicePtr slice = file->GetFileSliceFromStartOffset(start);
    if (!slice)
        return false;
    const std::wstring presignedUrl = slice->GetPreSignedUrl();
    const std::wstring path = file->GetFilePath();
    if (presignedUrl.empty()) {
        error.SetErrorType(ATTACHFILE_ERROR).SetTitle(m_manager->GetString(SERVER_SCRIPT_ERROR_KEY)).SetStatusCode(0);
        error.SetFilename(file->GetFileName()).SetUniqueId(uniqueId).SetUrl(file->GetURL(m_index));
        error.SetFilePath(path).SetResponse(L"PreSignedUrl Empty").SetErrorFunction(L"attachFileByPut");
        return false;
    }
    CCorvCURL& client = *m_curl;
    client.Clear();
    client.IsPut(true);
    client.SetTimeOut(0);
    client.SetLowSpeedTimeOut(1, 60);
    client.SetLimitSendSpeed(m_settings->GetCalculatedLimitRate());
    client.SetCharset(m_settings->GetCharset());
    client.SetURL(presignedUrl, file->GetRedirectPort(), L"");
    client.SetUserAgent(m_settings->GetUserAgent());
    // The object store is another host: the transfer server's cookie stays home.
    client.SetTransferBufferSize(std::max(m_settings->GetTransferBufferSize(), CCorvCURL::DATA_TRANSFER_BUFFER_SIZE));
    client.SetNoProxyDomain(m_settings->GetNoProxyDomain());
    client.SetInterface(m_manager->GetAddressList(m_index));
    client.SetHeader(L"Accept", CTransferRequestFrame::ACCEPT_TEXT);
    client.SetHeader(L"Cache-Control", L"no-cache");

    // A PUT replaces the whole part: it always carries the whole slice.
    const int64_t earlier = slice->GetTotalTransferBytes();
    if (earlier > 0) {
        file->DecTransferBytes(static_cast<uint64_t>(earlier));
        slice->SetTotalTransferBytes(0);
        slice->SetTransferBytes(0);
        m_manager->DecTransferTotalBytes(static_cast<uint64_t>(earlier));
    }
    const uint64_t sent = 0;
    m_log->Write(LOG_LEVEL_DEBUG,
                 Utf8ToWide(uniqueId) + L" StartOffset : " + Num(start) + L" EndOffset : " + Num(end) +
                     L" transferBytes : " + Num(sent) + L" - Upload\r\n",
                 LOG_LAYOUT_TIME);
    const uint64_t length = BodyLength(*file, start, end);
    const bool encrypt = m_settings->IsEncryptMetaData();
    const unsigned char* key = encrypt ? m_settings->GetCryptKey() : nullptr;
    const unsigned char* iv = encrypt ? m_settings->GetCryptIV() : nullptr;
    CResponseData response(m_settings->GetCharset(), encrypt, key, iv);
    client.SetResponseHeaderPtr(&response);
    client.SetDownloadDataPtr(&response, WriteResponseData);
    const bool clientIODisabled = m_settings->IsDisableClientIO();
    CUploadData data(m_manager, &client, file, slice, item, clientIODisabled);
    data.SetAnswerTimeOut(m_settings->GetSocketTimeoutSecond(length));
    client.SetUploadDataPtr(&data, Upload);
    client.SetAbortCheck(UploadStopped, &data);
    client.SetFile(path, &data, static_cast<int64_t>(length - sent));
    if (!clientIODisabled) {
        if (!item->GetFileHandle().IsOpen()) {
            error.SetErrorType(RUNTIME_ERROR).SetTitle(m_manager->GetString(CONNECT_DATA_FAIL_KEY)).SetStatusCode(7);
            error.SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE).SetResponse(FILE_ACCESS_ERROR_MESSAGE).SetConfirm(false);
            error.SetUrl(client.GetURL()).SetFilePath(path).SetErrorFunction(L"attachFileByPut IsOpen");
            return false;
        }
        if (!PositionBody(item, start, sent)) {
            error.SetErrorType(RUNTIME_ERROR).SetTitle(m_manager->GetString(CONNECT_DATA_FAIL_KEY)).SetStatusCode(7);
            error.SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE).SetResponse(FILE_ACCESS_ERROR_MESSAGE).SetConfirm(false);
            error.SetFilename(file->GetFileName()).SetUniqueId(uniqueId);
            error.SetUrl(client.GetURL()).SetFilePath(path).SetErrorFunction(L"attachFileByPut Seek");
            return false;
        }
    }
    m_log->Write(LOG_LEVEL_BASIC, L"AttachFileByPut\t" + path + L"\tUpload Start\r\n", LOG_LAYOUT_TIME);
    const int code = client.Perform(encrypt, key, iv);
    if (data.IsStartTransfer())
        m_manager->DecTransferringThreadCount();
    bool result = false;
    if (code != 0) {
        if (m_manager->IsTerminate() || m_manager->IsTransferError()) {
            result = true;
        } else {
            const std::wstring text = CCorvCURL::GetErrorMessage(code);
            m_log->Write(LOG_LEVEL_BASIC,
                         client.GetURL() + L"\t" + path + L"\t" + text + L"\tattachFileByPut Failed\r\n",
                         LOG_LAYOUT_TIME);
            error.SetErrorType(CURL_ERROR).SetTitle(m_manager->GetString(CONNECT_DATA_FAIL_KEY)).SetStatusCode(code);
            if (data.GetFailedFile()) {
                error.SetErrorMessage(m_manager->GetString(L"ID_MSG_ACCESS_DENIED"));
                error.SetResponse(data.IsSourceShort() ? std::wstring(SOURCE_SHORTER_ERROR_MESSAGE) : text);
                error.SetConfirm(false);
            } else {
                error.SetErrorMessage(text).SetResponse(text).SetConfirm(true);
            }
            error.SetFilename(file->GetFileName()).SetUniqueId(uniqueId);
            error.SetUrl(client.GetURL()).SetFilePath(path).SetErrorFunction(L"attachFileByPut");
        }
    } else {
        const std::wstring body = response.GetResponseData();
        m_log->Write(
            LOG_LEVEL_HTTP,
            L"sendAttachFile\r\n\r\n" + client.GetRequestMessage() + L"\r\n" + response.GetResponseMessage() + body,
            LOG_LAYOUT_ALL);
        if (response.IsResponseOK()) {
            const std::wstring etag = response.GetHeader(L"ETag");
            if (!etag.empty())
                slice->SetETag(NoQuotes(etag));
            slice->SetTransferCompleted(true);
            slice->SetEndTransferTime(Now());
            item->Close();
            m_manager->CallbackFileSliceCompleted(file, slice);
            result = true;
        } else {
            error.SetErrorType(ATTACHFILE_ERROR).SetTitle(m_manager->GetString(SEND_INFO_FAIL_KEY));
            error.SetStatusCode(response.GetStatusCode()).SetErrorMessage(body).SetResponse(body);
            error.SetFilename(file->GetFileName()).SetUniqueId(uniqueId);
            error.SetUrl(client.GetURL()).SetFilePath(path).SetErrorFunction(L"attachFileByPut");
        }
    }
    m_manager->CallbackInsertFileInfoDB(file);
    m_manager->CallbackInsertFileSliceDB(file, slice);
    return result;
}
