#pragma once

#include <cstdint>
#include <string>

namespace ZTL {

// Text form of DateTime::CurrentTimeString: 1 gives the date only, anything else the full text.
enum EFormat : int32_t { kFormatISO8601 = 0, kFormatDateOnly = 1 };

// Calendar time of the client library, read and written as ISO 8601 text. The fields are kept as
// written; the zone offset is applied whenever the value is turned into an instant, so a text
// with "+02:00" names the same instant as the UTC text two hours earlier.
class DateTime {
  public:
    // The current UTC time.
    DateTime();
    // All fields 0, then the current UTC time when setToNow is true.
    explicit DateTime(bool setToNow);
    // All fields 0, then the parsed text; a text that does not parse leaves the value cleared
    // (see isValid).
    explicit DateTime(const char* iso8601);
    explicit DateTime(const std::string& iso8601);
    // The UTC calendar fields of an instant.
    explicit DateTime(int64_t secondsSinceEpoch);

    void OSSetToCurrentTime();
    std::string GetISO8601String() const;
    std::string GetYYYmmddString() const;
    // Seconds since the epoch of the instant the value names (the offset applied).
    int64_t GetRawGMTime() const;
    void AddDays(int32_t days);
    void AddSeconds(int32_t seconds);
    bool IsInThePast() const;
    static std::string CurrentTimeString(EFormat format);
    int64_t DaysRemainingUntil(const DateTime& other) const;
    void ClearTimePortion();

    bool operator<(const DateTime& o) const { return GetRawGMTime() < o.GetRawGMTime(); }
    bool operator==(const DateTime& o) const { return GetRawGMTime() == o.GetRawGMTime(); }
    bool operator!=(const DateTime& o) const { return !(*this == o); }
    bool operator<=(const DateTime& o) const { return GetRawGMTime() <= o.GetRawGMTime(); }
    bool operator>=(const DateTime& o) const { return GetRawGMTime() >= o.GetRawGMTime(); }
    bool operator>(const DateTime& o) const { return GetRawGMTime() > o.GetRawGMTime(); }

    // Seconds since the epoch of an ISO 8601 text; throws std::invalid_argument when the text
    // does not parse, rather than answering with the instant of a cleared value.
    static int64_t ISO8601StringToEpochTime(const std::string& text);
    // The same, reporting failure through the result.
    static bool TryISO8601StringToEpochTime(const std::string& text, int64_t& out);
    static std::string EpochTimeToISO8601String(int64_t secondsSinceEpoch);

    // False for a cleared value (as left by text that did not parse).
    bool isValid() const;

    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    int16_t hour = 0;
    int16_t minute = 0;
    int16_t second = 0;
    int16_t millisecond = 0;
    // Zone offset in whole hours, -12 to 14; 0 is UTC.
    int16_t tzOffsetHours = 0;
    // Further minutes of the zone offset, with the sign of the offset ("-05:30" gives -30).
    int16_t tzOffsetMinutes = 0;

  private:
    // Writes the UTC calendar fields of the instant; milliseconds and zone offset stay.
    void setFromSeconds(int64_t seconds);
    // The fields read as a UTC calendar time, without the offset.
    int64_t fieldsAsUTC() const;
};

bool ParseISO8601String(const std::string& text, DateTime& out);
std::string MakeISO8601String(const DateTime& value);
bool IsValidISO8601String(const std::string& text);
std::string GetCurrentISO8601DataTime();

}  // namespace ZTL
