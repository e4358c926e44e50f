/*
 * Converts between ISO 8601 text, calendar fields and seconds since the epoch. Parsing fills the
 * fields together with their zone offset, fieldsAsUTC turns the fields into seconds, and
 * GetRawGMTime then takes the offset off; comparisons and day counts go through that instant. The
 * Add methods leave the offset out and write back through setFromSeconds. Milliseconds play no
 * part in the arithmetic.
 */
#include "model/DateTime.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace ZTL {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int kMinOffsetHours = -12;
constexpr int kMaxOffsetHours = 14;

int64_t nowSeconds() {
    return static_cast<int64_t>(::time(nullptr));
}

}  // namespace

DateTime::DateTime() {
    setFromSeconds(nowSeconds());
}

DateTime::DateTime(bool setToNow) {
    if (setToNow) {
        setFromSeconds(nowSeconds());
    }
}

DateTime::DateTime(const char* iso8601) {
    if (iso8601) {
        ParseISO8601String(iso8601, *this);
    }
}

DateTime::DateTime(const std::string& iso8601) {
    ParseISO8601String(iso8601, *this);
}

DateTime::DateTime(int64_t secondsSinceEpoch) {
    setFromSeconds(secondsSinceEpoch);
}

// Tells a filled value from a cleared one by looking for a nonzero field; it does not check that
// the date exists in the calendar.
bool DateTime::isValid() const {
    return year || month || day || hour || minute || second || millisecond || tzOffsetHours ||
           tzOffsetMinutes;
}

void DateTime::setFromSeconds(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tmv {};
    // The year must fit its 16-bit field, at most 32767; otherwise the fields keep what they held
    // before.
    if (!::gmtime_r(&t, &tmv) || tmv.tm_year + 1900 > INT16_MAX || tmv.tm_year + 1900 < INT16_MIN) {
        return;
    }
    year = static_cast<int16_t>(tmv.tm_year + 1900);
    month = static_cast<int16_t>(tmv.tm_mon + 1);
    day = static_cast<int16_t>(tmv.tm_mday);
    hour = static_cast<int16_t>(tmv.tm_hour);
    minute = static_cast<int16_t>(tmv.tm_min);
    second = static_cast<int16_t>(tmv.tm_sec);
}

void DateTime::OSSetToCurrentTime() {
    setFromSeconds(nowSeconds());
}

std::string DateTime::GetISO8601String() const {
    return MakeISO8601String(*this);
}

std::string DateTime::GetYYYmmddString() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d", year, month, day);
    return buf;
}

// timegm carries out-of-range fields over, so 31 April, which the parser accepts, counts as 1 May.
// It ignores the local time zone.
int64_t DateTime::fieldsAsUTC() const {
    struct tm tmv {};
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = hour;
    tmv.tm_min = minute;
    tmv.tm_sec = second;
    return static_cast<int64_t>(::timegm(&tmv));
}

// Hours and minutes carry the same sign: 12:00 at "-05:30" has -5 and -30, or -19800 seconds, and
// subtracting that gives 17:30 UTC.
int64_t DateTime::GetRawGMTime() const {
    return fieldsAsUTC() - (static_cast<int64_t>(tzOffsetHours) * 3600 + tzOffsetMinutes * 60);
}

void DateTime::AddDays(int32_t days) {
    // Arithmetic on the fields as written keeps them in the value's own zone.
    setFromSeconds(fieldsAsUTC() + static_cast<int64_t>(days) * kSecondsPerDay);
}

void DateTime::AddSeconds(int32_t seconds) {
    setFromSeconds(fieldsAsUTC() + seconds);
}

bool DateTime::IsInThePast() const {
    return GetRawGMTime() <= nowSeconds();
}

std::string DateTime::CurrentTimeString(EFormat format) {
    const DateTime now;
    return format == kFormatDateOnly ? now.GetYYYmmddString() : now.GetISO8601String();
}

int64_t DateTime::DaysRemainingUntil(const DateTime& other) const {
    const int64_t from = GetRawGMTime();
    const int64_t to = other.GetRawGMTime();
    if (from >= to) {
        return 0;
    }
    // Rounds a started day up: 1 second left gives 1, 86400 gives 1 and 86401 gives 2.
    return (to - from + kSecondsPerDay - 1) / kSecondsPerDay;
}

// The zone offset stays, so the result is midnight in the value's own zone.
void DateTime::ClearTimePortion() {
    hour = minute = second = millisecond = 0;
}

int64_t DateTime::ISO8601StringToEpochTime(const std::string& text) {
    int64_t out = 0;
    if (!TryISO8601StringToEpochTime(text, out)) {
        throw std::invalid_argument("not an ISO 8601 date: " + text);
    }
    return out;
}

bool DateTime::TryISO8601StringToEpochTime(const std::string& text, int64_t& out) {
    DateTime value(false);
    if (!ParseISO8601String(text, value)) {
        return false;
    }
    out = value.GetRawGMTime();
    return true;
}

std::string DateTime::EpochTimeToISO8601String(int64_t secondsSinceEpoch) {
    return DateTime(secondsSinceEpoch).GetISO8601String();
}

bool ParseISO8601String(const std::string& text, DateTime& out) {
    if (text.empty()) {
        return false;
    }
    short f[7] = {0, 0, 0, 0, 0, 0, 0};
    // The number of fields read decides which shortened form the text has: "2024-05" gives 2 and
    // "2024-05-01T10:30" gives 5. Fields not read stay 0.
    const int n = std::sscanf(text.c_str(), "%04hd-%02hd-%02hdT%02hd:%02hd:%02hd.%03hd", &f[0],
                              &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
    if (n < 1) {
        return false;
    }
    struct Range {
        short lo, hi;
    };
    // Lines up with f; the year's entry is a placeholder, since the loop starts at 1.
    static const Range kRanges[7] = {{0, 0}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}, {0, 999}};
    for (int i = 1; i < n; ++i) {
        if (f[i] < kRanges[i].lo || f[i] > kRanges[i].hi) {
            return false;
        }
    }
    // Where the zone part begins after n fields: with five read, up to the minutes, it is at 16.
    static const size_t kRestAt[7] = {4, 7, 10, 13, 16, 19, 23};
    const size_t restAt = kRestAt[n - 1];
    if (text.size() < restAt) {
        return false;
    }
    // sscanf's widths are maxima: every date and time field read must have all its digits ("20g}"
    // is no year). The milliseconds stay as lenient as they always were.
    static const char kLayout[] = "dddd-dd-ddTdd:dd:dd";
    // sizeof counts the closing zero, so the loop ends at index 18 at the latest, the last digit
    // of the seconds.
    for (size_t i = 0; i < restAt && i + 1 < sizeof kLayout; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kLayout[i] == 'd' ? !digit : text[i] != kLayout[i]) {
            return false;
        }
    }
    const std::string rest = text.substr(restAt);
    short offsetHours = 0;
    short offsetMinutes = 0;
    if (rest.empty() || rest == "Z") {
    } else if (rest[0] == '+' || rest[0] == '-') {
        short h = 0;
        short m = 0;
        // The width of 3 takes in the sign, so "-05:30" gives -5 and 30. The length checks below
        // hold the text to the size of "+02" or "+02:00".
        const int r = std::sscanf(rest.c_str(), "%03hd:%02hd", &h, &m);
        if (r < 1 || h < kMinOffsetHours || h > kMaxOffsetHours) {
            return false;
        }
        if (r == 2) {
            if (m < 0 || m > 59 || rest.size() != 6) {
                return false;
            }
        } else if (rest.size() != 3) {
            return false;
        }
        offsetHours = h;
        // The sign comes from the text, because "-00:30" reads as hour 0 and would lose it.
        offsetMinutes = static_cast<short>(rest[0] == '-' ? -m : m);
    } else {
        return false;
    }
    // Written only after the checks above have passed, so a failed parse leaves out untouched; the
    // text constructors rely on this to stay cleared.
    out.year = f[0];
    out.month = f[1];
    out.day = f[2];
    out.hour = f[3];
    out.minute = f[4];
    out.second = f[5];
    out.millisecond = f[6];
    out.tzOffsetHours = offsetHours;
    out.tzOffsetMinutes = offsetMinutes;
    return true;
}

std::string MakeISO8601String(const DateTime& v) {
    char zone[16] = "Z";
    // Whole hours print in the short form "+02", and nonzero minutes call for the longer one.
    // Either part may carry the sign: 0 hours and -30 minutes give "-00:30".
    if (v.tzOffsetMinutes != 0) {
        const int m = v.tzOffsetMinutes < 0 ? -v.tzOffsetMinutes : v.tzOffsetMinutes;
        const bool negative = v.tzOffsetHours < 0 || v.tzOffsetMinutes < 0;
        const int h = v.tzOffsetHours < 0 ? -v.tzOffsetHours : v.tzOffsetHours;
        std::snprintf(zone, sizeof zone, "%c%.2d:%.2d", negative ? '-' : '+', h, m);
    } else if (v.tzOffsetHours != 0) {
        std::snprintf(zone, sizeof zone, "%+.2d", v.tzOffsetHours);
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d%s", v.year, v.month, v.day,
                  v.hour, v.minute, v.second, v.millisecond, zone);
    return buf;
}

bool IsValidISO8601String(const std::string& text) {
    DateTime scratch(false);
    return ParseISO8601String(text, scratch);
}

std::string GetCurrentISO8601DataTime() {
    return DateTime().GetISO8601String();
}

}  // namespace ZTL
