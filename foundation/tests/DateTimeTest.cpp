/*
 * Pins down how DateTime turns seconds since 1970 into text and calendar fields and back, in a
 * fixed zone two hours ahead of UTC and the C locale. Much depends on which side is UTC: ISO
 * output, year, month, day and their names are UTC, while the clock fields, formatted text and
 * parsed text are local. The fixture sets both environment variables before each test, so a test
 * that changes the locale does not disturb the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "foundation/DateTime.h"

namespace {

// Two hours east of UTC, without daylight saving; a name that no zone file carries, so the
// rule is read from the text itself.
class FoundationDateTimeTest : public testing::Test {
  protected:
    void SetUp() override {
        // In this notation the number is what is added to local time to get UTC, so -2 means two
        // hours east. tzset() makes the C library take up the change.
        setenv("TZ", "ZZZ-2", 1);
        tzset();
        setenv("LC_ALL", "C", 1);
    }
};

constexpr int64_t kLastSecondOf2021 = 1640995199;  // 2021-12-31 23:59:59 UTC
constexpr int64_t kJan31At2330Utc = 1612135800;    // 2021-01-31 23:30:00 UTC

TEST_F(FoundationDateTimeTest, IsoTextIsUtc) {
    EXPECT_EQ("1970-01-01T00:00:00.000Z", ZT::DateTime().getIso8601());
    EXPECT_EQ("1970-01-01T00:00:00.000Z", ZT::DateTime::dateFromPosixTime(0).getIso8601());
    EXPECT_EQ("2021-12-31T23:59:59.000Z", ZT::DateTime(kLastSecondOf2021).getIso8601());
}

TEST_F(FoundationDateTimeTest, CalendarIsUtcAndClockIsLocal) {
    const ZT::DateTime time(kJan31At2330Utc);
    EXPECT_EQ(2021, time.year());
    EXPECT_EQ(1, time.month());
    EXPECT_EQ(31, time.day());
    EXPECT_EQ(1, time.hour());  // 01:30 on 1 February locally
    EXPECT_EQ(30, time.minute());
    EXPECT_EQ(0, time.second());
    // The names follow the UTC date too: 31 January 2021 was a Sunday, while the local date is
    // already Monday, 1 February.
    EXPECT_EQ("Sun", time.getLocalizedDayOfWeek());
    EXPECT_EQ("Jan", time.getLocalizedMonth());
}

TEST_F(FoundationDateTimeTest, UnknownEnvironmentLocaleThrows) {
    setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    EXPECT_THROW(ZT::DateTime(0).getLocalizedMonth(), std::runtime_error);
}

TEST_F(FoundationDateTimeTest, NamedFormats) {
    const struct {
        // Kept as int so that a value such as -1 can be cast; like 9 further down, it falls back
        // to date and time.
        int format;
        const char* plain;
        const char* localized;
    } cases[] = {
        {0, "%x %X", "%x %X"},    {1, "%x", "%x"},       {2, "%c", "%x"},        {3, "%X %p", "%X"},
        {4, "%I:%M:%S %p", "%X"}, {5, "%x %X", "%x %X"}, {-1, "%x %X", "%x %X"},
    };
    for (const auto& c : cases) {
        const auto format = static_cast<ZT::eDateTimeFormat>(c.format);
        EXPECT_EQ(c.plain, ZT::DateTime::FormatStringFromFormat(format, false)) << c.format;
        EXPECT_EQ(c.localized, ZT::DateTime::FormatStringFromFormat(format, true)) << c.format;
    }

    const ZT::DateTime time(kJan31At2330Utc);
    EXPECT_EQ("01:30:00 AM", time.getFormattedString(ZT::eDateTimeFormatTwelveHourTime));
    std::string localized;
    EXPECT_TRUE(time.getLocalizedFormatString(ZT::eDateTimeFormatTwelveHourTime, localized));
    // The localized form is %X, which in the C locale is a 24-hour clock without AM or PM.
    EXPECT_EQ("01:30:00", localized);
    // Month, day, year. The text is local and so says February, although month() gives 1 for the
    // same instant.
    EXPECT_EQ("02/01/21 01:30:00", time.getFormattedString(static_cast<ZT::eDateTimeFormat>(9)));
}

TEST_F(FoundationDateTimeTest, FormattingFailuresLeaveTheOutput) {
    const ZT::DateTime time(kLastSecondOf2021);
    std::string out = "before";
    EXPECT_FALSE(time.getFormattedString(std::string(300, 'x'), out));
    EXPECT_EQ("before", out);
    EXPECT_FALSE(time.getFormattedString("", out));
    EXPECT_EQ("before", out);
    // This overload reports failure as an empty string. The longest result that passes is 254
    // characters, or 255 bytes with the terminating null.
    EXPECT_EQ("", time.getFormattedString(std::string(255, 'x')));
    EXPECT_EQ(std::string(254, 'x'), time.getFormattedString(std::string(254, 'x')));
    EXPECT_TRUE(time.getFormattedString("%Y-%m-%d %H:%M", out));
    EXPECT_EQ("2022-01-01 01:59", out);  // local time
}

TEST_F(FoundationDateTimeTest, TextIsReadAsLocalTime) {
    // 23:59:59 local is 21:59:59 UTC, so the expected value is 7200 seconds lower: 1640987999.
    const int64_t expected = kLastSecondOf2021 - 2 * 3600;
    EXPECT_EQ(expected, ZT::DateTime::dateFromIsoString("20211231T235959").getPosixTime());
    EXPECT_EQ(expected, ZT::DateTime::dateFromIsoString("20211231T235959,5").getPosixTime());
    // The fraction is dropped, not rounded: .999 stays in the same second.
    EXPECT_EQ(expected, ZT::DateTime::dateFromIsoString("20211231T235959.999").getPosixTime());
    EXPECT_EQ(expected,
              ZT::DateTime::dateFromFormattedString("%Y-%m-%d %H:%M:%S", "2021-12-31 23:59:59")
                  .getPosixTime());

    EXPECT_ANY_THROW(ZT::DateTime::dateFromIsoString("not a date"));
    // Well formed, but 31 February does not exist.
    EXPECT_ANY_THROW(ZT::DateTime::dateFromIsoString("20210231T000000"));
    EXPECT_ANY_THROW(ZT::DateTime::dateFromFormattedString("%Y-%m-%d", "31.12.2021"));
}

TEST_F(FoundationDateTimeTest, CurrentDateWithTimeIsTodayLocally) {
    const ZT::DateTime before = ZT::DateTime::now();
    const ZT::DateTime midnight = ZT::DateTime::currentDateWithTime(0, 0, 0);
    const ZT::DateTime after = ZT::DateTime::now();
    EXPECT_EQ(0, midnight.hour());
    EXPECT_EQ(0, midnight.minute());
    EXPECT_EQ(0, midnight.second());
    // Local midnight of the same local day as one of the two readings around the call.
    const auto localMidnight = [](const ZT::DateTime& t) {
        // Taking off the clock reading gives midnight because this zone has no clock changes;
        // 13:05:07, for example, is 47107 seconds into the day.
        return t.getPosixTime() - (t.hour() * 3600 + t.minute() * 60 + t.second());
    };
    EXPECT_TRUE(midnight.getPosixTime() == localMidnight(before) ||
                midnight.getPosixTime() == localMidnight(after));
    const ZT::DateTime afternoon = ZT::DateTime::currentDateWithTime(13, 5, 7);
    EXPECT_EQ(13 * 3600 + 5 * 60 + 7, afternoon.getPosixTime() - localMidnight(afternoon));
}

}  // namespace
