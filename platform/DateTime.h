// OLE automation dates: days since 1899-12-30, the fraction being the time of
// day. Databases and files written by the Windows system store dates this way.
#pragma once

#include <cstdint>

#include "CString.h"

struct DateParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;
};

// Whole-day arithmetic on the proleptic Gregorian calendar. For dates before
// 1899-12-30 the OLE form counts the day backwards and the time forwards
// (-1.25 is 1899-12-29 06:00); both directions follow that rule.
double OleDateFromParts(const DateParts& p);
DateParts OleDateToParts(double oleDate);
bool IsValidDateParts(const DateParts& p);

// "dd/mm/yyyy hh:mm:ss"; the date alone when the time is midnight, the time
// alone when the date is the OLE epoch (the way the system writes such values).
CString OleDateToText(double oleDate);

// Current local time as an OLE date.
double OleDateNow();

class COleDateTime {
public:
    COleDateTime() = default;
    explicit COleDateTime(double oleDate) : m_dt(oleDate) {}
    COleDateTime(int y, int mo, int d, int h, int mi, int s) { SetDateTime(y, mo, d, h, mi, s); }
    static COleDateTime GetCurrentTime() { return COleDateTime(OleDateNow()); }

    bool SetDateTime(int y, int mo, int d, int h, int mi, int s);
    bool SetDate(int y, int mo, int d) { return SetDateTime(y, mo, d, 0, 0, 0); }
    bool IsValid() const { return m_valid; }
    double Value() const { return m_dt; }
    int GetYear() const { return OleDateToParts(m_dt).year; }
    int GetMonth() const { return OleDateToParts(m_dt).month; }
    int GetDay() const { return OleDateToParts(m_dt).day; }
    int GetHour() const { return OleDateToParts(m_dt).hour; }
    int GetMinute() const { return OleDateToParts(m_dt).minute; }
    int GetSecond() const { return OleDateToParts(m_dt).second; }
    // strftime-style format of the stored moment.
    CString Format(const char* fmt) const;

private:
    double m_dt = 0.0;
    bool m_valid = true;
};
