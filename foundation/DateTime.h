#pragma once

#include <cstdint>
#include <string>

namespace ZT {

// Named output formats; FormatStringFromFormat maps them to strftime patterns.
enum eDateTimeFormat : int {
    eDateTimeFormatDateAndTime = 0,
    eDateTimeFormatDate = 1,
    eDateTimeFormatFull = 2,
    eDateTimeFormatTimeWithPeriod = 3,
    eDateTimeFormatTwelveHourTime = 4,
};

// A point in time: seconds since 1970-01-01 00:00:00 UTC. The calendar accessors (year, month,
// day) read the UTC date, the clock accessors (hour, minute, second) the local time.
class DateTime {
  public:
    DateTime() = default;
    explicit DateTime(int64_t posixSeconds) : m_time(posixSeconds) {}

    static DateTime now();
    static DateTime dateFromPosixTime(int64_t posixSeconds) { return DateTime(posixSeconds); }
    // Today's local date at that local time of day (daylight saving as it is now).
    static DateTime currentDateWithTime(uint8_t hour, uint8_t minute, uint8_t second);
    // ISO 8601 basic form, such as 20211231T235959 (a fraction after "," or "." is dropped),
    // taken as local time. Text that does not parse throws the date library's exception.
    static DateTime dateFromIsoString(const std::string& text);
    // The date library's input format flags (%Y-%m-%d %H:%M:%S ...), taken as local time.
    // Text that does not parse throws.
    static DateTime dateFromFormattedString(const std::string& format, const std::string& text);

    static std::string FormatStringFromFormat(eDateTimeFormat format, bool localized);

    int64_t getPosixTime() const { return m_time; }

    uint16_t year() const;
    uint8_t month() const;
    uint8_t day() const;
    uint8_t hour() const;
    uint8_t minute() const;
    uint8_t second() const;

    // Abbreviated names of the UTC date in the environment's locale; a locale that does not
    // exist throws std::runtime_error.
    std::string getLocalizedDayOfWeek() const;
    std::string getLocalizedMonth() const;

    // strftime of the local time; false (output unchanged) when the result is empty or longer
    // than kMaxFormattedLength.
    bool getFormattedString(const std::string& pattern, std::string& out) const;
    bool getFormattedString(eDateTimeFormat format, std::string& out) const;
    bool getLocalizedFormatString(eDateTimeFormat format, std::string& out) const;
    // As above; empty text when formatting fails.
    std::string getFormattedString(const std::string& pattern) const;
    std::string getFormattedString(eDateTimeFormat format) const;

    // The UTC time as 2021-12-31T23:59:59.000Z.
    std::string getIso8601() const;

    static constexpr size_t kMaxFormattedLength = 254;

  private:
    int64_t m_time = 0;
};

}  // namespace ZT
