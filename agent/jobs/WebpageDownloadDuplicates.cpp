// The page download's duplicate-name rule: remembered answers, the ask-resume question
// through the tray program and the wait for its answer.
#include "agent/jobs/CWebpageDownloadTransferThread.h"

#include <chrono>

#include "agent/jobmanager/JobManagerCalls.h"
#include "agent/jobs/CJobTrayWatch.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/CStringTable.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/store/CTransferInfoDBManager.h"

void CWebpageDownloadTransferThread::AutoName(const boost::shared_ptr<CDownloadFileInfo>& file,
                                              const std::wstring& autoName)
{
    file->SetNewFileName(autoName);
}

bool CWebpageDownloadTransferThread::DuplicateFile(FileInfoListPtr fileList, FileInfoPtr file, bool& resumed,
                                                   bool& cancel)
{
    if (m_duplicateDecision == ANSWER_CANCEL) {
        cancel = true;
        return true;
    }
    boost::shared_ptr<CDownloadFileInfo> download = boost::dynamic_pointer_cast<CDownloadFileInfo>(file);
    if (!download)
        return true;
    const std::string resumableId = FindResumableDownload(fileList, file);
    const std::wstring folder = RecordFolder(download);
    const std::wstring cvnName = GetCvnFileName(folder, download->GetFileName());
    bool failed = false;
    const bool exists = EntryExists(download->GetDownloadFullPath(), failed);
    if (failed || (!exists && resumableId.empty())) {
        download->SetCorvaneFileName(cvnName);
        return true;
    }
    const std::wstring autoName = GetAutoFileName(folder, download->GetFileName());
    const eDuplicationFile rule = m_webpageInfo->GetDuplicationFile();
    std::lock_guard<std::mutex> lock(m_duplicateLock);
    const int decision = m_duplicateDecision;
    if (decision == ANSWER_CANCEL) {
        cancel = true;
        return true;
    }
    if (!m_applyToAll && rule == DUPLICATION_FILE_CONFIRM)
        return Ask(download, resumableId, resumed, cancel, autoName);
    if (rule == DUPLICATION_FILE_RELAY || decision == ANSWER_RESUME) {
        ResumeEarlierDownload(fileList, download, resumed, true, resumableId);
        return true;
    }
    if (rule == DUPLICATION_FILE_OVERWRITE || decision == ANSWER_OVERWRITE) {
        download->SetCorvaneFileName(cvnName);
        return true;
    }
    if (rule == DUPLICATION_FILE_NOSEND || decision == ANSWER_SKIP)
        return false;
    if (rule != DUPLICATION_FILE_NUMBERING && decision != ANSWER_AUTO_NAME)
        return Ask(download, resumableId, resumed, cancel, autoName);
    AutoName(download, autoName);
    return true;
}

bool CWebpageDownloadTransferThread::Ask(const boost::shared_ptr<CDownloadFileInfo>& file,
                                         const std::string& resumableId, bool& resumed, bool& cancel,
                                         const std::wstring& autoName)
{
    const std::wstring language = m_stringTable ? m_stringTable->GetLanguage() : std::wstring();
    const std::wstring resource = m_stringTable ? m_stringTable->GetStringTable() : std::wstring();
    OpenQuestion();
    const bool asked = CCorvIotTrayManager::Instance()->SendOpenAskResumeDialog(
        GetTransferId(), file->GetOriginalFilePath(), autoName, file->GetFileSize(), !resumableId.empty(), language,
        resource);
    std::wstring text;
    const bool answered = asked && ConditionTimeWait();
    {
        std::lock_guard<std::mutex> lock(m_askLock);
        m_askOpen = false;
        text = m_askAnswer;
    }
    // Without a usable answer the existing file stays: the download takes the automatic name.
    WDocument answer;
    if (answered && !text.empty())
        ParseWideJson(answer, text);
    if (!answered || text.empty() || answer.HasParseError() || !answer.IsObject()) {
        AutoName(file, autoName);
        return true;
    }
    m_applyToAll = JsonValueToBool(corvjson::Member(answer, L"isCheckAll"), false);
    const int decision =
        static_cast<int>(static_cast<int32_t>(JsonValueToUIntmax_t(corvjson::Member(answer, L"type"), 0)));
    m_duplicateDecision = decision;
    if (m_applyToAll)
        CTransferInfoDBManager::Instance()->InsertDuplicationInfo(GetTransferId(), true, decision);
    switch (decision) {
    case ANSWER_OVERWRITE:
        file->SetCorvaneFileName(GetCvnFileName(RecordFolder(file), file->GetFileName()));
        return true;
    case ANSWER_AUTO_NAME:
        AutoName(file, autoName);
        return true;
    case ANSWER_RESUME:
        ResumeEarlierDownload(FileInfoListPtr(), file, resumed, true, resumableId);
        return true;
    case ANSWER_SAVE_AS: {
        const std::wstring newName = JsonValueToWideString(corvjson::Member(answer, L"newFileName"), std::wstring());
        if (!IsValidFileName(newName)) {
            RejectFile(file, L"bad new file name");
            return false;
        }
        file->SetDownloadPath(JsonValueToWideString(corvjson::Member(answer, L"filePath"), std::wstring()));
        file->SetNewFileName(newName);
        file->SetFolderName(std::wstring());
        return true;
    }
    case ANSWER_SKIP:
        return false;
    case ANSWER_CANCEL:
        cancel = true;
        if (!m_cancelQueued.exchange(true))
            job_calls::PushTerminateWebpageDownload(m_transferInfo);
        return true;
    default:
        AutoName(file, autoName);
        return true;
    }
}

void CWebpageDownloadTransferThread::OpenQuestion()
{
    std::lock_guard<std::mutex> lock(m_askLock);
    m_askAnswer.clear();
    m_askAnswered = false;
    m_askOpen = true;
}

void CWebpageDownloadTransferThread::SetAskResumeResult(const std::wstring& answer)
{
    std::lock_guard<std::mutex> lock(m_askLock);
    if (!m_askOpen || m_askAnswered)
        return;
    m_askAnswer = answer;
    m_askAnswered = true;
}

bool CWebpageDownloadTransferThread::ConditionNotify()
{
    std::lock_guard<std::mutex> lock(m_askLock);
    m_askCondition.notify_all();
    return true;
}

bool CWebpageDownloadTransferThread::ConditionTimeWait()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AskTimeoutMs());
    std::unique_lock<std::mutex> lock(m_askLock);
    for (;;) {
        const auto slice = std::chrono::milliseconds(AskSliceMs());
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + slice);
        m_askCondition.wait_until(lock, until, [this]() { return m_askAnswered || m_askStop; });
        if (m_askAnswered)
            return true;
        if (m_askStop || std::chrono::steady_clock::now() >= deadline)
            return false;
        lock.unlock();
        const bool trayRuns = CJobTrayWatch::TrayRuns();
        lock.lock();
        if (m_askAnswered)
            return true;
        if (!trayRuns)
            return false;
    }
}
