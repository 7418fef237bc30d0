#include "common/download/CDownloadScheduleThread.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/filesystem.hpp>
#include <boost/thread/locks.hpp>
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CCorvaneFile.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvMessages.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CDecryptFileSlice.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/download/CFileWriteThread.h"
#include "common/engine/CNamedMutexManager.h"
#include "common/engine/CTransferItem.h"
#include "common/engine/CTransferQueue.h"

boost::mutex CDownloadScheduleThread::m_checkDuplicateFileMutex;
std::map<std::wstring, boost::shared_ptr<CNamedMutexManager>> CDownloadScheduleThread::m_checkDuplicateFileMutexList;

namespace {

CDownloadManagerThread* AsDownload(CTransferManagerBaseThread* manager)
{
    return static_cast<CDownloadManagerThread*>(manager);
}

// Clears the creating flag on every way out of CreateFileSlice.
struct CreatingGuard {
    CDownloadFileInfoPtr file;
    ~CreatingGuard()
    {
        if (file)
            file->SetCreatingFileSlice(false);
    }
};

// False for an empty base: a file must never land relative to the working folder.
bool IsUnder(const std::wstring& base, const std::wstring& path)
{
    if (base.empty())
        return false;
    boost::filesystem::path b = boost::filesystem::path(base).lexically_normal();
    boost::filesystem::path p = boost::filesystem::path(path).lexically_normal();
    auto bi = b.begin();
    auto pi = p.begin();
    for (; bi != b.end(); ++bi, ++pi) {
        if (*bi == "." && std::next(bi) == b.end())
            break;
        if (pi == p.end() || *bi != *pi)
            return false;
    }
    return true;
}

}  // namespace

CDownloadScheduleThread::CDownloadScheduleThread(CTransferManagerBaseThread* manager,
                                                 const CPropertyDataBasePtr& settings,
                                                 const engine::FileInfoListPtr& fileList, CTransferQueue* transferQueue)
    : CScheduleBaseThread(settings, fileList, transferQueue), m_manager(manager), m_transferCancel(false)
{
    {
        boost::lock_guard<boost::mutex> lock(m_workFileMutex);
        for (const std::string& id : m_fileList->GetFileInfoOrder())
            m_workFileList.push_back(id);
    }
    RemoveTransferCompletedFileInfo();
}

CDownloadScheduleThread::~CDownloadScheduleThread() {}

void CDownloadScheduleThread::WriteBasic(const std::wstring& text)
{
    if (m_log)
        m_log->Write(LOG_LEVEL_BASIC, text, LOG_LAYOUT_TIME);
}

void CDownloadScheduleThread::RemoveTransferCompletedFileInfo()
{
    boost::lock_guard<boost::mutex> lock(m_workFileMutex);
    for (auto it = m_workFileList.begin(); it != m_workFileList.end();) {
        CDownloadFileInfoPtr file = boost::dynamic_pointer_cast<CDownloadFileInfo>(m_fileList->GetFileInfo(*it));
        if (!file) {
            it = m_workFileList.erase(it);
            continue;
        }
        m_manager->IncTotalBytes(file->GetFileSize());
        m_manager->IncExcludeTransferBytes(file->GetTransferBytes());
        m_manager->IncTransferTotalBytes(file->GetTransferBytes());
        if (file->IsTransferCompleted()) {
            m_manager->IncTransferCompletedCount();
            // Complete before this run: the job's completed files include it.
            m_manager->PushTransferCompletedId(*it);
            it = m_workFileList.erase(it);
            continue;
        }
        file->PrepareRetryTransfer();
        file->InitFileSliceCreationCompleted();
        ++it;
    }
}

bool CDownloadScheduleThread::LoadResumeFile(engine::TransferFileInfoPtr, const std::wstring&) { return true; }

void CDownloadScheduleThread::TopUpCreateRequests()
{
    const int missing = 2 * GetSessionCount() - GetCreateFileSliceCount();
    for (int i = 0; i < missing; ++i)
        PushCreateFileSlice(std::string());
}

void CDownloadScheduleThread::InsertWorkingFileInfo(engine::FileInfoPtr file)
{
    CDownloadFileInfoPtr download = boost::dynamic_pointer_cast<CDownloadFileInfo>(file);
    if (!download)
        return;
    {
        boost::lock_guard<boost::mutex> lock(m_workFileMutex);
        m_fileList->InsertFileInfo(file);
        m_manager->IncTotalBytes(download->GetFileSize());
        m_manager->IncExcludeTransferBytes(download->GetTransferBytes());
        m_manager->IncTransferTotalBytes(download->GetTransferBytes());
        if (download->IsTransferPass() || download->IsTransferCompleted())
            m_manager->IncTransferCompletedCount();
        if (download->IsTransferCompleted())
            m_manager->PushTransferCompletedId(download->GetUniqueId());
        m_workFileList.push_back(download->GetUniqueId());
    }
    if (m_sessionCount)
        TopUpCreateRequests();
}

void CDownloadScheduleThread::Entry()
{
    for (;;) {
        CScheduleItem item = m_scheduleQueue.Pop();
        switch (item.GetScheduleType()) {
        case SCHEDULE_TYPE_TERMINATE:
            return;
        case SCHEDULE_TYPE_CREATE_FILE_SLICE:
            CreateFileSlice(item);
            break;
        case SCHEDULE_TYPE_RECREATE_FILE_SLICE: {
            engine::FileInfoPtr record = m_fileList->GetFileInfo(item.GetUniqueId());
            CDecryptFileInfoPtr decrypt = boost::dynamic_pointer_cast<CDecryptFileInfo>(record);
            CDownloadFileInfoPtr file = boost::dynamic_pointer_cast<CDownloadFileInfo>(record);
            if (!file)
                break;
            if (decrypt)
                decrypt->Clear();
            else
                file->Clear();
            PushFrontWorkFileInfo(file->GetUniqueId());
            TopUpCreateRequests();
            break;
        }
        default:
            break;
        }
    }
}

boost::shared_ptr<CNamedMutexManager> CDownloadScheduleThread::GetDuplicateFileMutex(const std::wstring& path)
{
    boost::lock_guard<boost::mutex> lock(m_checkDuplicateFileMutex);
    boost::shared_ptr<CNamedMutexManager>& entry = m_checkDuplicateFileMutexList[path];
    if (!entry) {
        entry.reset(new CNamedMutexManager());
        entry->SetName(path);
    }
    entry->IncCount();
    return entry;
}

void CDownloadScheduleThread::RemoveDuplicateFileMutex(const std::wstring& path)
{
    boost::lock_guard<boost::mutex> lock(m_checkDuplicateFileMutex);
    auto it = m_checkDuplicateFileMutexList.find(path);
    if (it == m_checkDuplicateFileMutexList.end())
        return;
    it->second->DecCount();
    if (it->second->GetCount() <= 0)
        m_checkDuplicateFileMutexList.erase(it);
}

size_t CDownloadScheduleThread::GetDuplicateFileMutexCount()
{
    boost::lock_guard<boost::mutex> lock(m_checkDuplicateFileMutex);
    return m_checkDuplicateFileMutexList.size();
}

bool CDownloadScheduleThread::GetTransferCancel() const
{
    boost::lock_guard<boost::mutex> lock(m_cancelMutex);
    return m_transferCancel;
}

void CDownloadScheduleThread::SetTransferCancel(bool flag)
{
    boost::lock_guard<boost::mutex> lock(m_cancelMutex);
    m_transferCancel = flag;
}

bool CDownloadScheduleThread::SendDownloadFileInfo(const CDownloadFileInfoPtr& file, CTransferError& error)
{
    const std::wstring via = file->GetViaUrl();
    const std::wstring url = via.empty() ? file->GetURL(0) : via;
    CFileWriteThread::FieldList fields = CFileWriteThread::RelayFileFields(L"downloadFileInfo", file, m_settings);
    fields.emplace_back(L"_isFolder", file->IsFolder() ? L"1" : L"0");
    if (!via.empty())
        fields.emplace_back(L"_destination", file->GetURL(0));
    else
        fields.emplace_back(L"_resumeInfo", file->GetResumeDownloadFileInfo(Utf8ToWide(m_settings->GetTransferId())));
    const CFileWriteThread::RelayAnswer answer =
        CFileWriteThread::PostRelayReport(m_manager, m_settings, file, url, fields, L"SendDownloadFileInfo",
                                          L"\t" + file->GetFilePath() + L"\t" + std::to_wstring(file->GetFileSize()));
    if (answer.ok)
        return true;
    if (answer.curlCode != 0) {
        const std::wstring message = CCorvCURL::GetErrorMessage(answer.curlCode);
        WriteBasic(L"SendDownloadFileInfo\t" + url + L"\t" + message + L"\tSendDownloadFileInfo Failed\r\n");
        error.SetErrorType(CURL_ERROR).SetTitle(m_manager->GetString(L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL"));
        error.SetStatusCode(answer.curlCode).SetErrorMessage(message).SetResponse(message);
    } else {
        error.SetTitle(m_manager->GetString(L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL")).SetErrorType(DOWNLOADFILEINFO_ERROR);
        error.SetStatusCode(answer.status).SetErrorMessage(answer.body).SetResponse(answer.body);
    }
    error.SetFilename(file->GetFileName()).SetUniqueId(file->GetUniqueId()).SetUrl(url);
    error.SetFilePath(file->GetFilePath()).SetErrorFunction(L"sendDownloadFileInfo");
    return false;
}

bool CDownloadScheduleThread::IsSafeFileName(const std::wstring& name)
{
    if (name.empty() || name == L"." || name == L"..")
        return false;
    return name.find(L'/') == std::wstring::npos && name.find(L'\0') == std::wstring::npos;
}

bool CDownloadScheduleThread::IsSafeFolderName(const std::wstring& name)
{
    if (name.empty())
        return true;
    if (name[0] == L'/' || name.find(L'\0') != std::wstring::npos)
        return false;
    size_t begin = 0;
    while (begin <= name.size()) {
        size_t end = name.find(L'/', begin);
        if (end == std::wstring::npos)
            end = name.size();
        if (name.compare(begin, end - begin, L"..") == 0)
            return false;
        begin = end + 1;
    }
    return true;
}

void CDownloadScheduleThread::GiveBack() { PushCreateFileSlice(std::string()); }

void CDownloadScheduleThread::ConfirmFileError(const CDownloadFileInfoPtr& file, CTransferError& error,
                                               bool skipAllowed, bool giveBackFirst)
{
    if (m_manager->CallbackTransferErrorConfirm(file, error)) {
        if (giveBackFirst)
            GiveBack();
        if (skipAllowed && file->IsTransferPass(error.IsSkip())) {
            m_manager->PushMFTDownloadCompletedFileInfo(file);
            // Before the post: the woken manager reads it for its end state.
            m_manager->IsTransferErrorAndSkipFile(true);
            m_manager->PostTransferCompleted(true);
        }
        if (!giveBackFirst)
            GiveBack();
    } else {
        file->SetTransferError(true);
        m_manager->SetTransferError(true, error);
    }
}

bool CDownloadScheduleThread::CheckDuplicateFile(const CDownloadFileInfoPtr& file, const std::wstring& rememberedName,
                                                 bool& giveBack)
{
    const std::wstring finalPath = file->GetDownloadFullPath();
    boost::shared_ptr<CNamedMutexManager> named = GetDuplicateFileMutex(finalPath);
    bool goOn = true;
    bool partialFailed = false;
    {
        boost::lock_guard<boost::mutex> lock(named->GetMutex());
        bool resume = false;
        bool cancel = false;
        const bool answer = m_manager->CallbackDuplicateFile(file, resume, cancel);
        if (!answer) {
            file->SetTransferCancel(true);
            file->SetFirstSchedule(true);
            file->SetCreationSliceCompleted(true);
            m_manager->IncExcludeTransferBytes(file->GetFileSize());
            m_manager->IncTransferTotalBytes(file->GetFileSize());
            m_manager->PushTransferCompletedId(file->GetUniqueId());
            m_manager->CallbackFileTransferCompleted(file);
            m_manager->PushMFTDownloadCompletedFileInfo(file);
            m_manager->PostTransferCompleted(true);
            giveBack = true;
            goOn = false;
        } else if (cancel && !resume) {
            SetTransferCancel(true);
            file->SetTransferCancel(true);
            file->SetFirstSchedule(true);
            giveBack = false;
            goOn = false;
        } else {
            if (resume) {
                m_manager->IncExcludeTransferBytes(file->GetTransferBytes());
                m_manager->IncTransferTotalBytes(file->GetTransferBytes());
            }
            if (file->GetNewFileName() != rememberedName || file->GetCorvaneFileName().empty())
                file->CreateCorvaneFileName(L".cvn");
            file->SetFilePath(file->GetDownloadFullPath());
            boost::system::error_code ec;
            const boost::filesystem::path folder =
                boost::filesystem::path(WideToUtf8(file->GetCorvaneFilePath())).parent_path();
            if (!folder.empty() && !boost::filesystem::exists(folder, ec))
                boost::filesystem::create_directories(folder, ec);
            // The names are settled: the stored row says so, so that a resume goes on into
            // the files made here (reserved, empty or not) instead of checking them again
            // as someone else's. The row is stored before the partial file is made, so that
            // no partial file is ever without the row that names it.
            file->SetFirstSchedule(true);
            // No link is followed where the download writes: a new partial file is made
            // only where nothing holds its name, a resumed one and the reservation are
            // opened without following one.
            if (resume) {
                StoreFirstRow(file);
                CCorvaneFile partial;
                partial.Open(file->GetCorvaneFilePath(), O_CREAT | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                             CCorvaneFile::PRIVATE_MODE);
                partial.Close();
            } else if (!CreatePartialFile(file)) {
                // The stored row names no file of this job: a resume prepares the file anew.
                file->SetFirstSchedule(false);
                StoreFirstRow(file);
                partialFailed = true;
                goOn = false;
            }
            if (goOn) {
                // The empty final file reserves the name until the partial file is renamed
                // onto it, unless the job gives the name itself. A link there is left alone
                // (the rename replaces the entry, never what it points to).
                if (!AsDownload(m_manager)->IsKeepPartialName()) {
                    CCorvaneFile reserved;
                    reserved.Open(file->GetDownloadFullPath(), O_CREAT | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                                  CCorvaneFile::DEFAULT_MODE);
                    reserved.Close();
                }
            }
        }
    }
    RemoveDuplicateFileMutex(finalPath);
    if (partialFailed) {
        const std::wstring partial = file->GetCorvaneFilePath();
        FileAccessError(file, L"openFile\t" + partial + L"\tthe partial file cannot be made\r\n", partial, L"openFIle");
    }
    return goOn;
}

void CDownloadScheduleThread::StoreFirstRow(const CDownloadFileInfoPtr& file)
{
    m_manager->CallbackInsertFileInfoDB(file);
    m_manager->CallbackInsertFileSlicesDB(file);
    AsDownload(m_manager)->CallbackFlushDB();
#ifdef CORVANE_TEST_HOOKS
    CDownloadManagerThread::TestKillPoint("row");
#endif
}

bool CDownloadScheduleThread::CreatePartialFile(const CDownloadFileInfoPtr& file)
{
    static const int ATTEMPTS = 100;
    const std::wstring base = file->GetCorvaneFileName();
    bool leftOverRemoved = false;
    for (int n = 0; n < ATTEMPTS; ++n) {
        const std::wstring name = n == 0 ? base : base + std::to_wstring(n);
        file->SetCorvaneFileName(name);
        const std::string path = WideToUtf8(file->GetCorvaneFilePath());
        struct stat entry;
        if (::lstat(path.c_str(), &entry) == 0) {
            // A plain file of this user's at the first name is a partial file an earlier
            // attempt left: it goes, and the name is made anew (never written through).
            // Anything else there gives the next name.
            if (n != 0 || leftOverRemoved || !S_ISREG(entry.st_mode) || entry.st_uid != ::geteuid())
                continue;
            leftOverRemoved = true;
            StoreFirstRow(file);
            if (::unlink(path.c_str()) != 0)
                continue;
        } else if (errno != ENOENT) {
            break;
        } else {
            StoreFirstRow(file);
        }
        CCorvaneFile partial;
        if (partial.Open(file->GetCorvaneFilePath(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                         CCorvaneFile::PRIVATE_MODE)) {
            partial.Close();
            {
                boost::lock_guard<boost::mutex> lock(m_madePartialMutex);
                m_madePartials.emplace_back(file->GetUniqueId(), path);
            }
#ifdef CORVANE_TEST_HOOKS
            CDownloadManagerThread::TestKillPoint("partial");
#endif
            return true;
        }
        // Taken meanwhile: the next name.
        if (errno != EEXIST)
            break;
    }
    file->SetCorvaneFileName(base);
    return false;
}

void CDownloadScheduleThread::RemoveUnusedPartialFiles()
{
    std::vector<std::pair<std::string, std::string>> made;
    {
        boost::lock_guard<boost::mutex> lock(m_madePartialMutex);
        made.swap(m_madePartials);
    }
    for (const auto& one : made) {
        CDownloadFileInfoPtr file = boost::dynamic_pointer_cast<CDownloadFileInfo>(m_fileList->GetFileInfo(one.first));
        if (file && WideToUtf8(file->GetCorvaneFilePath()) == one.second)
            continue;
        // Only the empty plain file of this user's that was made here.
        struct stat entry;
        if (::lstat(one.second.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_uid == ::geteuid() &&
            entry.st_size == 0)
            ::unlink(one.second.c_str());
    }
}

void CDownloadScheduleThread::FileAccessError(const CDownloadFileInfoPtr& file, const std::wstring& logLine,
                                              const std::wstring& path, const std::wstring& function)
{
    WriteBasic(logLine);
    CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
    error.SetErrorType(RUNTIME_ERROR).SetTitle(FILE_ACCESS_ERROR_MESSAGE).SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE);
    error.SetStatusCode(FILE_ACCESS_ERROR_CODE).SetFilename(file->GetFileName()).SetUniqueId(file->GetUniqueId());
    error.SetFilePath(path).SetErrorFunction(function).SetResponse(FILE_ACCESS_ERROR_MESSAGE);
    ConfirmFileError(file, error, true, false);
}

void CDownloadScheduleThread::CreateFileSlice(const CScheduleItem& item)
{
    if (GetTransferCancel() || GetWorkFileInfoCount() == 0)
        return;
    CreatingGuard guard;
    CDownloadFileInfoPtr file;
    {
        boost::unique_lock<boost::mutex> lock(m_sliceCreationMutex);
        int i = 0;
        while (i < GetWorkFileInfoCount()) {
            CDownloadFileInfoPtr candidate =
                boost::dynamic_pointer_cast<CDownloadFileInfo>(m_fileList->GetFileInfo(GetWorkFileInfoItem(i)));
            if (!candidate || candidate->IsCreationSliceCompleted() || candidate->IsTransferCancel() ||
                candidate->IsTransferPass()) {
                EraseWorkFileInfo(i);
                continue;
            }
            if (candidate->IsCreatingFileSlice() || candidate->IsCreationSliceCompleted()) {
                ++i;
                continue;
            }
            candidate->SetCreatingFileSlice(true);
            file = candidate;
            break;
        }
        if (!file) {
            RequeueIdleRequest(item);
            return;
        }
    }
    guard.file = file;
    const bool clientIO = !m_settings->IsDisableClientIO();

    if (!file->IsSendDownloadStart()) {
        file->SetStartTransferTime(boost::posix_time::microsec_clock::local_time());
        CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
        const bool sent = AsDownload(m_manager)->SendStartDownloadFile(file, error);
        file->IsSendDownloadStart(sent);
        if (!sent) {
            // A request ended by the stop of the job is nobody's error.
            if (m_manager->IsTerminate() || m_manager->IsTransferError())
                return;
            ConfirmFileError(file, error, true, true);
            return;
        }
    }

    if (!file->GetFirstSchedule()) {
        SetSliceSize(file);
        if (file->GetNewFileName().empty())
            file->SetNewFileName(file->GetFileName());
        const std::wstring remembered = file->GetNewFileName();
        // Names from requests and servers must not leave the download folder.
        const std::wstring full = file->GetDownloadFullPath();
        if (!IsSafeFileName(remembered) || !IsSafeFolderName(file->GetFolderName()) ||
            !IsUnder(file->GetDownloadPath(), full)) {
            const bool noFolder = file->GetDownloadPath().empty();
            if (m_log)
                m_log->Write(
                    LOG_LEVEL_ERROR,
                    (noFolder ? L"Download without a download folder refused: " : L"Unsafe download path refused: ") +
                        full + L"\r\n",
                    LOG_LAYOUT_TIME);
            CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
            error.SetErrorType(RUNTIME_ERROR).SetTitle(FILE_ACCESS_ERROR_MESSAGE);
            error.SetErrorMessage(noFolder ? L"The download has no download folder."
                                           : L"The file name or folder leaves the download folder.");
            error.SetStatusCode(FILE_ACCESS_ERROR_CODE).SetFilename(file->GetFileName());
            error.SetUniqueId(file->GetUniqueId()).SetFilePath(full).SetErrorFunction(L"openFIle");
            error.SetResponse(FILE_ACCESS_ERROR_MESSAGE).SetConfirm(false);
            file->SetTransferError(true);
            m_manager->SetTransferError(true, error);
            return;
        }
        if (file->GetCorvaneFileName().empty())
            file->CreateCorvaneFileName(L".cvn");
        if (file->IsFolder()) {
            m_manager->CallbackInsertFileInfoDB(file);
            m_manager->CallbackInsertFileSlicesDB(file);
        } else if (clientIO) {
            bool giveBack = false;
            if (!CheckDuplicateFile(file, remembered, giveBack)) {
                file->SetCreatingFileSlice(false);
                if (giveBack)
                    GiveBack();
                return;
            }
        }
        m_manager->PushMFTServerInfo(file, m_settings->GetServerHost(), m_settings->GetServerId(),
                                     m_settings->GetServerGroupId(), L"", L"", false);
        if (!file->IsSendMFTStartedFile())
            m_manager->PushMFTStartFileInfo(file, false);
        file->SetFirstSchedule(true);
    }

    if ((m_settings->IsViaTransfer() || !file->GetViaUrl().empty()) && !file->IsSendDownloadFileInfo()) {
        CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
        if (!SendDownloadFileInfo(file, error)) {
            WriteBasic(file->GetFilePath() + L"\tSendDownloadFileInfo failed\r\n");
            if (!m_manager->IsTerminate())
                ConfirmFileError(file, error, false, true);
            return;
        }
        file->IsSendDownloadFileInfo(true);
    }

    if (clientIO && !file->IsOpenFile()) {
        const std::wstring partial = file->GetCorvaneFilePath();
        const boost::filesystem::path folder = boost::filesystem::path(WideToUtf8(partial)).parent_path();
        bool folderOk = true;
        try {
            boost::system::error_code ec;
            if (!folder.empty() && !boost::filesystem::is_directory(folder, ec))
                folderOk = boost::filesystem::create_directories(folder);
        } catch (const boost::filesystem::filesystem_error&) {
            folderOk = false;
        }
        if (!folderOk) {
            FileAccessError(file, L"create_directories\t" + partial + L"error\r\n", partial, L"create_directories");
            return;
        }
        if (!file->IsFolder() && !file->OpenFile(partial)) {
            FileAccessError(file, L"openFile\t" + partial + L"error\r\n", partial, L"openFIle");
            return;
        }
    }

    const uint64_t size = file->GetFileSize();
    const bool sized = size != 0 && !file->IsFolder();
    // A stored slice past the end of the file holds nothing of it: drop it, or the file
    // could never complete (slices of this run never start there).
    if (sized)
        file->EraseFileSlicesFrom(size);
    CTransferFileInfo::CFileSlicePtr slice = file->GetNextTransferFileSlice(false);
    uint64_t s = 0;
    uint64_t e = 0;
    if (slice) {
        s = slice->GetTransferStartOffset();
        e = slice->GetTransferEndOffset();
    }
    if (slice) {
        if (sized && e > size - 1)
            slice->SetTransferEndOffset(e = size - 1);
        CDecryptFileSlicePtr decrypt = boost::dynamic_pointer_cast<CDecryptFileSlice>(slice);
        if (file->IsCrypt() && decrypt && decrypt->IsReadyDecrypt()) {
            AsDownload(m_manager)->PushDecryptFileInfo(boost::dynamic_pointer_cast<CDecryptFileInfo>(file));
            GiveBack();
            return;
        }
    } else {
        s = file->GetNextTransferStartOffset();
        if (sized && s >= size) {
            GiveBack();
            file->SetCreationSliceCompleted(true);
            // Every slice may be done already (restored as done by a resume): no write
            // is left to complete the file, so the writer is asked to.
            AsDownload(m_manager)->PushCompleteFileCommand(file->GetUniqueId());
            return;
        }
        if (file->IsCrypt()) {
            CDecryptFileSlicePtr created(new CDecryptFileSlice());
            CDecryptFileInfoPtr decryptFile = boost::dynamic_pointer_cast<CDecryptFileInfo>(file);
            if (s == 0 && decryptFile)
                created->SetDecryptIV(decryptFile->GetDecryptIV());
            slice = created;
        } else {
            slice.reset(new CDownloadFileSlice());
        }
        const int64_t length = file->GetSliceSize();
        e = length > 0 ? s + static_cast<uint64_t>(length) - 1 : 0;
        if (sized && e > size - 1)
            e = size - 1;
        slice->SetTransferStartOffset(s);
        slice->SetTransferEndOffset(e);
        file->InsertFileSlices(slice);
    }
    CTransferItemPtr work(new CTransferItem(TRANSFER_ITEM_SLICE));
    work->SetUniqueId(file->GetUniqueId());
    work->SetTransferStartOffset(s);
    work->SetTransferEndOffset(e);
    slice->SetCreationComplete(true);
    file->SetCreationSliceCompleted(file->CheckCreateSliceComplete());
    m_manager->CallbackInsertFileSliceDB(file, slice);
    m_sessionQueue->Push(work);
}
