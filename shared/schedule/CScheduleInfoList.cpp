#include "shared/schedule/CScheduleInfoList.h"

#include "shared/schedule/CScheduleBaseInfo.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <limits>

namespace {

// Times ordered as their signed microsecond counts: an unset time sorts after every set one.
int64_t SortKey(const boost::posix_time::ptime& time)
{
    if (time.is_neg_infinity())
        return std::numeric_limits<int64_t>::min();
    if (time.is_pos_infinity())
        return std::numeric_limits<int64_t>::max();
    if (time.is_special())
        return std::numeric_limits<int64_t>::max() - 1;
    static const boost::posix_time::ptime origin(boost::gregorian::date(1400, 1, 1));
    return (time - origin).total_microseconds();
}

}  // namespace

CScheduleInfoList::CScheduleInfoList() = default;

CScheduleInfoList::~CScheduleInfoList() = default;

void CScheduleInfoList::PushBack(const std::shared_ptr<CScheduleBaseInfo>& info)
{
    if (!info)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scheduleInfoMap[info->GetScheduleId()] = info;
}

std::shared_ptr<CScheduleBaseInfo> CScheduleInfoList::GetScheduleInfo(const std::wstring& scheduleId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_scheduleInfoMap.find(scheduleId);
    return it == m_scheduleInfoMap.end() ? nullptr : it->second;
}

bool CScheduleInfoList::SetLastTransferTime(const std::wstring& scheduleId, const boost::posix_time::ptime& time)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_scheduleInfoMap.find(scheduleId);
    if (it == m_scheduleInfoMap.end())
        return false;
    it->second->SetLastTransferTime(time);
    return true;
}

void CScheduleInfoList::Remove(const std::wstring& scheduleId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scheduleInfoMap.erase(scheduleId);
}

void CScheduleInfoList::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scheduleInfoMap.clear();
}

int CScheduleInfoList::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_scheduleInfoMap.size());
}

std::shared_ptr<CScheduleBaseInfo> CScheduleInfoList::FindFirstLocked() const
{
    std::shared_ptr<CScheduleBaseInfo> candidate;
    int64_t candidateKey = 0;
    for (const auto& entry : m_scheduleInfoMap) {
        const int64_t key = SortKey(entry.second->GetNextTransferTime());
        if (!candidate || key <= candidateKey) {
            candidate = entry.second;
            candidateKey = key;
        }
    }
    return candidate;
}

boost::posix_time::ptime CScheduleInfoList::GetFirstScheduleTime()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto first = FindFirstLocked();
    return first ? first->GetNextTransferTime() : boost::posix_time::ptime(boost::posix_time::not_a_date_time);
}

std::shared_ptr<CScheduleBaseInfo> CScheduleInfoList::GetFirstScheduleInfo()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return FindFirstLocked();
}
