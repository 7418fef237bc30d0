#include "agent/jobmanager/CRetryTransferManagerThread.h"

#include <chrono>
#include <exception>

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/CorvUtility.h"
#include "common/engine/EngineThread.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CTransferBaseInfo.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/schedule/ScheduleClock.h"
#include "shared/store/CTransferInfoDBManager.h"

std::mutex CRetryTransferManagerThread::s_instanceMutex;
std::shared_ptr<CRetryTransferManagerThread> CRetryTransferManagerThread::m_retryTransferManagerThread;

namespace {

std::wstring CurrentLoginId()
{
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    return tray ? tray->GetLoginId() : std::wstring();
}

// The start item of the record's kind on the job manager.
void HandOver(const boost::shared_ptr<CTransferBaseInfo>& record)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = CActivateTransferManagerThread::Instance();
    if (!jobs)
        return;
    switch (record->GetTransferInfoType()) {
    case TRANSFER_INFO_UPLOAD:
        if (auto upload = boost::dynamic_pointer_cast<CTransferInfo>(record))
            jobs->PushStartActivateTransfer(upload);
        break;
    case TRANSFER_INFO_SCHEDULE:
        if (auto schedule = boost::dynamic_pointer_cast<CScheduleTransferInfo>(record))
            jobs->PushStartScheduleTransfer(schedule);
        break;
    case TRANSFER_INFO_SEND:
        if (auto send = boost::dynamic_pointer_cast<CTransferInfo>(record))
            jobs->PushStartSendTransfer(send);
        break;
    case TRANSFER_INFO_DOWNLOAD:
        if (auto download = boost::dynamic_pointer_cast<CTransferDownloadInfo>(record))
            jobs->PushStartActivateDownloadTransfer(download);
        break;
    case TRANSFER_INFO_SCHEDULE_DOWNLOAD:
        if (auto schedule = boost::dynamic_pointer_cast<CScheduleDownloadTransferInfo>(record))
            jobs->PushStartScheduleDownloadTransfer(schedule);
        break;
    case TRANSFER_INFO_SEND_DOWNLOAD:
        if (auto receive = boost::dynamic_pointer_cast<CTransferInfo>(record))
            jobs->PushStartSendDownloadTransfer(receive);
        break;
    case TRANSFER_INFO_DAILY_BACKUP:
        if (auto backup = boost::dynamic_pointer_cast<CDailyBackupTransferInfo>(record))
            jobs->PushStartDailyBackup(backup);
        break;
    case TRANSFER_INFO_RESTORE:
        if (auto restore = boost::dynamic_pointer_cast<CRestoreTransferInfo>(record))
            jobs->PushStartRestore(restore);
        break;
    default:
        break;
    }
}

bool IsPlainTime(const boost::posix_time::ptime& time) { return !time.is_special(); }

}  // namespace

std::shared_ptr<CRetryTransferManagerThread> CRetryTransferManagerThread::Instance()
{
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    if (!m_retryTransferManagerThread) {
        try {
            std::shared_ptr<CRetryTransferManagerThread> created(new CRetryTransferManagerThread());
            created->m_thread = engine_thread::Start([raw = created.get()] { raw->Entry(); });
            m_retryTransferManagerThread = created;
        } catch (const std::exception&) {
            return {};
        }
    }
    return m_retryTransferManagerThread;
}

std::shared_ptr<CRetryTransferManagerThread> CRetryTransferManagerThread::Existing()
{
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    return m_retryTransferManagerThread;
}

void CRetryTransferManagerThread::FreeInstance()
{
    std::shared_ptr<CRetryTransferManagerThread> retry = Existing();
    if (!retry)
        return;
    retry->join();
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    if (m_retryTransferManagerThread == retry)
        m_retryTransferManagerThread.reset();
}

CRetryTransferManagerThread::CRetryTransferManagerThread() = default;

CRetryTransferManagerThread::~CRetryTransferManagerThread()
{
    if (m_thread.joinable()) {
        if (m_thread.get_id() == boost::this_thread::get_id()) {
            m_thread.detach();
        } else {
            Terminate();
            m_thread.join();
        }
    }
}

void CRetryTransferManagerThread::Wake()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_wakeCount;
    m_condition.notify_one();
}

void CRetryTransferManagerThread::Push(const boost::shared_ptr<CTransferBaseInfo>& record)
{
    m_list.Push(record);
    Wake();
}

void CRetryTransferManagerThread::LoadTransferInfoDB()
{
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    for (const std::string& transferId : store->GetTransferIdList()) {
        boost::shared_ptr<CTransferBaseInfo> record = store->GetTransferInfo(transferId);
        if (record && !record->IsStopRetry())
            Push(record);
    }
}

bool CRetryTransferManagerThread::RetryTransfer(std::string transferId)
{
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    boost::shared_ptr<CTransferBaseInfo> record = store->GetTransferInfo(transferId);
    if (!record)
        return false;
    std::wstring key;
    // A kind the list does not keep would never start.
    if (!CRetryTransferInfoList::GetKey(*record, key))
        return false;
    record->IsRetryTransfer(true);
    record->SetRetryTransferCount(-1);
    record->IsStopRetry(false);
    if (!store->InsertTransferInfo(record))
        return false;
    Push(record);
    return true;
}

void CRetryTransferManagerThread::Remove(std::wstring key)
{
    if (boost::shared_ptr<CTransferBaseInfo> record = m_list.GetTransferInfo(key)) {
        RemoveTransferInfoDB(record);
        m_list.Remove(key);
    }
    Wake();
}

void CRetryTransferManagerThread::RemoveTransferInfoDB(const boost::shared_ptr<CTransferBaseInfo>& record)
{
    if (!record)
        return;
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    const std::string transferId = record->GetTransferId();
    if (record->IsUpload()) {
        store->RemoveUploadFileInfo(transferId);
        store->RemoveUploadFileSlice(transferId);
    } else {
        store->RemoveDownloadFileInfo(transferId);
        store->RemoveDownloadFileSlice(transferId);
    }
    store->RemoveTransferInfo(transferId);
}

void CRetryTransferManagerThread::Notify() { Wake(); }

void CRetryTransferManagerThread::Terminate()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_terminate = true;
    ++m_wakeCount;
    m_condition.notify_one();
}

void CRetryTransferManagerThread::join()
{
    if (m_thread.get_id() == boost::this_thread::get_id())
        throw boost::thread_resource_error(static_cast<int>(std::errc::resource_deadlock_would_occur),
                                           "the retry scheduler cannot join its own thread");
    if (m_thread.joinable()) {
        Terminate();
        m_thread.join();
    }
}

void CRetryTransferManagerThread::Entry()
{
    using boost::posix_time::ptime;
    while (true) {
        ++m_passCount;
        m_log.Write(LOG_LEVEL_DEBUG, std::string("CRetryTransferManagerThread::Entry()\r\n"), LOG_LAYOUT_TIME);
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_terminate)
                break;
            seen = m_wakeCount;
        }
        try {
            auto woken = [&] { return m_wakeCount != seen || m_terminate; };
            if (m_list.Count(CurrentLoginId()) == 0) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_condition.wait(lock, woken);
                continue;
            }
            boost::shared_ptr<CTransferBaseInfo> record = m_list.GetFirstTransferInfo(CurrentLoginId());
            if (record) {
                const ptime next = record->GetNextTransferTime();
                const ptime now = GetScheduleNow();
                if (next > now) {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    if (IsPlainTime(next) && IsPlainTime(now)) {
                        const int64_t waitMs = (next - now).total_milliseconds() + 1;
                        m_condition.wait_for(lock, std::chrono::milliseconds(waitMs), woken);
                    } else {
                        m_condition.wait(lock, woken);
                    }
                }
            }
            if (m_terminate)
                break;
            if (!record)
                continue;
            const ptime now = GetScheduleNow();
            if (record->GetNextTransferTime() > now)
                continue;
            std::wstring key;
            // A Remove since the selection wins: the record is not handed over.
            if (!CRetryTransferInfoList::GetKey(*record, key) || !m_list.RemoveIfSame(key, record))
                continue;
            record->SetLastTransferTime(now);
            record->IncRetryTransferCount();
            HandOver(record);
            ++m_handOverCount;
        } catch (const std::exception& error) {
            CCorvLog errorLog;
            errorLog.Write(LOG_LEVEL_ERROR, std::string("CRetryTransferManagerThread: ") + error.what() + "\r\n",
                           LOG_LAYOUT_TIME);
            std::unique_lock<std::mutex> lock(m_mutex);
            m_condition.wait_for(lock, std::chrono::seconds(1), [&] { return m_terminate.load(); });
        }
    }
    m_list.Clear();
    m_log.Write(LOG_LEVEL_DEBUG, std::string("CRetryTransferManagerThread::Entry End\r\n"), LOG_LAYOUT_NONE);
}
