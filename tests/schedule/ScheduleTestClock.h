// Settable clock and time zone for schedule tests.
#pragma once

#include "shared/schedule/ScheduleClock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

inline boost::posix_time::ptime T(const std::string& text) { return boost::posix_time::time_from_string(text); }

// Runs every test in a zone with summer time and with the clock set by SetNow.
class ScheduleClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        m_hadTz = old != nullptr;
        if (m_hadTz)
            m_oldTz = old;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override
    {
        SetScheduleClock(nullptr);
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void SetNow(const boost::posix_time::ptime& now)
    {
        SetScheduleClock([now] { return now; });
    }

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};
