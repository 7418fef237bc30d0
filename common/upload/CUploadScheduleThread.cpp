#include "common/upload/CUploadScheduleThread.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <boost/thread/thread.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvMessages.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CCompressFileInfo.h"
#include "common/datamodel/CCompressFileSlice.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CEncryptFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/engine/CTransferManagerBaseThread.h"
#include "common/engine/CTransferQueue.h"
#include "common/upload/CUploadCompressSlice.h"
#include "common/upload/CUploadEncryptSlice.h"
#include "common/upload/CUploadManagerThread.h"

std::atomic<int> CUploadScheduleThread::s_waitRetryMs{20};
std::atomic<int> CUploadScheduleThread::s_completedLowSpeedSeconds{60};
#ifdef CORVANE_TEST_HOOKS
std::atomic<void (*)(const CTransferFileInfo&)> CUploadScheduleThread::s_beforeTakeHook{nullptr};
#endif

namespace {

uint64_t UploadSize(const engine::TransferFileInfoPtr& file)
{
    if (file->IsCrypt())
        if (auto e = boost::dynamic_pointer_cast<CEncryptFileInfo>(file))
            return e->GetEncryptFileSize();
    return file->GetFileSize();
}

}  // namespace

CUploadScheduleThread::CUploadScheduleThread(CTransferManagerBaseThread* manager, const CPropertyDataBasePtr& settings,
                                             const engine::FileInfoListPtr& fileList, CTransferQueue* sessionQueue)
    : CScheduleBaseThread(settings, fileList, sessionQueue),
      m_manager(manager),
      m_uploadManager(static_cast<CUploadManagerThread*>(manager))
{
    {
        boost::lock_guard<boost::mutex> lock(m_workFileMutex);
        const auto order = m_fileList->GetFileInfoOrder();
        m_workFileList.assign(order.begin(), order.end());
    }
    RemoveTransferCompletedFileInfo();
}

CUploadScheduleThread::~CUploadScheduleThread() {}

void CUploadScheduleThread::WriteBasic(const std::wstring& text)
{
    if (m_log)
        m_log->Write(LOG_LEVEL_BASIC, text, LOG_LAYOUT_TIME);
}

bool CUploadScheduleThread::IsStopping() const { return m_manager->IsTerminate(); }

engine::TransferFileInfoPtr CUploadScheduleThread::FindFile(const std::string& uniqueId) const
{
    return boost::dynamic_pointer_cast<CTransferFileInfo>(m_fileList->GetFileInfo(uniqueId));
}

void CUploadScheduleThread::TopUpCreateFileSlice(int target)
{
    const int k = target - GetCreateFileSliceCount();
    for (int i = 0; i < k; ++i)
        PushCreateFileSlice(std::string());
}

void CUploadScheduleThread::WaitBeforeRetry(int ms)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (m_manager->IsTerminate() || m_manager->IsTransferError())
            return;
        boost::this_thread::sleep_for(boost::chrono::milliseconds(std::min(20, ms - waited)));
    }
}

void CUploadScheduleThread::TakeBackSliceBytes(const engine::TransferFileInfoPtr& file,
                                               const engine::FileSlicePtr& slice)
{
    const int64_t n = slice->GetTransferBytes();
    if (n <= 0)
        return;
    file->DecTransferBytes(static_cast<uint64_t>(n));
    slice->DecTotalTransferBytes(n);
    m_manager->DecTransferTotalBytes(static_cast<uint64_t>(n));
    m_manager->DecExcludeTransferBytes(file->GetUniqueId(), static_cast<uint64_t>(n));
    slice->SetTransferBytes(0);
}

// ---- work-file list ----

void CUploadScheduleThread::InsertWorkingFileInfo(engine::FileInfoPtr info)
{
    engine::TransferFileInfoPtr file = boost::dynamic_pointer_cast<CTransferFileInfo>(info);
    if (!file)
        return;
    {
        boost::lock_guard<boost::mutex> lock(m_workFileMutex);
        m_fileList->InsertFileInfo(info);
        const uint64_t size = UploadSize(file);
        m_manager->IncTotalBytes(size);
        if (file->IsTransferPass()) {
            m_manager->IncExcludeTransferBytes(file->GetUniqueId(), size);
            m_manager->IncTransferTotalBytes(size);
            m_manager->IncTransferCompletedCount();
        } else {
            m_manager->IncExcludeTransferBytes(file->GetUniqueId(), file->GetTransferBytes());
            m_manager->IncTransferTotalBytes(file->GetTransferBytes());
            if (file->IsTransferCompleted()) {
                // Complete before this run: the job's completed files include it.
                m_manager->IncTransferCompletedCount();
                m_manager->PushTransferCompletedId(file->GetUniqueId());
            }
        }
        m_workFileList.push_back(file->GetUniqueId());
    }
    if (m_sessionCount)
        TopUpCreateFileSlice(*m_sessionCount);
}

void CUploadScheduleThread::RemoveTransferCompletedFileInfo()
{
    boost::lock_guard<boost::mutex> lock(m_workFileMutex);
    for (auto it = m_workFileList.begin(); it != m_workFileList.end();) {
        engine::TransferFileInfoPtr file = FindFile(*it);
        if (!file) {
            it = m_workFileList.erase(it);
            continue;
        }
        m_manager->IncTotalBytes(UploadSize(file));
        m_manager->IncExcludeTransferBytes(file->GetUniqueId(), file->GetTransferBytes());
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

// ---- worker loop ----

void CUploadScheduleThread::Entry()
{
    for (;;) {
        const CScheduleItem item = m_scheduleQueue.Pop();
        switch (item.GetScheduleType()) {
        case SCHEDULE_TYPE_TERMINATE:
            WriteBasic(L"UploadScheduleThread Terminate\r\n");
            return;
        case SCHEDULE_TYPE_CREATE_FILE_SLICE:
            CreateFileSlice(item);
            break;
        case SCHEDULE_TYPE_ATTACH_FILE_COMPLETED:
            HandleAttachFileCompleted(item);
            break;
        case SCHEDULE_TYPE_RECREATE_FILE_SLICE:
            HandleRecreateFileSlice(item);
            break;
        case SCHEDULE_TYPE_TRANSFER_SKIP:
            HandleTransferSkip(item);
            break;
        default:
            break;
        }
    }
}

bool CUploadScheduleThread::ConfirmFileError(const engine::TransferFileInfoPtr& file, CTransferError& error,
                                             bool waitRetryDue)
{
    const bool answer = m_manager->CallbackTransferErrorConfirm(file, error, waitRetryDue);
    if (error.IsCancel()) {
        if (!m_manager->IsTerminate())
            m_manager->Terminate(false);
        return false;
    }
    if (!answer) {
        m_manager->SetTransferError(true, error);
        return false;
    }
    if (file->IsTransferPass(error.IsSkip())) {
        m_manager->PushMFTUploadCompletedFileInfo(file);
        // Before the post: the woken manager reads it for its end state.
        m_manager->IsTransferErrorAndSkipFile(true);
        m_manager->PostTransferCompleted(true);
        return false;
    }
    return true;  // retry
}

void CUploadScheduleThread::HandleAttachFileCompleted(const CScheduleItem& item)
{
    CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
    const std::string id = item.GetUniqueId();
    WriteBasic(Utf8ToWide(id) + L" - AttachFileCompleted Start\r\n");
    boost::shared_ptr<CUploadFileInfo> file = boost::dynamic_pointer_cast<CUploadFileInfo>(m_fileList->GetFileInfo(id));
    if (!file)
        return;
    bool wait = false;
    if (!SendAttachFileCompleted(file, error, wait)) {
        WriteBasic(file->GetFilePath() + L"\tSendAttachFileCompleted failed\r\n");
        if (IsStopping())
            return;
        if (wait) {
            // The server asked to wait: pause before asking again instead of hammering it.
            WaitBeforeRetry(s_waitRetryMs);
            PushAttachFileCompleted(id);
        } else {
            const int status = error.GetStatusCode();
            const bool restart = status == 2 || status == 3 || status == 4;
            if (restart) {
                // The file goes again from its start: every byte it counted goes back, the
                // rest that a skip counted as done included, and so does its excluded share.
                uint64_t counted = file->GetTransferBytes();
                if (file->IsSkip()) {
                    const uint64_t size = UploadSize(file);
                    counted = std::max(counted, size);
                }
                m_manager->DecTransferTotalBytes(counted);
                m_manager->DecExcludeTransferBytes(file->GetUniqueId(), counted);
                // Out of the work and held until its one restart: no worker takes the reset
                // file while the confirmation waits.
                HoldForRestart(file);
                // getFileInfo is asked again and decides anew whether the file is skipped;
                // a skip mark left here would keep the file out of the work for ever.
                file->SetSkip(false);
            }
            m_manager->CallbackInsertFileInfoDB(file);
            m_manager->CallbackInsertFileSlicesDB(file);
#ifdef CORVANE_TEST_HOOKS
            if (restart)
                TestSelectBeforeRestart();
#endif
            // A file the server refuses for the first time goes again at once (the refusal is
            // an answer, not a failing server: a file whose completion a kill lost is refused
            // so at a resume); refused again, it waits out the job's retry wait.
            const bool waitRetryDue = !restart || !FirstRestart(id);
            if (!m_manager->IsTransferError() && ConfirmFileError(file, error, waitRetryDue)) {
                if (restart)
                    PushRecreateFileSlice(id);
                else
                    PushAttachFileCompleted(id);
            }
        }
    }
    WriteBasic(L"attachFileCompleted\t" + file->GetFilePath() + L"\t" + std::to_wstring(file->GetFileSize()) +
               L"\tEnd\r\n");
}

void CUploadScheduleThread::HandleRecreateFileSlice(const CScheduleItem& item)
{
    engine::TransferFileInfoPtr file = FindFile(item.GetUniqueId());
    if (!file)
        return;
    {
        // Under the selection's lock: a walk reads and erases the list by position.
        boost::lock_guard<boost::mutex> lock(m_sliceCreationMutex);
        EraseWorkFileInfoId(item.GetUniqueId());
        file->Clear();
        PushFrontWorkFileInfo(item.GetUniqueId());
        file->SetCreatingFileSlice(false);
    }
    TopUpCreateFileSlice(2 * GetSessionCount());
}

bool CUploadScheduleThread::FirstRestart(const std::string& uniqueId)
{
    boost::lock_guard<boost::mutex> lock(m_restartedMutex);
    return m_restarted.insert(uniqueId).second;
}

#ifdef CORVANE_TEST_HOOKS
void CUploadScheduleThread::TestSelectBeforeRestart()
{
    static const std::string marker = [] {
        const char* text = std::getenv("CORVANE_TEST_SELECT_BEFORE_RESTART");
        return std::string(text ? text : "");
    }();
    if (marker.empty())
        return;
    boost::unique_lock<boost::mutex> lock(m_testSelectMutex);
    const uint64_t before = m_testSelectStarts;
    while (m_testIdleEndedLast <= before && !IsStopping()) {
        const uint64_t asked = m_testSelectStarts;
        lock.unlock();
        PushCreateFileSlice(std::string());
        lock.lock();
        while (m_testSelectEndedLast <= asked && !IsStopping())
            m_testSelectEnded.wait_for(lock, boost::chrono::milliseconds(100));
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
    std::ofstream(marker) << now.count() << "\n";
}
#endif

void CUploadScheduleThread::HoldForRestart(const engine::TransferFileInfoPtr& file)
{
    boost::lock_guard<boost::mutex> lock(m_sliceCreationMutex);
    EraseWorkFileInfoId(file->GetUniqueId());
    file->Clear();
    file->SetCreatingFileSlice(true);
}

void CUploadScheduleThread::EraseWorkFileInfoId(const std::string& uniqueId)
{
    boost::lock_guard<boost::mutex> lock(m_workFileMutex);
    m_workFileList.erase(std::remove(m_workFileList.begin(), m_workFileList.end(), uniqueId), m_workFileList.end());
}

void CUploadScheduleThread::HandleTransferSkip(const CScheduleItem& item)
{
    CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
    const std::string id = item.GetUniqueId();
    WriteBasic(Utf8ToWide(id) + L" - Skip Start\r\n");
    boost::shared_ptr<CUploadFileInfo> file = boost::dynamic_pointer_cast<CUploadFileInfo>(m_fileList->GetFileInfo(id));
    if (!file)
        return;
    const uint64_t size = UploadSize(file);
    const uint64_t done = file->GetTransferBytes();
    if (size > done) {
        m_manager->IncTransferTotalBytes(size - done);
        m_manager->IncExcludeTransferBytes(file->GetUniqueId(), size - done);
    }
    bool wait = false;
    if (!SendAttachFileCompleted(file, error, wait)) {
        WriteBasic(file->GetFilePath() + L"\tSkip failed\r\n");
        if (IsStopping())
            return;
        if (!m_manager->IsTransferError() && ConfirmFileError(file, error)) {
            if (wait)
                WaitBeforeRetry(s_waitRetryMs);
            PushAttachFileCompleted(id);
        }
    }
    WriteBasic(L"attachFileCompleted\t" + file->GetFilePath() + L"\t" + std::to_wstring(file->GetFileSize()) +
               L"\tEnd\r\n");
}

void CUploadScheduleThread::PassFile(const engine::TransferFileInfoPtr& file, const std::wstring& logText)
{
    WriteBasic(file->GetFilePath() + logText);
    if (!file->IsTransferPass(true))
        return;
    // The pass mark is only put on records of paths the file system refused or that were
    // gone: not sent, and not a success, also when a retry preparation reset the record.
    file->SetTransferError(true);
    m_manager->IsTransferErrorAndSkipFile(true);
    m_manager->PostTransferCompleted(true);
}

void CUploadScheduleThread::FailFileAccess(const engine::TransferFileInfoPtr& file, const std::wstring& function)
{
    file->SetCreationSliceCompleted(true);
    if (!file->IsTransferPass(true))
        return;
    CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
    error.SetErrorType(RUNTIME_ERROR).SetStatusCode(7).SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE);
    file->SetTransferError(true);
    file->SetErrorCode(error.GetStatusCodeString());
    file->SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE);
    file->SetErrorTitle(m_manager->GetString(L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL"));
    if (m_log)
        m_log->Write(LOG_LEVEL_TRANSFERERROR,
                     file->GetFilePath() + L"\t" + FILE_ACCESS_ERROR_MESSAGE + L"\t" + function + L" Failed\r\n",
                     LOG_LAYOUT_TIME);
    m_manager->IsTransferErrorAndSkipFile(true);
    m_manager->PostTransferCompleted(true);
}

void CUploadScheduleThread::CreateFileSlice(const CScheduleItem& item)
{
#ifdef CORVANE_TEST_HOOKS
    // Every selection's start and end, for TestSelectBeforeRestart.
    struct Ended {
        CUploadScheduleThread& self;
        uint64_t seq;
        bool took;
        ~Ended()
        {
            boost::lock_guard<boost::mutex> lock(self.m_testSelectMutex);
            self.m_testSelectEndedLast = std::max(self.m_testSelectEndedLast, seq);
            if (!took)
                self.m_testIdleEndedLast = std::max(self.m_testIdleEndedLast, seq);
            self.m_testSelectEnded.notify_all();
        }
    };
    uint64_t seq = 0;
    {
        boost::lock_guard<boost::mutex> lock(m_testSelectMutex);
        seq = ++m_testSelectStarts;
    }
    Ended ended{*this, seq, false};
#endif
    if (GetWorkFileInfoCount() == 0) {
        if (m_uploadManager->IsRunningCreateFileInfoThread())
            RequeueIdleRequest(CScheduleItem(SCHEDULE_TYPE_CREATE_FILE_SLICE));
        return;
    }
    boost::shared_ptr<CUploadFileInfo> file;
    {
        boost::unique_lock<boost::mutex> lock(m_sliceCreationMutex);
        if (!item.GetUniqueId().empty()) {
            file = boost::dynamic_pointer_cast<CUploadFileInfo>(m_fileList->GetFileInfo(item.GetUniqueId()));
            if (file && file->IsCreatingFileSlice()) {
                RequeueIdleRequest(item);
                return;
            }
            if (!file || file->IsCreationSliceCompleted() || file->IsSkip() || file->IsTransferCompleted() ||
                file->IsTransferPass()) {
                PushCreateFileSlice(std::string());
                return;
            }
            if (!file->TakeForSliceCreation()) {
                RequeueIdleRequest(item);
                return;
            }
        } else {
            bool passed = false;
            int i = 0;
            while (i < GetWorkFileInfoCount()) {
                auto candidate =
                    boost::dynamic_pointer_cast<CUploadFileInfo>(m_fileList->GetFileInfo(GetWorkFileInfoItem(i)));
                if (!candidate || candidate->IsCreationSliceCompleted() || candidate->IsSkip() ||
                    candidate->IsTransferCompleted() || candidate->IsTransferPass()) {
                    EraseWorkFileInfo(i);
                    continue;
                }
                if (candidate->IsShouldTransferPass()) {
                    PassFile(candidate, L"\tTransfer Pass\r\n");
                    passed = true;
                    break;
                }
#ifdef CORVANE_TEST_HOOKS
                if (auto hook = s_beforeTakeHook.load())
                    hook(*candidate);
#endif
                // Its holder marks the slices all made before it lets the file go: both are
                // judged with the taking, so a file whose last slice is queued stays untaken.
                if (candidate->TakeForSliceCreation()) {
                    file = candidate;
                    break;
                }
#ifdef CORVANE_TEST_HOOKS
                ended.took = true;  // a file another worker holds is not "nothing left"
#endif
                ++i;
            }
            if (!file) {
                // Every file is busy with another worker: wait aside instead of spinning.
                if (passed)
                    PushCreateFileSlice(std::string());
                else
                    RequeueIdleRequest(CScheduleItem(SCHEDULE_TYPE_CREATE_FILE_SLICE));
                return;
            }
        }
        SetSliceSize(file);
    }
#ifdef CORVANE_TEST_HOOKS
    ended.took = true;
#endif
    const std::string id = file->GetUniqueId();

    if (!file->IsGetFileInfoCompleted()) {
        if (!file->IsFolder() && !m_settings->IsDisableClientIO()) {
            CCorvaneFile test(file->GetFilePath(), O_RDONLY);
            if (!test.IsOpen()) {
                WriteBasic(file->GetFilePath() + L"\topen File failed - Transfer Pass\r\n");
                FailFileAccess(file, L"open");
                file->SetCreatingFileSlice(false);
                PushCreateFileSlice(std::string());
                return;
            }
            test.Close();
        }
        CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
        bool wait = false;
        std::wstring resumeInfo;
        if (!SendGetFileInfo(file, resumeInfo, error, wait)) {
            WriteBasic(file->GetFilePath() + L"\tSendGetFileInfo failed\r\n");
            if (!IsStopping()) {
                if (wait) {
                    WaitBeforeRetry(s_waitRetryMs);
                    PushCreateFileSlice(std::string());
                } else if (ConfirmFileError(file, error)) {
                    PushCreateFileSlice(std::string());
                } else if (file->IsTransferPass()) {
                    PushCreateFileSlice(std::string());
                }
            }
            file->SetCreatingFileSlice(false);
            return;
        }
        if (m_manager->CallbackTransferSkip(file))
            file->SetSkip(true);
        m_manager->CallbackInsertFileInfoDB(file);
        if (!file->IsSkip()) {
            if (file->IsCompress() && !file->IsFolder() && file->GetFileSliceCount() > 0) {
                // The archive state of a compressed file is not stored, so a resumed one
                // starts again from its first slice.
                m_manager->DecTransferTotalBytes(file->GetTransferBytes());
                m_manager->DecExcludeTransferBytes(file->GetUniqueId(), file->GetTransferBytes());
                file->Clear();
                SetSliceSize(file);
                m_manager->CallbackInsertFileInfoDB(file);
                m_manager->CallbackInsertFileSlicesDB(file);
            } else if (LoadResumeFile(file, resumeInfo)) {
                m_manager->CallbackInsertFileInfoDB(file);
                m_manager->CallbackInsertFileSlicesDB(file);
            }
        }
        file->SetGetFileInfoCompleted(true);
    }
    if (file->IsSkip()) {
        PushTransferSkip(id);
        file->SetCreationSliceCompleted(true);
        file->SetCreatingFileSlice(false);
        PushCreateFileSlice(std::string());
        return;
    }
    if (file->IsSignalAttachFileCompleted()) {
        // Signalled before this attempt: queued again once, unless the claim was taken already.
        if (file->ClaimSignalledAttachFileCompleted())
            PushAttachFileCompleted(id);
        file->SetCreatingFileSlice(false);
        PushCreateFileSlice(std::string());
        return;
    }
    engine::FileSlicePtr slice;
    bool last = false;
    CTransferItemPtr transferItem = MakeTransferItem(file, slice, last);
    if (transferItem) {
        slice->SetCreationComplete(true);
        file->SetCreationSliceCompleted(file->CheckCreateSliceComplete());
        m_manager->CallbackInsertFileSliceDB(file, slice);
        m_sessionQueue->Push(transferItem);
    } else {
        if (slice && !file->IsTransferPass()) {
            // The slice exists but its file cannot be opened.
            FailFileAccess(file, L"MakeTransferItem");
            PushCreateFileSlice(std::string());
        } else if (file->CheckCreateSliceComplete()) {
            file->SetCreationSliceCompleted(true);
            if (file->CheckSignalAttachFileCompleted()) {
                m_manager->CallbackInsertFileInfoDB(file);
                m_manager->PushAttachFileCompleted(id);
            }
        }
        if (!item.GetUniqueId().empty())
            PushCreateFileSlice(std::string());
    }
    file->SetCreatingFileSlice(false);
}

// ---- slices and work items ----

CTransferItemPtr CUploadScheduleThread::MakeTransferItem(UploadFileInfoPtr file, engine::FileSlicePtr& slice,
                                                         bool& last)
{
    if (file->IsCompress()) {
        if (m_manager->GetTransferringThreadCount() < 1)
            m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_COMPRESS);
        CUploadCompressSlice compress;
        compress.SetCompressFolderPath(AppendPath(m_settings->GetResumeInfoPath(), std::wstring(L"compress")));
        bool remade = false;
        boost::shared_ptr<CCompressFileSlice> made = compress.Run(file, last, remade);
        slice = made;
        if (made) {
            if (remade)
                TakeBackSliceBytes(file, made);
            return MakeCompressTransferItem(file, made);
        }
        if (!last)
            FailFileAccess(file, L"CompressFileSlice");
        PushCreateFileSlice(std::string());
        return CTransferItemPtr();
    }
    if (file->IsCrypt()) {
        if (m_manager->GetTransferringThreadCount() < 1)
            m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_ENCRYPT);
        CUploadEncryptSlice encrypt;
        encrypt.SetEncryptFolderPath(AppendPath(m_settings->GetResumeInfoPath(), std::wstring(L"encrypt")));
        if (auto e = boost::dynamic_pointer_cast<CEncryptFileInfo>(file)) {
            encrypt.SetEncryptKey(e->GetEncryptKey());
            encrypt.SetEncryptIV(e->GetEncryptIV());
        }
        bool existing = false;
        boost::shared_ptr<CEncryptFileSlice> made = encrypt.Run(file, last, existing);
        slice = made;
        if (made) {
            if (existing)
                TakeBackSliceBytes(file, made);
            return MakeEncryptTransferItem(file, made);
        }
        if (!last)
            FailFileAccess(file, L"EncryptFileSlice");
        PushCreateFileSlice(std::string());
        return CTransferItemPtr();
    }
    if (MakeFileSlice(file, slice, last))
        return MakeUploadTransferItem(file, slice);
    PushCreateFileSlice(std::string());
    return CTransferItemPtr();
}

bool CUploadScheduleThread::MakeFileSlice(UploadFileInfoPtr file, engine::FileSlicePtr& slice, bool& last)
{
    const uint64_t size = file->GetFileSize();
    engine::FileSlicePtr existing = file->GetNextTransferFileSlice(false);
    if (existing) {
        slice = existing;
        const uint64_t start = existing->GetTransferStartOffset();
        if (start != 0 && start >= size) {
            last = true;
            slice.reset();
            return false;
        }
        if (size == 0 || existing->GetTransferEndOffset() >= size - 1)
            last = true;
        TakeBackSliceBytes(file, existing);
        return true;
    }
    const uint64_t start = file->GetNextTransferStartOffset();
    if (start != 0 && start >= size) {
        last = true;
        return false;
    }
    uint64_t end = 0;
    if (size == 0) {
        last = true;
    } else {
        end = start + static_cast<uint64_t>(file->GetSliceSize()) - 1;
        if (end >= size - 1) {
            last = true;
            end = size - 1;
        }
    }
    engine::FileSlicePtr made(new CFileSlice());
    made->SetTransferStartOffset(start);
    made->SetTransferEndOffset(end);
    file->InsertFileSlices(made);
    slice = made;
    return true;
}

CUploadTransferItemPtr CUploadScheduleThread::MakeUploadTransferItem(UploadFileInfoPtr file, engine::FileSlicePtr slice)
{
    CUploadTransferItemPtr item(new CUploadTransferItem());
    item->SetUniqueId(file->GetUniqueId());
    item->SetTransferStartOffset(slice->GetTransferStartOffset());
    item->SetTransferEndOffset(slice->GetTransferEndOffset());
    if (file->IsFolder() || m_settings->IsDisableClientIO())
        return item;
    CCorvaneFile handle(file->GetFilePath(), O_RDONLY);
    if (!handle.IsOpen())
        return CUploadTransferItemPtr();
    item->SetFileHandle(handle);
    return item;
}

CEncryptTransferItemPtr CUploadScheduleThread::MakeEncryptTransferItem(UploadFileInfoPtr file,
                                                                       engine::FileSlicePtr slice)
{
    boost::shared_ptr<CEncryptFileSlice> piece = boost::dynamic_pointer_cast<CEncryptFileSlice>(slice);
    CEncryptTransferItemPtr item(new CEncryptTransferItem());
    item->SetUniqueId(file->GetUniqueId());
    item->SetTransferStartOffset(slice->GetTransferStartOffset());
    item->SetTransferEndOffset(slice->GetTransferEndOffset());
    if (file->IsFolder())
        return item;
    if (!piece)
        return CEncryptTransferItemPtr();
    CCorvaneFile handle(file->GetFileSize() == 0 ? file->GetFilePath() : piece->GetEncryptFilePath(), O_RDONLY);
    if (!handle.IsOpen())
        return CEncryptTransferItemPtr();
    item->SetFileHandle(handle);
    item->SetEncryptStartOffset(piece->GetEncryptStartOffset());
    item->SetEncryptEndOffset(piece->GetEncryptEndOffset());
    item->SetEncryptFilePath(piece->GetEncryptFilePath());
    const CIVBytes begin = piece->GetBeginningEncryptIV();
    const CIVBytes next = piece->GetEncryptIV();
    item->SetBeginningEncryptIV(begin.data());
    item->SetEncryptIV(next.data());
    return item;
}

CCompressTransferItemPtr CUploadScheduleThread::MakeCompressTransferItem(UploadFileInfoPtr file,
                                                                         engine::FileSlicePtr slice)
{
    boost::shared_ptr<CCompressFileSlice> piece = boost::dynamic_pointer_cast<CCompressFileSlice>(slice);
    CCompressTransferItemPtr item(new CCompressTransferItem());
    item->SetUniqueId(file->GetUniqueId());
    item->SetTransferStartOffset(slice->GetTransferStartOffset());
    item->SetTransferEndOffset(slice->GetTransferEndOffset());
    if (file->IsFolder())
        return item;
    if (!piece)
        return CCompressTransferItemPtr();
    // An empty file's piece still holds the archive's header and trailer.
    CCorvaneFile handle(piece->GetCompressFilePath(), O_RDONLY);
    if (!handle.IsOpen())
        return CCompressTransferItemPtr();
    item->SetFileHandle(handle);
    item->SetCompressStartOffset(piece->GetCompressStartOffset());
    item->SetCompressEndOffset(piece->GetCompressEndOffset());
    item->SetCompressaFilePath(piece->GetCompressFilePath());
    return item;
}

// ---- resume information ----

bool CUploadScheduleThread::LoadResumeFile(engine::TransferFileInfoPtr file, const std::wstring& resumeInfo)
{
    auto reset = [&]() {
        m_manager->DecTransferTotalBytes(file->GetTransferBytes());
        m_manager->DecExcludeTransferBytes(file->GetUniqueId(), file->GetTransferBytes());
        file->InitFileSlice();
    };
    auto readd = [&]() {
        m_manager->IncTransferTotalBytes(file->GetTransferBytes());
        m_manager->IncExcludeTransferBytes(file->GetUniqueId(), file->GetTransferBytes());
    };
    auto fallback = [&]() {
        if (m_settings->GetDuplicationFile() != DUPLICATION_FILE_RELAY)
            return false;
        // The loaded row replaces the counts the job holds for the file: take them off first.
        m_manager->DecTransferTotalBytes(file->GetTransferBytes());
        m_manager->DecExcludeTransferBytes(file->GetUniqueId(), file->GetTransferBytes());
        const bool loaded = m_manager->CallbackLoadFileInfoDB(file);
        readd();
        return loaded;
    };
    boost::shared_ptr<CUploadFileInfo> upload = boost::dynamic_pointer_cast<CUploadFileInfo>(file);
    if (upload && upload->IsNewTransfer()) {
        reset();
        return false;
    }
    if (resumeInfo.empty())
        return fallback();
    WDocument document;
    ParseWideJson(document, resumeInfo);
    if (document.HasParseError())
        return false;
    if (document.IsArray()) {
        reset();
        const int64_t sliceSize = file->GetSliceSize();
        bool all = file->IsSignalAttachFileCompleted();
        for (const WValue& element : document.GetArray()) {
            if (!element.IsObject())
                continue;
            const int partNum = JsonValueToInt(element[L"partNum"], 0);
            const std::wstring eTag = JsonValueToWideString(element[L"eTag"], std::wstring());
            const uint64_t size = JsonValueToUIntmax_t(element[L"size"], 0);
            const uint64_t start = static_cast<uint64_t>(sliceSize) * static_cast<uint64_t>(partNum - 1);
            engine::FileSlicePtr slice = file->GetFileSliceFromStartOffset(start);
            if (!slice)
                continue;
            slice->SetETag(eTag);
            if (size == slice->GetTransferEndOffset() - slice->GetTransferStartOffset() + 1)
                slice->SetTransferCompleted(true);
            else
                all = false;
            slice->SetTotalTransferBytes(static_cast<int64_t>(size));
            slice->SetTransferBytes(0);
            file->IncTransferBytes(size);
        }
        file->SetSignalAttachFileCompleted(all);
        readd();
        return true;
    }
    if (!document.IsObject())
        return fallback();
    if (JsonValueToString(document[L"transferId"], std::string()) != m_settings->GetTransferId() ||
        JsonValueToWideString(document[L"fileName"], std::wstring()) != file->GetFileName() ||
        JsonValueToUIntmax_t(document[L"fileSize"], 0) != file->GetFileSize())
        return fallback();
    reset();
    const WValue& list = document[L"fileSliceList"];
    if (list.IsArray()) {
        bool all = file->IsSignalAttachFileCompleted();
        for (const WValue& element : list.GetArray()) {
            if (!element.IsObject())
                continue;
            engine::FileSlicePtr slice =
                file->GetFileSliceFromStartOffset(JsonValueToUIntmax_t(element[L"transferStartOffset"], 0));
            if (!slice || slice->GetTransferEndOffset() != JsonValueToUIntmax_t(element[L"transferEndOffset"], 0))
                continue;
            const bool completed = JsonValueToBool(element[L"transferCompleted"], false);
            const uint64_t total = JsonValueToUIntmax_t(element[L"totalTransferBytes"], 0);
            slice->SetTransferCompleted(completed);
            slice->SetTotalTransferBytes(static_cast<int64_t>(total));
            slice->SetTransferBytes(0);
            file->IncTransferBytes(total);
            if (!completed)
                all = false;
        }
        file->SetSignalAttachFileCompleted(all);
        readd();
    }
    return true;
}

// ---- getFileInfo and attachFileCompleted ----

#include <cwctype>

#include "common/core/CCorvCURL.h"
#include "common/core/CCorvIntegrity.h"
#include "common/engine/CTransferRequestFrame.h"

namespace {

std::wstring LowerText(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

const wchar_t* Flag(bool value) { return value ? L"1" : L"0"; }

std::wstring Indent20() { return std::wstring(20, L'\t'); }

std::wstring CustomBlock(const std::wstring& name, const CTransferAnswer& answer)
{
    return name + L"\n\n file_code\t\t\t: " + std::to_wstring(answer.code) + L"\n" + Indent20() +
           L"file_custommsg\t\t\t: " + answer.parser.GetCodeData(L"file_custommsg") + L"\n" + Indent20() +
           L"file_customdetail\t\t: " + answer.parser.GetCodeData(L"file_customdetail") + L"\n" + Indent20() +
           L"file_confirm\t\t\t: " + answer.parser.GetCodeData(L"file_confirm") + L"\n\n" + Indent20() +
           L"custom Error\n";
}

}  // namespace

bool CUploadScheduleThread::SendGetFileInfo(UploadFileInfoPtr file, std::wstring& resumeInfo, CTransferError& error,
                                            bool& wait)
{
    CTransferRequestFrame frame(m_settings, m_log, m_uploadManager->GetStringTable(),
                                m_manager->GetProxyUrlListCallback());
    std::unique_ptr<CCorvCURL> client = frame.CreateClient();
    client->SetConnectionShare(m_manager->GetConnectionShare());
    const std::wstring url = !file->GetViaUrl().empty() ? file->GetViaUrl() : file->GetURL(0);
    const std::wstring path = file->GetFilePath();
    const uint64_t size = file->GetFileSize();
    CTransferRequestInfo info;
    info.action = L"getFileInfo";
    info.function = L"getFileInfo";
    info.errorKind = GETFILEINFO_ERROR;
    info.connectFailKey = L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL";
    info.logPrefix = L"getFileInfo\t";
    info.connectFailLogEnd = L"\tgetFileInfo Failed\r\n";
    info.httpLogHeading = L"sendGetFileInfo\r\n\r\n";
    info.logAnswerErrors = false;
    info.logConnectFailure = false;
    // The resume information lists what the server holds of each slice.
    const int64_t sliceSize = file->GetSliceSize() > 0 ? file->GetSliceSize() : m_settings->GetUploadSliceSize();
    info.answerLimit = CResponseData::ListBodyLimit(sliceSize > 0 ? size / static_cast<uint64_t>(sliceSize) + 1 : 1);
    auto ownFields = [&](CCorvCURL& c) {
        c.SetTimeOut(m_settings->GetSocketTimeoutSecond(size));
        file->SetStartTransferTime(boost::posix_time::microsec_clock::local_time());
        c.SetPostData(L"_orig_filename", file->GetFileName());
        c.SetPostData(L"_unique_filename", Utf8ToWide(file->GetUniqueFileName()));
        c.SetPostData(L"_filesize", std::to_wstring(size));
        c.SetPostData(L"_folder", file->GetFolderName());
        c.SetPostData(L"_clientpath", path);
        c.SetPostData(L"_compressed", std::wstring(Flag(file->IsCompress())));
        c.SetPostData(L"_rootPath", m_settings->GetRootPath());
        c.SetPostData(L"_subdir", m_settings->GetSubDir());
        c.SetPostData(L"_encrypt", std::wstring(Flag(file->IsCrypt())));
        c.SetPostData(L"_transferId", m_settings->GetTransferId());
        c.SetPostData(L"_slice_transfer", std::wstring(Flag(file->IsSliceTransfer())));
        if (!file->GetViaUrl().empty())
            c.SetPostData(L"_destination", file->GetURL(0));
        if (!file->GetUploadId().empty())
            c.SetPostData(L"_uploadId", file->GetUploadId());
        c.SetPostData(L"_duplicationFile", std::to_wstring(static_cast<int>(m_settings->GetDuplicationFile())));
        if (!file->GetNewFileName().empty())
            c.SetPostData(L"_newname", file->GetNewFileName());
        if (m_settings->IsDisableServerIO())
            c.SetPostData(L"_disableIO", std::wstring(L"1"));
        c.SetPostData(L"_empty_folder", std::wstring(Flag(file->IsFolder())));
    };
    auto extraFields = [&](CCorvCURL& c) { c.SetPostData(file->GetPostData()); };
    const std::wstring logUrl =
        url + L"\t" + path + L"\t" + std::to_wstring(size) + L"\t" + (file->IsCrypt() ? L"security" : L"");
    CTransferAnswer answer;
    const bool ok = frame.Send(*client, info, url, ownFields, extraFields, error, answer, logUrl);
    if (ok) {
        const CCodeParser& p = answer.parser;
        file->SetFileName(p.GetCodeData(L"file_origfilename"));
        file->SetNewFileName(p.GetCodeData(L"file_savefilename"));
        file->SetServerFilePath(p.GetCodeData(L"file_savepath"));
        file->SetNewTransfer(p.GetCodeData(L"file_neednewupload") == L"1");
        file->SetSkip(p.GetCodeData(L"file_skip") == L"1");
        file->SetCustomValue(p.GetCodeData(L"file_customvalue"));
        file->SetRedirectPort(p.GetCodeData(L"redirect_port"));
        file->SetUploadId(p.GetCodeData(L"file_uploadid"));
        std::wstring host = p.GetCodeData(L"server_host");
        std::wstring serverId = p.GetCodeData(L"server_id");
        std::wstring groupId = p.GetCodeData(L"server_groupid");
        resumeInfo = p.GetCodeData(L"file_resumeinfo");
        if (!m_settings->GetServerHost().empty() || !m_settings->GetServerId().empty() ||
            !m_settings->GetServerGroupId().empty()) {
            host = m_settings->GetServerHost();
            serverId = m_settings->GetServerId();
            groupId = m_settings->GetServerGroupId();
        }
        m_manager->PushMFTServerInfo(file, host, serverId, groupId, p.GetCodeData(L"server_latitude"),
                                     p.GetCodeData(L"server_longitude"), true);
        if (!file->IsSendMFTStartedFile())
            m_manager->PushMFTStartFileInfo(file, true);
        return true;
    }
    error.SetFilename(file->GetFileName()).SetUniqueId(file->GetUniqueId()).SetFilePath(path);
    const std::wstring prefix = L"getFileInfo\t" + path;
    switch (answer.kind) {
    case TRANSFER_ANSWER_CONNECT_FAIL:
        WriteBasic(path + L"\t" + CCorvCURL::GetErrorMessage(answer.curlCode) + L"\tgetFileInfo Failed\r\n");
        break;
    case TRANSFER_ANSWER_HTTP_ERROR:
        WriteBasic(L"getFileInfo\t" + answer.url + L"\t" + path + L"\t HttpStatusCode : " +
                   std::to_wstring(answer.httpStatus) + L"Http error\r\n");
        break;
    case TRANSFER_ANSWER_UNREADABLE:
        WriteBasic(prefix + L"\t Server script error\r\n");
        break;
    case TRANSFER_ANSWER_CUSTOM_ERROR:
        WriteBasic(CustomBlock(L"getFileInfo", answer));
        break;
    case TRANSFER_ANSWER_SCRIPT_ERROR: {
        auto fixed = [&](const std::wstring& text) { error.SetTitle(text).SetErrorMessage(text); };
        switch (answer.code) {
        case 1: {
            const std::wstring text = m_manager->GetString(L"ID_ERRTITLE_WRITE_UPLOAD_ERROR");
            fixed(text);
            error.SetConfirm(true);
            WriteBasic(prefix + L"\t Create Upload File Path Error\r\n");
            break;
        }
        case 2:
            fixed(L"check file info fail");
            WriteBasic(prefix + L"\tcheck file info fail\r\n");
            break;
        case 3:
            fixed(L"check file integrity fail");
            WriteBasic(prefix + L"\tcheck file integrity fail\r\n");
            break;
        case 4:
            fixed(L"check decrypt file fail");
            WriteBasic(prefix + L"\tcheck decrypt file fail\r\n");
            break;
        case 6:
            fixed(L"decrypt file fail");
            WriteBasic(prefix + L"\tdecrypt file fail\r\n");
            break;
        case 7:
            wait = true;
            WriteBasic(path + L"\tgetFileInfo Failed (ViaDownload Wait)\r\n");
            break;
        case 8:
            error.SetConfirm(false);
            WriteBasic(path + L"\tgetFileInfo Failed (ViaDownload Error)\r\n");
            break;
        case 9:
            error.SetConfirm(false);
            WriteBasic(path + L"\tgetFileInfo Failed (uploadId Error)\r\n");
            break;
        default:
            WriteBasic(prefix + L"\t Server script error\r\n");
            break;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

bool CUploadScheduleThread::SendAttachFileCompleted(UploadFileInfoPtr file, CTransferError& error, bool& wait)
{
    CTransferRequestFrame frame(m_settings, m_log, m_uploadManager->GetStringTable(),
                                m_manager->GetProxyUrlListCallback());
    std::unique_ptr<CCorvCURL> client = frame.CreateClient();
    client->SetConnectionShare(m_manager->GetConnectionShare());
    const std::wstring url = !file->GetViaUrl().empty() ? file->GetViaUrl() : file->GetURL(0);
    const std::wstring path = file->GetFilePath();
    const uint64_t size = file->GetFileSize();
    const boost::shared_ptr<CCompressFileInfo> compressed = file->IsCompress() && !file->IsFolder()
                                                                ? boost::dynamic_pointer_cast<CCompressFileInfo>(file)
                                                                : boost::shared_ptr<CCompressFileInfo>();
    const boost::shared_ptr<CEncryptFileInfo> encrypted = !compressed && file->IsCrypt()
                                                              ? boost::dynamic_pointer_cast<CEncryptFileInfo>(file)
                                                              : boost::shared_ptr<CEncryptFileInfo>();
    error.SetFilename(file->GetFileName()).SetUniqueId(file->GetUniqueId()).SetFilePath(path);

    std::wstring crc32, md5;
    const std::wstring integrity = LowerText(m_settings->GetIntegrityFile());
    const bool digest = !file->IsFolder() && !file->IsSkip() && !file->IsSliceTransfer() && !integrity.empty();
    if (digest) {
        CCorvIntegrity maker(path);
        if (integrity == L"crc32")
            crc32 = maker.GetCRC32(0, 0, 20480);
        else if (integrity == L"md5")
            md5 = maker.GetMD5(0, 0, 20480);
        if (crc32.empty() && md5.empty()) {
            error.SetErrorType(RUNTIME_ERROR).SetTitle(m_manager->GetString(L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL"));
            error.SetStatusCode(6)
                .SetErrorMessage(MAKE_INTEGRITY_ERROR_MESSAGE)
                .SetResponse(MAKE_INTEGRITY_ERROR_MESSAGE);
            error.SetConfirm(false).SetUrl(url).SetErrorFunction(L"attachFileCompleted");
            return false;
        }
    }

    CTransferRequestInfo info;
    info.action = L"attachFileCompleted";
    info.function = L"attachFileCompleted";
    info.errorKind = ATTACHFILECOMPLETED_ERROR;
    info.connectFailKey = L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL";
    info.logPrefix = L"attachFileCompleted\t";
    info.connectFailLogEnd = L"\tattachFileCompleted Failed\r\n";
    info.httpLogHeading = L"SendAttachFileCompleted\r\n\r\n";
    info.logAnswerErrors = false;
    info.logConnectFailure = false;
    info.redirectPort = file->GetRedirectPort();
    auto ownFields = [&](CCorvCURL& c) {
        c.SetTimeOut(0);
        // No overall limit, but a server that stops answering is not waited for forever.
        c.SetLowSpeedTimeOut(1, s_completedLowSpeedSeconds);
        const std::wstring serverPath = file->GetServerFilePath();
        const std::wstring unique = Utf8ToWide(file->GetUniqueFileName());
        c.SetPostData(L"_filepath", serverPath);
        c.SetPostData(L"_unique_filename", unique);
        c.SetPostData(L"_unique_filepath", ExtractFilePath(serverPath) + unique);
        c.SetPostData(L"_filesize", std::to_wstring(size));
        c.SetPostData(L"_compressed", std::wstring(L"0"));
        c.SetPostData(L"_compress_crc32", std::wstring(L"0"));
        c.SetPostData(L"_compressed_size", std::wstring(L"0"));
        c.SetPostData(L"_uncompressed_size", std::wstring(L"0"));
        c.SetPostData(L"_check_integrity", std::wstring(L"0"));
        c.SetPostData(L"_integrity_crc32", std::wstring());
        c.SetPostData(L"_integrity_md5", std::wstring());
        c.SetPostData(L"_merging", std::wstring(L"0"));
        c.SetPostData(L"_orig_filename", file->GetFileName());
        c.SetPostData(L"_new_filename", file->GetNewFileName());
        c.SetPostData(L"_compress_upload_type", std::wstring(L"0"));
        c.SetPostData(L"_folder", file->GetFolderName());
        c.SetPostData(L"_rootPath", m_settings->GetRootPath());
        c.SetPostData(L"_subdir", m_settings->GetSubDir());
        c.SetPostData(L"_isfolder", std::wstring(Flag(file->IsFolder())));
        c.SetPostData(L"_encrypt", std::wstring(Flag(file->IsCrypt())));
        c.SetPostData(L"_slice_transfer", std::wstring(Flag(file->IsSliceTransfer())));
        c.SetPostData(L"_transferId", m_settings->GetTransferId());
        if (!file->GetViaUrl().empty())
            c.SetPostData(L"_destination", file->GetURL(0));
        if (!file->GetUploadId().empty()) {
            c.SetPostData(L"_uploadId", file->GetUploadId());
            c.SetPostData(L"_partETags", file->GetPartETags());
        }
        c.SetPostData(L"_sliceSize", std::to_wstring(file->GetSliceSize()));
        c.SetPostData(L"_empty_folder", std::wstring(Flag(file->IsFolder())));
        if (m_settings->IsDisableServerIO())
            c.SetPostData(L"_disableIO", std::wstring(L"1"));
        if (compressed) {
            c.SetPostData(L"_compressed", std::wstring(L"1"));
            c.SetPostData(L"_compress_crc32", std::wstring(L"0000"));
            c.SetPostData(L"_compressed_size", std::to_wstring(compressed->GetHeaderCompressedSize()));
            c.SetPostData(L"_uncompressed_size", std::to_wstring(size));
            c.SetPostData(L"_compressedFileSize", std::to_wstring(compressed->GetCompressFileSize()));
        }
        if (encrypted)
            c.SetPostData(L"_encryptFileSize", std::to_wstring(encrypted->GetEncryptFileSize()));
    };
    auto extraFields = [&](CCorvCURL& c) {
        c.SetPostData(file->GetPostData());
        c.SetPostData(file->GetCustomValue());
        if (digest) {
            c.SetPostData(L"_check_integrity", std::wstring(L"1"));
            c.SetPostData(L"_integrity_crc32", crc32);
            c.SetPostData(L"_integrity_md5", md5);
        }
    };
    m_uploadManager->IncSendingAttachFileCompleted();
    if (m_manager->GetTransferringThreadCount() <= 0) {
        if (m_manager->GetTransferTotalBytes() == m_manager->GetTotalBytes())
            m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_ALL_BYTES_SENT);
        else if (m_manager->GetRunningTransferThreadCount() == 1)
            m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_WAIT_SERVER);
    }
    CTransferAnswer answer;
    const bool ok =
        frame.Send(*client, info, url, ownFields, extraFields, error, answer, path + L"\t" + std::to_wstring(size));
    m_uploadManager->DecSendingAttachFileCompleted();
    if (ok) {
        if (compressed) {
            // The job counts a compressed file in source bytes, its sessions sent archive bytes.
            const uint64_t sent = file->GetTransferBytes();
            if (size > sent)
                m_manager->IncTransferTotalBytes(size - sent);
            else
                m_manager->DecTransferTotalBytes(sent - size);
        }
        file->SetTotalTransferTime(boost::posix_time::microsec_clock::local_time() - file->GetStartTransferTime());
        m_manager->PushMFTUploadCompletedFileInfo(file);
        file->SetCustomValue(answer.parser.GetCodeData(L"file_customvalue"));
        file->SetTransferCompleted(true);
        m_manager->CallbackInsertFileInfoDB(file);
        // A job's finished files keep their records only.
        file->ReleaseFileSlices();
        m_manager->PushTransferCompletedId(file->GetUniqueId());
        m_manager->CallbackFileTransferCompleted(file);
        m_manager->PostTransferCompleted(true);
        return true;
    }
    error.SetFilename(file->GetFileName()).SetUniqueId(file->GetUniqueId()).SetFilePath(path);
    switch (answer.kind) {
    case TRANSFER_ANSWER_CONNECT_FAIL:
        WriteBasic(answer.url + L"\t" + path + L"\t" + CCorvCURL::GetErrorMessage(answer.curlCode) +
                   L"\tattachFileCompleted Failed\r\n");
        break;
    case TRANSFER_ANSWER_HTTP_ERROR:
        WriteBasic(L"attachFileCompleted\t" + answer.url + L"\t" + path + L"\t HttpStatusCode : " +
                   std::to_wstring(answer.httpStatus) + L"Http error\r\n");
        break;
    case TRANSFER_ANSWER_UNREADABLE:
        WriteBasic(L"attachFileCompleted\t" + path + L"\t Server script error\r\n");
        break;
    case TRANSFER_ANSWER_SCRIPT_ERROR: {
        auto fixed = [&](const std::wstring& text) {
            error.SetTitle(text).SetErrorMessage(text);
            WriteBasic(path + L"\t" + text + L"\tattachFileCompleted Failed\r\n");
        };
        switch (answer.code) {
        case 2:
            fixed(L"check file info fail");
            break;
        case 3:
            fixed(L"check file integrity fail");
            break;
        case 4:
            fixed(L"check decrypt file fail");
            break;
        case 5:
            fixed(L"check decompress file fail");
            break;
        case 7:
            wait = true;
            WriteBasic(path + L"\tattachFileCompleted Failed (ViaDownload Wait)\r\n");
            break;
        case 8:
            error.SetConfirm(false);
            WriteBasic(path + L"\tattachFileCompleted Failed (ViaDownload Error)\r\n");
            break;
        case 10:
            error.SetConfirm(false);
            WriteBasic(path + L"\tattachFileCompleted Failed (Not Found)\r\n");
            break;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
    return false;
}
