/*
 * Checks DateTime: parsing and writing ISO 8601 text, conversion to and from epoch seconds,
 * arithmetic and comparison. A value keeps its fields as they were written, together with its own
 * zone offset. The instant is worked out from them when needed, so an impossible day such as 31
 * February can sit in the fields until arithmetic rebuilds them. Comparisons go by the instant and
 * ignore milliseconds.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

#include "model/DateTime.h"

using ZTL::DateTime;

namespace {

// Expected field values, in the order in which the table rows list them. `off` covers the hours of
// the zone offset only; its minutes are checked through the written text.
struct Fields {
    short y, mo, d, h, mi, s, ms, off;
};

void expectFields(const DateTime& t, const Fields& f, const std::string& what) {
    EXPECT_EQ(t.year, f.y) << what;
    EXPECT_EQ(t.month, f.mo) << what;
    EXPECT_EQ(t.day, f.d) << what;
    EXPECT_EQ(t.hour, f.h) << what;
    EXPECT_EQ(t.minute, f.mi) << what;
    EXPECT_EQ(t.second, f.s) << what;
    EXPECT_EQ(t.millisecond, f.ms) << what;
    EXPECT_EQ(t.tzOffsetHours, f.off) << what;
}

}  // namespace

TEST(DateTimeParse, AcceptedTexts) {
    // The fields hold the local time as written: 14:05 at +02:00 keeps hour 14 and offset 2.
    // `written` shows the normal form, where missing parts are filled in, no zone becomes Z, and
    // offset minutes appear only when they are not zero, so +02:00 is written as +02 but +02:30
    // stays whole.
    struct Case {
        const char* text;
        Fields fields;
        const char* written;
    } cases[] = {
        {"2023-06-09T14:05:00.000Z", {2023, 6, 9, 14, 5, 0, 0, 0}, "2023-06-09T14:05:00.000Z"},
        {"2023-06-09T14:05:00.000+02:00",
         {2023, 6, 9, 14, 5, 0, 0, 2},
         "2023-06-09T14:05:00.000+02"},
        {"2023-06-09T14:05:00.000-05", {2023, 6, 9, 14, 5, 0, 0, -5}, "2023-06-09T14:05:00.000-05"},
        {"2023-06-09T14:05:00", {2023, 6, 9, 14, 5, 0, 0, 0}, "2023-06-09T14:05:00.000Z"},
        {"2023-06-09", {2023, 6, 9, 0, 0, 0, 0, 0}, "2023-06-09T00:00:00.000Z"},
        {"2023", {2023, 0, 0, 0, 0, 0, 0, 0}, "2023-00-00T00:00:00.000Z"},
        {"2023-06-09T14:05:00.123+02:30",
         {2023, 6, 9, 14, 5, 0, 123, 2},
         "2023-06-09T14:05:00.123+02:30"},
        {"2023-02-31", {2023, 2, 31, 0, 0, 0, 0, 0}, "2023-02-31T00:00:00.000Z"},
        {"2023-06-09T14:05:00+14", {2023, 6, 9, 14, 5, 0, 0, 14}, "2023-06-09T14:05:00.000+14"},
        {"2023-06-09T14:05:00-12", {2023, 6, 9, 14, 5, 0, 0, -12}, "2023-06-09T14:05:00.000-12"},
    };
    for (const auto& c : cases) {
        // Built with false, the value starts out invalid, so what is checked below has to come
        // from the parse.
        DateTime t(false);
        ASSERT_TRUE(ZTL::ParseISO8601String(c.text, t)) << c.text;
        expectFields(t, c.fields, c.text);
        EXPECT_EQ(t.GetISO8601String(), c.written);
        EXPECT_TRUE(ZTL::IsValidISO8601String(c.text));
        // What is written reads back as the same instant (a year alone writes month and day 0,
        // which do not read back).
        if (t.month == 0) {
            continue;
        }
        EXPECT_EQ(DateTime(t.GetISO8601String()).GetRawGMTime(), t.GetRawGMTime()) << c.text;
    }
}

TEST(DateTimeParse, RejectedTextsLeaveTheValueAlone) {
    // Field ranges, digit counts and trailing characters all matter: month 13, hour 24, a
    // one-digit month, a small z or a space after the Z is enough to refuse the text. Offsets run
    // from -12 to +14, so +15 and -13 fail here while both ends pass in the table of accepted
    // texts.
    const char* cases[] = {
        "",
        "2023-13-01",
        "2023-00-01",
        "2023-06-32",
        "2023-06-09T24:00:00",
        "2023-06-09T14:60:00",
        "2023-06-09T14:05:00.000+2",
        "2023-06-09T14:05:00.000z",
        "2023-06-09 14:05",
        "2023-06-09T14:05:00.000+15",
        "2023-06-09T14:05:00.000-13",
        "2023-06-09T14:05:00.000+02:60",
        "2023-06-09T14:05:00.000+02:3",
        "2023-06-09T14:05:00.000Z ",
        "abc",
        "20",
        "2023-6-9",
        "20g}",
        "2023-06-9x",
        "2023-06-09T1:05:00Z",
        "+023-06-09",
    };
    for (const char* text : cases) {
        // A known starting value makes it visible if a failed parse overwrites some of the fields.
        DateTime t(int64_t(1000));
        const std::string before = t.GetISO8601String();
        EXPECT_FALSE(ZTL::ParseISO8601String(text, t)) << "'" << text << "'";
        EXPECT_EQ(t.GetISO8601String(), before);
        EXPECT_FALSE(ZTL::IsValidISO8601String(text)) << text;
        // The constructor does not throw on bad text; it leaves a value that reports itself
        // invalid.
        EXPECT_FALSE(DateTime(text).isValid()) << text;
    }
}

TEST(DateTimeInstant, OffsetIsAppliedToTheInstant) {
    // A local time two hours east of UTC is two hours earlier in UTC.
    EXPECT_EQ(DateTime("2023-06-09T14:00:00+02"), DateTime("2023-06-09T12:00:00Z"));
    EXPECT_NE(DateTime("2023-06-09T14:00:00+02"), DateTime("2023-06-09T14:00:00Z"));
    // The offset minutes take the sign of the hours: 09:30 at -05:30 is 09:30 plus 5:30, which is
    // 15:00 UTC.
    EXPECT_EQ(DateTime("2023-06-09T09:30:00-05:30").GetRawGMTime(),
              DateTime("2023-06-09T15:00:00Z").GetRawGMTime());
    // 15:00 at +02 is 13:00 UTC, so it comes first although its hour is larger.
    EXPECT_LT(DateTime("2023-06-09T15:00:00+02"), DateTime("2023-06-09T14:00:00Z"));
    EXPECT_EQ(DateTime::ISO8601StringToEpochTime("1970-01-01T02:00:00+02:00"), 0);
}

TEST(DateTimeInstant, EpochConversions) {
    EXPECT_EQ(DateTime::ISO8601StringToEpochTime("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(DateTime::ISO8601StringToEpochTime("2023-06-09T14:05:00.000Z"), 1686319500);
    EXPECT_EQ(DateTime::EpochTimeToISO8601String(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(DateTime::EpochTimeToISO8601String(1686319500), "2023-06-09T14:05:00.000Z");
    EXPECT_EQ(DateTime(int64_t(1686319500)).GetISO8601String(), "2023-06-09T14:05:00.000Z");
    EXPECT_THROW(DateTime::ISO8601StringToEpochTime("not a date"), std::invalid_argument);
    EXPECT_THROW(DateTime::ISO8601StringToEpochTime(""), std::invalid_argument);
    // The Try form reports bad text through its result and leaves `out` alone, where the plain
    // form throws.
    int64_t out = 42;
    EXPECT_FALSE(DateTime::TryISO8601StringToEpochTime("2023-13-01", out));
    EXPECT_EQ(out, 42);
    EXPECT_TRUE(DateTime::TryISO8601StringToEpochTime("2023-06-09T14:05:00Z", out));
    EXPECT_EQ(out, 1686319500);
}

TEST(DateTimeInstant, NormalisesOutOfRangeFields) {
    // February 2023 has 28 days, so day 31 runs three days over and lands on 3 March.
    EXPECT_EQ(DateTime("2023-02-31").GetRawGMTime(), DateTime("2023-03-03").GetRawGMTime());
    EXPECT_EQ(DateTime("2023").GetYYYmmddString(), "2023-00-00");
    DateTime t("2023-02-31");
    // Adding zero seconds still rebuilds the fields from the instant, which is what turns 31
    // February into 3 March.
    t.AddSeconds(0);
    EXPECT_EQ(t.GetYYYmmddString(), "2023-03-03");
}

TEST(DateTimeArithmetic, DaysAndSeconds) {
    DateTime t("2023-03-01T10:00:00.250+02");
    // Stepping back over the month end must keep the hour, the milliseconds and the zone offset.
    t.AddDays(-1);
    EXPECT_EQ(t.GetISO8601String(), "2023-02-28T10:00:00.250+02");
    DateTime a("2023-06-09T23:30:00Z");
    DateTime b = a;
    a.AddSeconds(86400);
    b.AddDays(1);
    EXPECT_EQ(a.GetISO8601String(), b.GetISO8601String());
    EXPECT_EQ(a.GetISO8601String(), "2023-06-10T23:30:00.000Z");
    a.AddSeconds(1800);
    EXPECT_EQ(a.GetISO8601String(), "2023-06-11T00:00:00.000Z");

    DateTime c("2023-06-09T14:05:07.250+03");
    // Only the time of day is cleared. The offset stays, so the result is midnight in the value's
    // own zone, not in UTC.
    c.ClearTimePortion();
    EXPECT_EQ(c.GetISO8601String(), "2023-06-09T00:00:00.000+03");
    DateTime d("2023-06-09T14:05:07.250");
    d.ClearTimePortion();
    EXPECT_EQ(d.GetISO8601String(), "2023-06-09T00:00:00.000Z");
}

TEST(DateTimeArithmetic, DaysRemainingRoundsUp) {
    const DateTime from("2023-06-09T00:00:00Z");
    // A started day counts as a whole one: 24 hours give 1, and one second more gives 2. A target
    // already past gives 0, not a negative number. The last row is midnight UTC on the 10th, hence
    // 1.
    struct Case {
        const char* to;
        int64_t days;
    } cases[] = {
        {"2023-06-10T00:00:01Z", 2}, {"2023-06-10T00:00:00Z", 1}, {"2023-06-09T00:00:00Z", 0},
        {"2023-06-01T00:00:00Z", 0}, {"2023-06-09T00:00:01Z", 1}, {"2023-06-10T02:00:00+02", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from.DaysRemainingUntil(DateTime(c.to)), c.days) << c.to;
    }
}

TEST(DateTimeCompare, IgnoresMillisecondsAndComparesInstants) {
    EXPECT_EQ(DateTime("2023-06-09T14:00:00.100Z"), DateTime("2023-06-09T14:00:00.900Z"));
    EXPECT_LT(DateTime("2023-06-09T14:00:00Z"), DateTime("2023-06-09T14:00:01Z"));
    EXPECT_LE(DateTime("2023-06-09T14:00:00Z"), DateTime("2023-06-09T14:00:00Z"));
    EXPECT_GT(DateTime("2024-01-01"), DateTime("2023-12-31T23:59:59Z"));
    // A year alone keeps month and day 0, which count back into the year before.
    EXPECT_EQ(DateTime("2024"), DateTime("2023-11-30T00:00:00Z"));
}

TEST(DateTimeNow, CurrentTimeAndPast) {
    const std::string date = DateTime::CurrentTimeString(ZTL::kFormatDateOnly);
    EXPECT_EQ(date.size(), 10u);
    const std::string full = DateTime::CurrentTimeString(ZTL::kFormatISO8601);
    EXPECT_EQ(full.size(), 24u);
    // The date and time to the second take 19 characters, so this is the rest of the text: zero
    // milliseconds and the zone.
    EXPECT_EQ(full.substr(19), ".000Z");
    EXPECT_EQ(ZTL::GetCurrentISO8601DataTime().size(), 24u);
    // Reading the clock before and after brackets the value, so a second that ticks over in
    // between cannot fail the test.
    const int64_t before = static_cast<int64_t>(::time(nullptr));
    const int64_t current = DateTime().GetRawGMTime();
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    EXPECT_GE(current, before);
    EXPECT_LE(current, now);
    EXPECT_FALSE(DateTime(false).isValid());
    EXPECT_TRUE(DateTime(true).isValid());

    EXPECT_TRUE(DateTime(now - 10).IsInThePast());
    EXPECT_FALSE(DateTime(now + 3600).IsInThePast());
    // Fields an hour ahead, in a zone two hours east of UTC, name an instant already past.
    DateTime later(now + 3600);
    // Changing only the offset moves the instant back two hours, from now + 3600 to now - 3600.
    later.tzOffsetHours = 2;
    EXPECT_TRUE(later.IsInThePast());

    DateTime kept("2023-06-09T14:05:00.250+02");
    // Setting the current time must leave the milliseconds and the zone offset as they were.
    kept.OSSetToCurrentTime();
    EXPECT_EQ(kept.millisecond, 250);
    EXPECT_EQ(kept.tzOffsetHours, 2);
}
