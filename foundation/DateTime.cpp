/*
 * Converts between a count of seconds and calendar fields or text. Parsed text passes through the
 * date library into a tm, and mktime turns that into seconds as local time. Output goes the other
 * way: the count is split by gmtime_r or localtime_r and then formatted. The named formats are
 * first mapped to a strftime pattern, so they share one formatting path and its length limit.
 */
#include "foundation/DateTime.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace ZT {
namespace {

std::tm utcFields(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm fields{};
    gmtime_r(&t, &fields);
    return fields;
}

std::tm localFields(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm fields{};
    localtime_r(&t, &fields);
    return fields;
}

// The calendar fields of a date-library time, converted with the local time zone.
DateTime fromLocalTime(const boost::posix_time::ptime& time) {
    std::tm fields = boost::posix_time::to_tm(time);  // throws for a time that is not a date
    fields.tm_isdst = -1;                             // the system decides
    return DateTime(static_cast<int64_t>(mktime(&fields)));
}

// Builds the locale from the environment on each call, so these names do not depend on the locale
// the process has set, while strftime below follows the C library's current one.
std::string formatUtcInEnvironmentLocale(int64_t seconds, const char* pattern) {
    const std::tm fields = utcFields(seconds);
    std::ostringstream out;
    out.imbue(std::locale(""));
    out << std::put_time(&fields, pattern);
    return out.str();
}

}  // namespace

DateTime DateTime::now() {
    return DateTime(static_cast<int64_t>(std::time(nullptr)));
}

// Only the three clock fields are replaced; mktime then normalizes them, so hour 25 gives 01:00 on
// the following day rather than an error.
DateTime DateTime::currentDateWithTime(uint8_t hour, uint8_t minute, uint8_t second) {
    std::tm fields = localFields(now().m_time);
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return DateTime(static_cast<int64_t>(mktime(&fields)));
}

DateTime DateTime::dateFromIsoString(const std::string& text) {
    return fromLocalTime(boost::posix_time::from_iso_string(text));
}

DateTime DateTime::dateFromFormattedString(const std::string& format, const std::string& text) {
    std::istringstream in(text);
    // The locale takes ownership of the facet, so it is not deleted here. The classic locale as
    // base keeps the rest of the parsing independent of the user's settings.
    in.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_input_facet(format)));
    // Must be set before the read: without it a mismatch would only mark the stream as failed and
    // no exception would reach the caller from the extraction.
    in.exceptions(std::ios_base::failbit);
    boost::posix_time::ptime time;
    in >> time;
    return fromLocalTime(time);
}

std::string DateTime::FormatStringFromFormat(eDateTimeFormat format, bool localized) {
    switch (format) {
        case eDateTimeFormatDate:
            return "%x";
        case eDateTimeFormatFull:
            return localized ? "%x" : "%c";
        case eDateTimeFormatTimeWithPeriod:
            return localized ? "%X" : "%X %p";
        case eDateTimeFormatTwelveHourTime:
            return localized ? "%X" : "%I:%M:%S %p";
        case eDateTimeFormatDateAndTime:
        // A number outside the enum, cast from an int for instance, also ends up with date and
        // time.
        default:
            return "%x %X";
    }
}

uint16_t DateTime::year() const {
    return static_cast<uint16_t>(utcFields(m_time).tm_year + 1900);
}
uint8_t DateTime::month() const {
    return static_cast<uint8_t>(utcFields(m_time).tm_mon + 1);
}
uint8_t DateTime::day() const {
    return static_cast<uint8_t>(utcFields(m_time).tm_mday);
}
// Local, unlike the date above: at UTC+2, the moment 2021-12-31 23:30 UTC gives year 2021 and day
// 31, but hour 1.
uint8_t DateTime::hour() const {
    return static_cast<uint8_t>(localFields(m_time).tm_hour);
}
uint8_t DateTime::minute() const {
    return static_cast<uint8_t>(localFields(m_time).tm_min);
}
uint8_t DateTime::second() const {
    return static_cast<uint8_t>(localFields(m_time).tm_sec);
}

std::string DateTime::getLocalizedDayOfWeek() const {
    return formatUtcInEnvironmentLocale(m_time, "%a");
}

std::string DateTime::getLocalizedMonth() const {
    return formatUtcInEnvironmentLocale(m_time, "%b");
}

bool DateTime::getFormattedString(const std::string& pattern, std::string& out) const {
    const std::tm fields = localFields(m_time);
    if (fields.tm_mon > 11) {
        out.clear();
        return false;
    }
    // One byte more than the limit for the terminator, 255 in all. strftime returns 0 both for
    // text that does not fit and for an empty result, so the two cannot be told apart below.
    char buffer[kMaxFormattedLength + 1];
    const size_t length = strftime(buffer, sizeof(buffer), pattern.c_str(), &fields);
    if (length == 0) {
        return false;
    }
    out.assign(buffer, length);
    return true;
}

bool DateTime::getFormattedString(eDateTimeFormat format, std::string& out) const {
    return getFormattedString(FormatStringFromFormat(format, false), out);
}

bool DateTime::getLocalizedFormatString(eDateTimeFormat format, std::string& out) const {
    return getFormattedString(FormatStringFromFormat(format, true), out);
}

std::string DateTime::getFormattedString(const std::string& pattern) const {
    std::string out;
    return getFormattedString(pattern, out) ? out : std::string();
}

std::string DateTime::getFormattedString(eDateTimeFormat format) const {
    std::string out;
    return getFormattedString(format, out) ? out : std::string();
}

std::string DateTime::getIso8601() const {
    const std::tm fields = utcFields(m_time);
    char buffer[64];
    // The milliseconds are literal zeros because the time holds whole seconds only.
    const size_t length = strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S.000Z", &fields);
    return std::string(buffer, length);
}

}  // namespace ZT
