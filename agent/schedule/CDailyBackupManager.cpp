#include "agent/schedule/CDailyBackupManager.h"

#include <chrono>
#include <mutex>

#include "agent/schedule/ScheduleJobQueue.h"
#include "common/core/CorvUtility.h"
#include "common/engine/EngineThread.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/schedule/CDailyBackupScheduleInfo.h"
#include "shared/schedule/ScheduleClock.h"

namespace {

const std::chrono::hours MAX_WAIT(24);

}  // namespace

std::shared_ptr<CDailyBackupManager> CDailyBackupManager::m_dailyBackupManager;

namespace {

// Guards m_dailyBackupManager: Instance() may be called from several threads at once.
std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::shared_ptr<CDailyBackupManager> CDailyBackupManager::Instance()
{
    std::lock_guard<std::mutex> lock(InstanceMutex());
    if (!m_dailyBackupManager)
        m_dailyBackupManager = std::make_shared<CDailyBackupManager>();
    return m_dailyBackupManager;
}

void CDailyBackupManager::FreeInstance()
{
    std::shared_ptr<CDailyBackupManager> instance;
    {
        std::lock_guard<std::mutex> lock(InstanceMutex());
        instance = m_dailyBackupManager;
    }
    if (!instance)
        return;
    instance->Terminate();
    instance->join();
    std::lock_guard<std::mutex> lock(InstanceMutex());
    if (m_dailyBackupManager == instance)
        m_dailyBackupManager.reset();
}

CDailyBackupManager::CDailyBackupManager() : m_terminate(false), m_wakeCount(0) {}

CDailyBackupManager::~CDailyBackupManager()
{
    join();
}

bool CDailyBackupManager::Run()
{
    std::lock_guard<std::mutex> guard(m_threadMutex);
    if (m_thread.joinable())
        return true;
    try {
        m_thread = engine_thread::Start([this]() { Entry(); });
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool CDailyBackupManager::IsRunning()
{
    std::lock_guard<std::mutex> guard(m_threadMutex);
    return m_thread.joinable();
}

void CDailyBackupManager::Terminate()
{
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_terminate = true;
    ++m_wakeCount;
    m_wakeCondition.notify_all();
}

void CDailyBackupManager::Notify()
{
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    ++m_wakeCount;
    m_wakeCondition.notify_all();
}

void CDailyBackupManager::join()
{
    boost::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        if (!m_thread.joinable() || m_thread.get_id() == boost::this_thread::get_id())
            return;
        thread = std::move(m_thread);
    }
    Terminate();
    thread.join();
}

void CDailyBackupManager::Entry()
{
    using boost::posix_time::ptime;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            if (m_terminate)
                break;
            const uint64_t seen = m_wakeCount;
            auto woken = [this, seen]() { return m_terminate || m_wakeCount != seen; };
            if (m_scheduleList.Count() == 0) {
                m_wakeCondition.wait(lock, woken);
                continue;
            }
            const ptime first = m_scheduleList.GetFirstScheduleTime();
            if (first.is_special()) {
                m_wakeCondition.wait(lock, woken);
                continue;
            }
            const ptime now = GetScheduleNow();
            if (first > now) {
                std::chrono::microseconds wait((first - now).total_microseconds());
                if (wait > MAX_WAIT)
                    wait = MAX_WAIT;
                m_wakeCondition.wait_for(lock, wait, woken);
            }
            if (m_terminate)
                break;
        }
        boost::shared_ptr<CDailyBackupTransferInfo> request;
        {
            std::lock_guard<std::mutex> list(m_listMutex);
            std::shared_ptr<CScheduleBaseInfo> info = m_scheduleList.GetFirstScheduleInfo();
            if (!info)
                continue;
            const ptime next = info->GetNextTransferTime();
            const ptime now = GetScheduleNow();
            if (next.is_special() || next > now)
                continue;
            info->SetLastTransferTime(now);
            info->CalculateNextTransferTime();
            std::string transferId;
            try {
                transferId = CreateUUIDString();
            } catch (const std::exception&) {
                continue;
            }
            request.reset(new CDailyBackupTransferInfo(info->GetScheduleId(), transferId));
            request->LoadFromScheduleInfo(info);
        }
        GetScheduleJobQueue()->PushStartDailyBackup(request);
    }
    std::lock_guard<std::mutex> list(m_listMutex);
    m_scheduleList.Clear();
}

bool CDailyBackupManager::InsertSchedule(WValue& value)
{
    {
        std::lock_guard<std::mutex> list(m_listMutex);
        std::shared_ptr<CDailyBackupScheduleInfo> info = std::make_shared<CDailyBackupScheduleInfo>();
        if (!value.IsObject() || !info->LoadFromJson(value))
            return false;
        info->CalculateNextTransferTime();
        m_scheduleList.PushBack(info);
    }
    Notify();
    return true;
}

bool CDailyBackupManager::InsertSchedule(const std::wstring& userId, const std::wstring& scheduleJson)
{
    WDocument document;
    if (ParseWideJson(document, scheduleJson).HasParseError())
        return false;
    auto userOf = [](const WValue& value) {
        if (!value.IsObject())
            return std::wstring();
        auto it = value.FindMember(L"userId");
        return it == value.MemberEnd() ? std::wstring() : JsonValueToWideString(it->value, std::wstring());
    };
    bool result = false;
    if (document.IsArray()) {
        for (WValue& element : document.GetArray()) {
            const std::wstring user = userOf(element);
            if (user.empty() || user != userId)
                break;
            result = InsertSchedule(element);
        }
        return result;
    }
    if (document.IsObject() && userOf(document) == userId && !userId.empty())
        return InsertSchedule(document);
    return false;
}

void CDailyBackupManager::ClearSchedule()
{
    {
        std::lock_guard<std::mutex> list(m_listMutex);
        m_scheduleList.Clear();
    }
    Notify();
}

std::shared_ptr<CDailyBackupScheduleInfo> CDailyBackupManager::GetScheduleInfo(const std::wstring& scheduleId)
{
    std::lock_guard<std::mutex> list(m_listMutex);
    return std::dynamic_pointer_cast<CDailyBackupScheduleInfo>(m_scheduleList.GetScheduleInfo(scheduleId));
}

std::wstring CDailyBackupManager::GetScheduleInfoToString()
{
    std::lock_guard<std::mutex> list(m_listMutex);
    return m_scheduleList.GetScheduleInfoToString();
}

int CDailyBackupManager::GetScheduleCount()
{
    return m_scheduleList.Count();
}
