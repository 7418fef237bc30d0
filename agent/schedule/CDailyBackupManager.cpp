#include "agent/schedule/CDailyBackupManager.h"

#include <mutex>

#include "agent/schedule/ScheduleJobQueue.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/schedule/CDailyBackupScheduleInfo.h"
#include "shared/schedule/ScheduleClock.h"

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

CDailyBackupManager::CDailyBackupManager() = default;

CDailyBackupManager::~CDailyBackupManager() { join(); }

void CDailyBackupManager::Entry()
{
    using boost::posix_time::ptime;
    for (;;) {
        const WaitResult wait = WaitForFirst(m_scheduleList, true);
        if (wait == WAIT_STOPPED)
            break;
        if (wait == WAIT_AGAIN)
            continue;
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

int CDailyBackupManager::GetScheduleCount() { return m_scheduleList.Count(); }
