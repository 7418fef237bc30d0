// Schedules keyed by schedule id, each operation under the list's mutex.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>

class CScheduleBaseInfo;

class CScheduleInfoList {
public:
    CScheduleInfoList();
    ~CScheduleInfoList();

    CScheduleInfoList(const CScheduleInfoList&) = delete;
    CScheduleInfoList& operator=(const CScheduleInfoList&) = delete;

    // Stores the record under its current id, replacing an entry with that id.
    void PushBack(const std::shared_ptr<CScheduleBaseInfo>& info);
    std::shared_ptr<CScheduleBaseInfo> GetScheduleInfo(const std::wstring& scheduleId);
    // Sets a listed schedule's last transfer time under the list's mutex, which its readers
    // hold; false when no schedule has that id.
    bool SetLastTransferTime(const std::wstring& scheduleId, const boost::posix_time::ptime& time);
    void Remove(const std::wstring& scheduleId);
    void Clear();
    int Count();

    // Earliest next-run time (unset times sort last; among equal times the
    // greatest id wins); not_a_date_time / empty for an empty list.
    boost::posix_time::ptime GetFirstScheduleTime();
    std::shared_ptr<CScheduleBaseInfo> GetFirstScheduleInfo();

protected:
    std::mutex m_mutex;
    std::map<std::wstring, std::shared_ptr<CScheduleBaseInfo>> m_scheduleInfoMap;

private:
    std::shared_ptr<CScheduleBaseInfo> FindFirstLocked() const;
};
