#include "shared/schedule/CDailyBackupScheduleInfo.h"

#include "shared/schedule/ScheduleClock.h"
#include "shared/schedule/ScheduleJsonKeys.h"
#include "shared/schedule/ScheduleJsonRead.h"
#include "shared/schedule/ScheduleTime.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <ctime>

using namespace boost::posix_time;
using corvjson::Member;
using corvjson::Text;

CDailyBackupScheduleInfo::CDailyBackupScheduleInfo() : CScheduleBaseInfo(SCHEDULE_TYPE_DAILYBACKUP) {}

void CDailyBackupScheduleInfo::CalculateNextTransferTime()
{
    try {
        const ptime now = GetScheduleNow();
        const boost::gregorian::date today = now.date();
        bool tomorrow = false;
        if (!m_lastTransferTime.is_special()) {
            tomorrow = m_lastTransferTime.date() == today;
        } else {
            const long hour = now.time_of_day().hours();
            const long minute = now.time_of_day().minutes();
            tomorrow = !(m_hour > hour || (m_hour == hour && m_minute >= minute));
        }
        const boost::gregorian::date day = tomorrow ? today + boost::gregorian::days(1) : today;
        SetNextTransferTime(scheduletime::AtTime(day, m_hour, m_minute));
    } catch (const std::exception&) {
        SetNextTransferTime(ptime(not_a_date_time));
    }
}

ptime CDailyBackupScheduleInfo::LocalTimeFromEpoch(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr)
        return ptime(not_a_date_time);
    try {
        return ptime_from_tm(local);
    } catch (const std::exception&) {
        return ptime(not_a_date_time);
    }
}

int64_t CDailyBackupScheduleInfo::EpochFromLocalTime(const ptime& local)
{
    if (local.is_special())
        return 0;
    struct tm parts = to_tm(local);
    parts.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&parts));
}

bool CDailyBackupScheduleInfo::LoadFromJson(WValue& object)
{
    CScheduleBaseInfo::LoadFromJson(object);
    m_scheduleId = Text(object, DAILYBACKUP_JSON_BACKUP_ID);
    m_userId = Text(object, DAILYBACKUP_JSON_USER_ID);
    m_transferServer = Text(object, DAILYBACKUP_JSON_UPLOAD_URL);
    SetFilePath(Member(object, DAILYBACKUP_JSON_BACKUP_PATH));
    m_hour = corvjson::Int(object, DAILYBACKUP_JSON_BACKUP_HOUR);
    m_minute = corvjson::Int(object, DAILYBACKUP_JSON_BACKUP_MIN);
    m_regularExpression = Text(object, DAILYBACKUP_JSON_BACKUP_TYPE);
    m_specificFile = m_regularExpression.empty() ? SPECIFIC_FILE_ALL : SPECIFIC_FILE_NAME;
    const int64_t lastBackup = corvjson::Int64(object, DAILYBACKUP_JSON_LAST_BACKUP_TIME);
    if (lastBackup != 0) {
        const ptime last = LocalTimeFromEpoch(lastBackup);
        if (!last.is_special())
            m_lastTransferTime = last;
    }
    m_callbackUrl = Text(object, DAILYBACKUP_JSON_CALLBACK_URL);
    const WValue& option = Member(object, DAILYBACKUP_JSON_UPLOAD_OPTION);
    if (option.IsObject())
        m_crypt = corvjson::Bool(option, DAILYBACKUP_JSON_USE_CRYPT);
    return true;
}

void CDailyBackupScheduleInfo::GetJsonValue(WValue& object, WAllocator& allocator)
{
    CScheduleBaseInfo::GetJsonValue(object, allocator);
    auto addString = [&](const wchar_t* key, const std::wstring& text) {
        object.AddMember(WValue(rapidjson::StringRef(key)),
                         WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator), allocator);
    };
    auto addValue = [&](const wchar_t* key, WValue value) {
        object.AddMember(WValue(rapidjson::StringRef(key)), value, allocator);
    };
    addString(DAILYBACKUP_JSON_BACKUP_ID, m_scheduleId);
    addString(DAILYBACKUP_JSON_USER_ID, m_userId);
    addString(DAILYBACKUP_JSON_UPLOAD_URL, m_transferServer);
    WValue paths;
    CopyJsonValue(paths, m_filePath, allocator);
    addValue(DAILYBACKUP_JSON_BACKUP_PATH, std::move(paths));
    addValue(DAILYBACKUP_JSON_BACKUP_HOUR, WValue(m_hour));
    addValue(DAILYBACKUP_JSON_BACKUP_MIN, WValue(m_minute));
    addString(DAILYBACKUP_JSON_BACKUP_TYPE, m_regularExpression);
    addValue(DAILYBACKUP_JSON_LAST_BACKUP_TIME, WValue(EpochFromLocalTime(m_lastTransferTime)));
    addString(DAILYBACKUP_JSON_CALLBACK_URL, m_callbackUrl);
    WValue option(rapidjson::kObjectType);
    option.AddMember(WValue(rapidjson::StringRef(DAILYBACKUP_JSON_USE_CRYPT)), WValue(m_crypt), allocator);
    addValue(DAILYBACKUP_JSON_UPLOAD_OPTION, std::move(option));
}
