#include "agent/schedule/CDirectorMonitoringTransferThread.h"

#include <set>
#include <vector>

#include <boost/filesystem.hpp>

#include "agent/schedule/ScheduleJobQueue.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/core/FreedMemory.h"
#include "common/datamodel/CAdditionFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "shared/requests/CDirectoryMonitoringTransferInfo.h"

CDirectorMonitoringTransferThread::CDirectorMonitoringTransferThread(
    const boost::shared_ptr<CDirectoryMonitoringTransferInfo>& first)
    : CScheduleTransferThread(first), m_current(first), m_ended(false), m_uploads(0)
{
    m_queue.Push(first);
}

CDirectorMonitoringTransferThread::~CDirectorMonitoringTransferThread() = default;

boost::shared_ptr<CDirectoryMonitoringTransferInfo> CDirectorMonitoringTransferThread::CurrentRequest()
{
    std::lock_guard<std::mutex> lock(m_currentMutex);
    return m_current;
}

int CDirectorMonitoringTransferThread::GetUploadCount()
{
    std::lock_guard<std::mutex> lock(m_currentMutex);
    return m_uploads;
}

void CDirectorMonitoringTransferThread::PushDirectoryMonitoringTransferInfo(
    const boost::shared_ptr<CDirectoryMonitoringTransferInfo>& request)
{
    {
        std::lock_guard<std::mutex> lock(m_currentMutex);
        if (!m_ended) {
            m_queue.PushMerging(request, MAX_BATCH);
            return;
        }
    }
    // this job has ended: the request starts a new one
    GetScheduleJobQueue()->PushStartDirectoryMonitoringTransfer(request);
}

void CDirectorMonitoringTransferThread::PushDirectoryMonitoringTransferInfo(
    const boost::shared_ptr<CTransferBaseInfo>& record)
{
    boost::shared_ptr<CDirectoryMonitoringTransferInfo> request =
        boost::dynamic_pointer_cast<CDirectoryMonitoringTransferInfo>(record);
    if (request)
        PushDirectoryMonitoringTransferInfo(request);
}

void CDirectorMonitoringTransferThread::Terminate(bool pause)
{
    boost::shared_ptr<CDirectoryMonitoringTransferInfo> current = CurrentRequest();
    boost::shared_ptr<CDirectoryMonitoringTransferInfo> stop(
        new CDirectoryMonitoringTransferInfo(current->GetScheduleId(), current->GetTransferId()));
    CChangedFileInfo marker;
    marker.SetChangedFileType(CHANGED_FILE_STOP);
    stop->SetChangedFileInfo(marker);
    m_queue.Push(stop);
    CJobBase::Terminate(pause);
}

void CDirectorMonitoringTransferThread::PushTermainteEvent() {}

void CDirectorMonitoringTransferThread::Entry()
{
    SetRunning(true);
    MakePropertyData();
    WriteDebug(L"CDirectorMonitoringTransferThread::Entry start\r\n");
    typedef std::pair<boost::shared_ptr<CDirectoryMonitoringTransferInfo>, CChangedFileInfo> Change;
    for (;;) {
        std::vector<CChangedFileInfo> merged;
        boost::shared_ptr<CDirectoryMonitoringTransferInfo> request = m_queue.Pop(&merged);
        if (!request)
            continue;
        const eChangedFileType kind = request->GetChangedFileInfo().GetChangedFileType();
        if (kind == CHANGED_FILE_STOP)
            break;
        if (kind == CHANGED_FILE_REMOVE)
            continue;
        // the changes that queued up meanwhile go with this one, each path once
        std::vector<Change> batch;
        std::set<std::wstring> paths;
        auto add = [&](const boost::shared_ptr<CDirectoryMonitoringTransferInfo>& record, CChangedFileInfo change) {
            if (change.GetChangedFileType() != CHANGED_FILE_REMOVE && paths.insert(change.GetFilePath()).second)
                batch.emplace_back(record, std::move(change));
        };
        add(request, request->GetChangedFileInfo());
        for (CChangedFileInfo& change : merged)
            add(request, std::move(change));
        bool stopAfter = false;
        while (batch.size() < MAX_BATCH) {
            std::vector<CChangedFileInfo> nextMerged;
            boost::shared_ptr<CDirectoryMonitoringTransferInfo> next = m_queue.TryPop(&nextMerged);
            if (!next)
                break;
            const eChangedFileType nextKind = next->GetChangedFileInfo().GetChangedFileType();
            if (nextKind == CHANGED_FILE_STOP) {
                stopAfter = true;
                break;
            }
            if (nextKind == CHANGED_FILE_REMOVE)
                continue;
            if (batch.size() + 1 + nextMerged.size() > MAX_BATCH) {
                m_queue.PushFront(next, std::move(nextMerged));  // the next upload starts with it
                break;
            }
            add(next, next->GetChangedFileInfo());
            for (CChangedFileInfo& change : nextMerged)
                add(next, std::move(change));
        }
        merged.clear();
        {
            std::lock_guard<std::mutex> lock(m_currentMutex);
            m_current = request;
        }
        m_transferInfo = request;
        m_scheduleInfo = request;
        // every upload gets its own file list and queue of added paths
        m_fileList.reset();
        m_additionQueue.reset();
        MakePropertyData();
        bool any = false;
        for (const Change& change : batch)
            any = AddChange(*change.first, change.second) || any;
        batch.clear();
        if (!any) {
            WriteDebug(L"CDirectorMonitoringTransferThread MakeFileList Failed\r\n");
            if (stopAfter)
                break;
            continue;
        }
        WriteDebug(L"CDirectorMonitoringTransferThread CUploadManagerThread Start\r\n");
        ExecuteTransferThread();
        WriteDebug(L"CDirectorMonitoringTransferThread CUploadManagerThread End\r\n");
        {
            std::lock_guard<std::mutex> lock(m_currentMutex);
            ++m_uploads;
        }
        // An upload's file records and its engine threads' buffers are freed in the
        // arenas of many threads; give the pages back before the next one.
        ReturnFreedMemory();
        if (stopAfter)
            break;
    }
    SetRunning(false);
    std::vector<boost::shared_ptr<CDirectoryMonitoringTransferInfo>> later;
    {
        std::lock_guard<std::mutex> lock(m_currentMutex);
        PushEraseTransferThreadEvent();
        m_ended = true;
        // nothing joins an entry once the stop marker is queued, so these are whole records
        while (boost::shared_ptr<CDirectoryMonitoringTransferInfo> left = m_queue.TryPop()) {
            const eChangedFileType kind = left->GetChangedFileInfo().GetChangedFileType();
            if (kind != CHANGED_FILE_STOP && kind != CHANGED_FILE_REMOVE && !left->GetTransferId().empty())
                later.push_back(left);
        }
    }
    for (const auto& request : later)
        GetScheduleJobQueue()->PushStartDirectoryMonitoringTransfer(request);
}

void CDirectorMonitoringTransferThread::MakePropertyData()
{
    // a fresh settings record for each change (pushed post and MFT data do not pile up)
    m_settings.reset();
    MakeScheduleSettings();
    MakeRequestExtras();
}

bool CDirectorMonitoringTransferThread::MakeFileList()
{
    boost::shared_ptr<CDirectoryMonitoringTransferInfo> request = CurrentRequest();
    return AddChange(*request, request->GetChangedFileInfo());
}

bool CDirectorMonitoringTransferThread::AddChange(const CDirectoryMonitoringTransferInfo& request,
                                                  const CChangedFileInfo& change)
{
    const std::wstring transferServer = request.GetTransferServer();
    const std::wstring viaUrl = request.GetViaUrl();
    if (transferServer.empty())
        return false;
    EnsureFileList();
    const std::wstring changedPath = change.GetFilePath();
    const std::wstring monitoringPath = request.GetMonitoringPath();
    const eTransferMode mode = request.GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    boost::system::error_code ec;
    const std::string localPath = WideToUtf8(changedPath);
    const bool folder = boost::filesystem::is_directory(localPath, ec);
    if (ec && ec != boost::system::errc::no_such_file_or_directory)
        return false;
    const bool empty = folder && boost::filesystem::is_empty(localPath, ec);
    if (ec)
        return false;
    if (folder && !empty) {
        boost::shared_ptr<CAdditionFileInfo> item(new CAdditionFileInfo(transferServer, changedPath, mode));
        QueueAdditionItem(item);
    } else {
        m_fileList->InsertUploadFileInfo(mode, transferServer, viaUrl, changedPath, std::wstring(), false, false,
                                         m_settings->GetCryptKey(), m_settings->GetCryptIV(), monitoringPath,
                                         std::wstring(), std::string(), std::string());
    }
    m_fileList->IsFinishAdditionFile(true);
    return true;
}
