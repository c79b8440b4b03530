/*
 * Converts between calendar parts and OLE dates by way of a day number counted from 1970-01-01.
 * OleDateFromParts and OleDateToParts shift that number by the OLE epoch and handle the time of
 * day as a fraction; the text functions and COleDateTime build on them. OleDateFromParts does not
 * check its input, so parts from outside should pass IsValidDateParts first, as SetDateTime makes
 * sure they do.
 */
#include "DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace {

// Days from 1970-01-01 to y-m-d (Howard Hinnant's civil-from-days algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 first makes negative years round down
    // rather than toward zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far, so that dividing by 365 does not run into the next
    // year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day number 0 gives doy 306 and mp 10, hence month 1, day 1,
    // and the year goes up from 1969 to 1970.
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// Comes to -25569.
const int64_t kOleEpochDays = daysFromCivil(1899, 12, 30);

}  // namespace

bool IsValidDateParts(const DateParts& p)
{
    // The month has to be in range before it indexes mdays below.
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.hour < 0 || p.hour > 23 || p.minute < 0 ||
        p.minute > 59 || p.second < 0 || p.second > 59 || p.year < 100 || p.year > 9999)
        return false;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int dim = mdays[p.month - 1];
    bool leap = (p.year % 4 == 0 && p.year % 100 != 0) || p.year % 400 == 0;
    if (p.month == 2 && leap) dim = 29;
    return p.day <= dim;
}

double OleDateFromParts(const DateParts& p)
{
    const int64_t days = daysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) - kOleEpochDays;
    const double frac = (p.hour * 3600.0 + p.minute * 60.0 + p.second) / 86400.0;
    // Before the epoch the time is subtracted: 1899-12-28 18:00 is -2 - 0.75 = -2.75.
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

DateParts OleDateToParts(double ole)
{
    DateParts p;
    // NaN and infinities give the default parts, midnight on 1899-12-30.
    if (!std::isfinite(ole)) return p;
    double whole = std::trunc(ole);
    double frac = std::fabs(ole - whole);
    // Round to the nearest second so 0.9999999 of a day does not read 23:59:59.
    int64_t secs = static_cast<int64_t>(std::llround(frac * 86400.0));
    if (secs >= 86400) {
        secs -= 86400;
        whole += ole < 0 ? -1 : 1;
    }
    civilFromDays(static_cast<int64_t>(whole) + kOleEpochDays, p.year, p.month, p.day);
    p.hour = static_cast<int>(secs / 3600);
    p.minute = static_cast<int>((secs / 60) % 60);
    p.second = static_cast<int>(secs % 60);
    return p;
}

CString OleDateToText(double ole)
{
    DateParts p = OleDateToParts(ole);
    bool hasTime = p.hour || p.minute || p.second;
    bool hasDate = std::trunc(ole) != 0.0;
    CString s;
    // Midnight on the epoch itself still prints its date, so 0.0 gives "30/12/1899" rather than
    // empty text, while 0.25 gives "06:00:00".
    if (hasDate || !hasTime) s.Format("%02d/%02d/%04d", p.day, p.month, p.year);
    if (hasTime) {
        if (!s.IsEmpty()) s += ' ';
        s.AppendFormat("%02d:%02d:%02d", p.hour, p.minute, p.second);
    }
    return s;
}

double OleDateNow()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return OleDateFromParts({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

bool COleDateTime::SetDateTime(int y, int mo, int d, int h, int mi, int s)
{
    DateParts p{y, mo, d, h, mi, s};
    m_valid = IsValidDateParts(p);
    // Rejected parts leave 0.0, which reads as the epoch; only IsValid tells the two apart.
    m_dt = m_valid ? OleDateFromParts(p) : 0.0;
    return m_valid;
}

CString COleDateTime::Format(const char* fmt) const
{
    DateParts p = OleDateToParts(m_dt);
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    char buf[256];
    // strftime returns 0 when the result does not fit in buf, so the caller then gets empty text.
    size_t n = std::strftime(buf, sizeof buf, fmt ? fmt : "", &tm);
    return CString(buf, static_cast<int>(n));
}
