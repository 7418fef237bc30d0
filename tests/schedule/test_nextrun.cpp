#include "shared/schedule/CDailyBackupScheduleInfo.h"
#include "shared/schedule/CScheduleDailyInfo.h"
#include "shared/schedule/CScheduleHourInfo.h"
#include "shared/schedule/CScheduleInfoList.h"
#include "shared/schedule/CScheduleMinuteInfo.h"
#include "shared/schedule/CScheduleMonthlyInfo.h"
#include "shared/schedule/CScheduleRealTimeInfo.h"
#include "shared/schedule/CScheduleWeekDayInfo.h"
#include "tests/schedule/ScheduleTestClock.h"

#include <functional>
#include <memory>

using boost::posix_time::not_a_date_time;
using boost::posix_time::ptime;

namespace {

using Factory = std::function<std::shared_ptr<CScheduleBaseInfo>()>;

Factory Minute(int every, int start = -1)
{
    return [=] {
        auto s = std::make_shared<CScheduleMinuteInfo>();
        s->SetMinute(every);
        s->SetStartHour(start);
        return s;
    };
}
Factory Hour(int every, int start = -1)
{
    return [=] {
        auto s = std::make_shared<CScheduleHourInfo>();
        s->SetHour(every);
        s->SetStartHour(start);
        return s;
    };
}
Factory Daily(unsigned days, unsigned hour)
{
    return [=] {
        auto s = std::make_shared<CScheduleDailyInfo>();
        s->SetDay(days);
        s->SetHour(hour);
        return s;
    };
}
Factory Weekday(eWeekDay day, unsigned hour)
{
    return [=] {
        auto s = std::make_shared<CScheduleWeekDayInfo>();
        s->SetWeekDay(day);
        s->SetHour(hour);
        return s;
    };
}
Factory Monthly(unsigned day, int hour)
{
    return [=] {
        auto s = std::make_shared<CScheduleMonthlyInfo>();
        s->SetDay(day);
        s->SetHour(hour);
        return s;
    };
}
Factory Backup(int hour, int minute)
{
    return [=] {
        auto s = std::make_shared<CDailyBackupScheduleInfo>();
        s->SetHour(hour);
        s->SetMinute(minute);
        return s;
    };
}

struct Case {
    const char* name;
    Factory make;
    const char* lastRun;  // "" = never run
    const char* now;
    const char* expected;  // "" = never due
};

}  // namespace

class NextRunTest : public ScheduleClockTest {};

TEST_F(NextRunTest, EveryRuleKind)
{
    const Case cases[] = {
        // interval rules
        {"minute: 10 of 30 elapsed", Minute(30), "2024-03-05 10:00:00", "2024-03-05 10:10:30", "2024-03-05 10:30:30"},
        {"minute: two intervals ago", Minute(30), "2024-03-05 09:00:00", "2024-03-05 10:00:00", "2024-03-05 10:00:00"},
        {"minute: start hour ignored with a last run", Minute(30, 23), "2024-03-05 10:00:00", "2024-03-05 10:15:00",
         "2024-03-05 10:30:00"},
        {"minute: no interval is never due", Minute(0), "", "2024-03-05 10:00:00", ""},
        {"minute: negative interval is never due", Minute(-5), "2024-03-05 09:00:00", "2024-03-05 10:00:00", ""},
        {"minute: last run ahead after summer time ends", Minute(30), "2024-10-27 02:50:00", "2024-10-27 02:10:00",
         "2024-10-27 02:40:00"},
        {"hour: two hours ago", Hour(2), "2024-03-05 08:00:00", "2024-03-05 10:00:00", "2024-03-05 10:00:00"},
        {"hour: one of two hours elapsed", Hour(2), "2024-03-05 09:00:00", "2024-03-05 10:00:10",
         "2024-03-05 11:00:10"},
        {"hour: before start hour", Hour(2, 9), "", "2024-03-05 08:15:00", "2024-03-05 09:00:00"},
        {"hour: within start hour", Hour(2, 9), "", "2024-03-05 09:40:00", "2024-03-05 09:00:00"},
        {"hour: after start hour", Hour(2, 9), "", "2024-03-05 10:05:00", "2024-03-06 09:00:00"},
        {"hour: after start hour at month end", Hour(2, 9), "", "2024-02-29 10:05:00", "2024-03-01 09:00:00"},
        {"hour: no start hour", Hour(2), "", "2024-03-05 10:05:07", "2024-03-05 10:05:07"},
        {"hour: no interval is never due", Hour(0, 9), "", "2024-03-05 08:00:00", ""},
        // daily rule
        {"daily: from the last run's date", Daily(2, 9), "2024-03-05 10:15:00", "2024-04-20 12:00:00",
         "2024-03-07 09:00:00"},
        {"daily: over a month end", Daily(1, 9), "2023-01-31 09:00:02", "2023-01-31 09:00:03", "2023-02-01 09:00:00"},
        {"daily: onto a leap day", Daily(1, 9), "2024-02-28 09:00:00", "2024-02-28 09:00:01", "2024-02-29 09:00:00"},
        {"daily: over the year end", Daily(3, 9), "2023-12-30 09:00:00", "2023-12-30 09:00:01", "2024-01-02 09:00:00"},
        {"daily: within the hour", Daily(1, 9), "", "2024-03-05 09:59:00", "2024-03-05 09:00:00"},
        {"daily: after the hour", Daily(1, 9), "", "2024-03-05 10:00:00", "2024-03-06 09:00:00"},
        {"daily: hour 24 is midnight", Daily(1, 24), "", "2024-03-05 10:00:00", "2024-03-06 00:00:00"},
        {"daily: zero days is never due", Daily(0, 9), "2024-03-05 09:00:00", "2024-03-05 09:00:01", ""},
        {"daily: across the spring change", Daily(1, 2), "2024-03-30 02:00:00", "2024-03-30 02:00:01",
         "2024-03-31 02:00:00"},
        // weekday rule (2018-04-30 is a Monday)
        {"weekday: later this week", Weekday(WEEKDAY_WEDNESDAY, 9), "", "2018-04-30 12:00:00", "2018-05-02 09:00:00"},
        {"weekday: later this week, with a last run", Weekday(WEEKDAY_WEDNESDAY, 9), "2018-04-25 09:00:00",
         "2018-04-30 12:00:00", "2018-05-02 09:00:00"},
        {"weekday: next week", Weekday(WEEKDAY_WEDNESDAY, 9), "", "2018-05-04 08:00:00", "2018-05-09 09:00:00"},
        {"weekday: on the day before the hour", Weekday(WEEKDAY_WEDNESDAY, 9), "", "2018-05-02 08:30:00",
         "2018-05-02 09:00:00"},
        {"weekday: on the day after a run", Weekday(WEEKDAY_WEDNESDAY, 9), "2018-05-02 09:00:01", "2018-05-02 09:00:02",
         "2018-05-09 09:00:00"},
        {"weekday: reloaded on the day before the hour", Weekday(WEEKDAY_WEDNESDAY, 9), "2018-04-25 09:00:00",
         "2018-05-02 08:30:00", "2018-05-02 09:00:00"},
        {"weekday: reloaded on the day after the hour", Weekday(WEEKDAY_WEDNESDAY, 9), "2018-04-25 09:00:00",
         "2018-05-02 10:00:00", "2018-05-09 09:00:00"},
        {"weekday: over the year end", Weekday(WEEKDAY_WEDNESDAY, 9), "", "2018-12-31 12:00:00", "2019-01-02 09:00:00"},
        {"weekday: Sunday from Saturday", Weekday(WEEKDAY_SUNDAY, 0), "", "2024-02-24 12:00:00", "2024-02-25 00:00:00"},
        // monthly rule
        {"monthly: later this month", Monthly(15, 9), "", "2024-03-10 12:00:00", "2024-03-15 09:00:00"},
        {"monthly: on the day within the hour", Monthly(15, 9), "", "2024-03-15 09:30:00", "2024-03-15 09:00:00"},
        {"monthly: on the day after the hour", Monthly(15, 9), "", "2024-03-15 10:00:00", "2024-04-15 09:00:00"},
        {"monthly: past the day", Monthly(15, 9), "", "2024-03-20 10:00:00", "2024-04-15 09:00:00"},
        {"monthly: December to January", Monthly(15, 9), "", "2024-12-20 10:00:00", "2025-01-15 09:00:00"},
        {"monthly: last run Feb, before the day", Monthly(15, 9), "2024-02-15 09:00:00", "2024-03-10 10:00:00",
         "2024-03-15 09:00:00"},
        {"monthly: last run Feb, past the day", Monthly(15, 9), "2024-02-15 09:00:00", "2024-03-20 10:00:00",
         "2024-04-15 09:00:00"},
        {"monthly: right after a run", Monthly(15, 9), "2024-03-15 09:00:00", "2024-03-15 09:00:01",
         "2024-04-15 09:00:00"},
        {"monthly: last run in December", Monthly(15, 9), "2024-12-15 09:00:00", "2024-12-15 09:00:01",
         "2025-01-15 09:00:00"},
        {"monthly: day 31 in February", Monthly(31, 9), "", "2023-02-10 12:00:00", "2023-02-28 09:00:00"},
        {"monthly: day 31 in a leap February", Monthly(31, 9), "", "2024-02-10 12:00:00", "2024-02-29 09:00:00"},
        {"monthly: day 31 on February's last day after the hour", Monthly(31, 9), "", "2023-02-28 10:00:00",
         "2023-03-31 09:00:00"},
        {"monthly: day 31 after a run on January 31", Monthly(31, 9), "2024-01-31 09:00:00", "2024-01-31 09:00:01",
         "2024-02-29 09:00:00"},
        {"monthly: day 31 after a run on February 29", Monthly(31, 9), "2024-02-29 09:00:00", "2024-02-29 09:00:01",
         "2024-03-31 09:00:00"},
        {"monthly: day 31 after a run on April 30", Monthly(31, 9), "2024-04-30 09:00:00", "2024-04-30 09:00:01",
         "2024-05-31 09:00:00"},
        {"monthly: day 30 in February", Monthly(30, 9), "2024-01-30 09:00:00", "2024-01-30 09:00:01",
         "2024-02-29 09:00:00"},
        {"monthly: day beyond 31", Monthly(40, 9), "", "2024-04-01 12:00:00", "2024-04-30 09:00:00"},
        {"monthly: day 0", Monthly(0, 9), "", "2024-04-01 08:00:00", "2024-04-01 09:00:00"},
        // daily backup
        {"backup: before the time", Backup(2, 30), "", "2024-03-05 01:00:00", "2024-03-05 02:30:00"},
        {"backup: at the minute", Backup(2, 30), "", "2024-03-05 02:30:59", "2024-03-05 02:30:00"},
        {"backup: a minute late", Backup(2, 30), "", "2024-03-05 02:31:00", "2024-03-06 02:30:00"},
        {"backup: later hour", Backup(2, 30), "", "2024-03-05 03:00:00", "2024-03-06 02:30:00"},
        {"backup: ran earlier today", Backup(2, 30), "2024-03-05 02:30:00", "2024-03-05 02:31:00",
         "2024-03-06 02:30:00"},
        {"backup: ran yesterday", Backup(2, 30), "2024-03-04 02:30:00", "2024-03-05 10:00:00", "2024-03-05 02:30:00"},
        {"backup: year end", Backup(2, 30), "2024-12-31 02:30:00", "2024-12-31 03:00:00", "2025-01-01 02:30:00"},
        {"backup: onto a leap day", Backup(2, 30), "", "2024-02-28 03:00:00", "2024-02-29 02:30:00"},
        {"backup: at an hour summer time skips", Backup(2, 30), "", "2024-03-31 01:00:00", "2024-03-31 02:30:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto schedule = c.make();
        if (*c.lastRun)
            schedule->SetLastTransferTime(T(c.lastRun));
        SetNow(T(c.now));
        schedule->CalculateNextTransferTime();
        const ptime expected = *c.expected ? T(c.expected) : ptime(not_a_date_time);
        EXPECT_EQ(schedule->GetNextTransferTime(), expected);
        EXPECT_EQ(schedule->GetLastTransferTime(), *c.lastRun ? T(c.lastRun) : ptime(not_a_date_time));
    }
}

TEST_F(NextRunTest, RealTimeHasNoTimedRun)
{
    CScheduleRealTimeInfo schedule;
    SetNow(T("2024-03-05 10:00:00"));
    schedule.CalculateNextTransferTime();
    EXPECT_TRUE(schedule.GetNextTransferTime().is_not_a_date_time());
}

TEST_F(NextRunTest, SetLastTransferTimeReadsTheClock)
{
    CScheduleMinuteInfo schedule;
    SetNow(T("2024-03-05 10:00:00.123456"));
    schedule.SetLastTransferTime();
    EXPECT_EQ(schedule.GetLastTransferTime(), T("2024-03-05 10:00:00.123456"));
}

TEST_F(NextRunTest, ListNamesTheEarliestSchedule)
{
    CScheduleInfoList list;
    EXPECT_TRUE(list.GetFirstScheduleTime().is_not_a_date_time());
    EXPECT_EQ(list.GetFirstScheduleInfo(), nullptr);

    SetNow(T("2024-03-05 10:00:00"));
    auto make = [&](const wchar_t* id, const char* lastRun) {
        auto s = std::make_shared<CScheduleMinuteInfo>();
        s->SetScheduleId(id);
        s->SetMinute(60);
        if (*lastRun) {
            s->SetLastTransferTime(T(lastRun));
            s->CalculateNextTransferTime();
        }
        list.PushBack(s);
        return s;
    };
    // Never computed: all unset, the greatest id wins.
    make(L"a", "");
    auto b = make(L"b", "");
    EXPECT_TRUE(list.GetFirstScheduleTime().is_not_a_date_time());
    EXPECT_EQ(list.GetFirstScheduleInfo(), b);

    auto c = make(L"c", "2024-03-05 09:30:00");  // next 10:30
    make(L"d", "2024-03-05 09:45:00");           // next 10:45
    EXPECT_EQ(list.GetFirstScheduleTime(), T("2024-03-05 10:30:00"));
    EXPECT_EQ(list.GetFirstScheduleInfo(), c);

    auto e = make(L"e", "2024-03-05 09:30:00");  // ties with c: greater id wins
    EXPECT_EQ(list.GetFirstScheduleInfo(), e);
    list.Remove(L"e");
    EXPECT_EQ(list.GetFirstScheduleInfo(), c);
}
