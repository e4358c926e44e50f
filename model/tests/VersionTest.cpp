/*
 * Pins down how version numbers are read, printed, ordered and matched, and how the query language
 * built on them behaves. Most tests walk a local table: each row is turned into a Version or
 * VersionCriteria and the result is compared with the row's expectation, with the input streamed
 * into many of the checks so that a failing row can be found. The later tests cover what a table
 * of fresh objects can't show, namely how a criteria object behaves after it has been matched,
 * rewritten, copied or assigned. Many rows fix lenient results for odd input, so a change in the
 * parser shows up here first.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "model/Version.h"
#include "model/VersionCriteria.h"

using ZT::Version;
using ZT::VersionCriteria;

TEST(VersionParse, TextGivesParts) {
    struct Case {
        const char* text;
        Version expected;
    } cases[] = {
        {"", Version(0, 0, 0, 0)},
        {"abc", Version(0, 0, 0, 0)},
        {"1.2.3.4.5", Version(1, 2, 3, 4)},
        {"1..3", Version(1, 0, 3, 0)},
        {" 7.1", Version(7, 1, 0, 0)},
        {"3b.rc1", Version(3, 0, 0, 0)},
        {"-1", Version(4294967295u, 0, 0, 0)},
        {"2023.1.3.45", Version(2023, 1, 3, 45)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Version::fromString(c.text), c.expected) << c.text;
        // The constructor must agree with fromString for every row.
        EXPECT_EQ(Version(std::string(c.text)), c.expected) << c.text;
    }
    // The cast selects the const char* overload; a null pointer there has to give the zero
    // version.
    EXPECT_EQ(Version(static_cast<const char*>(nullptr)), Version());
}

TEST(VersionText, LegacyAndFullForms) {
    struct Case {
        Version v;
        const char* legacy;
    } cases[] = {
        {Version(2023, 1, 3, 45), "2023.1.3"}, {Version(2023, 0, 0, 7), "2023.0.0"},
        {Version(25, 10, 0, 0), "25.010"},     {Version(25, 107, 0, 0), "25.107"},
        {Version(25, 1000, 0, 0), "25.1000"},  {Version(21, 5, 0, 0), "21.5"},
        {Version(13, 0, 1, 0), "13.0.1"},      {Version(13, 0, 0, 4), "13.0.0.4"},
        {Version(19, 0, 0, 2), "19.0.0.2"},    {Version(0, 0, 0, 0), "0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.GetLegacyVersionString(), c.legacy);
        std::ostringstream out;
        // Streaming gives the legacy text as well, so a printed 2023.1.3.45 loses its 45; code
        // that needs the build has to ask for it as below.
        out << c.v;
        EXPECT_EQ(out.str(), c.legacy);
    }
    EXPECT_EQ(Version(2023, 1, 3, 45).GetVersionStringWithBuild(), "2023.1.3.45");
}

TEST(VersionOrder, ComparesPartsAsUnsignedNumbers) {
    // Parts compare as numbers, 9 below 10, where a comparison of the texts would put "1.10"
    // first.
    EXPECT_LT(Version("1.9"), Version("1.10"));
    EXPECT_LT(Version("1.2.3.4"), Version("1.2.3.5"));
    EXPECT_LT(Version("2"), Version("-1"));  // 4294967295 is the larger part
    EXPECT_EQ(Version("1.0"), Version("1.0.0.0"));
    EXPECT_GE(Version("2.0"), Version("2.0"));
    EXPECT_GT(Version("3"), Version("2.99.99.99"));
    EXPECT_NE(Version("1"), Version("1.0.0.1"));
    // Two versions share a range when their majors agree and their minors lie on the same side of
    // 5: 4 and 0 do, 5 and 4 don't.
    EXPECT_TRUE(Version("2.4").IsInSameDot5Range(Version("2.0")));
    EXPECT_FALSE(Version("2.5").IsInSameDot5Range(Version("2.4")));
    EXPECT_FALSE(Version("3.6").IsInSameDot5Range(Version("2.6")));
}

// In a plain pattern a part that is absent or "*" accepts anything, so "2023.1" takes 2023.1.5.0.
// A pattern with one hyphen is a range with both ends included. A "*" in its upper bound acts as
// 9999 with the later parts 0, which is why 2024.9999.0.0 still matches and 2024.9999.0.1 doesn't.
TEST(VersionMatch, PatternTable) {
    struct Case {
        const char* version;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"2023.4.2.9", "", true},
        {"2023.4.2.9", "*", true},
        {"2023.4.2.9", "2023", true},
        {"2024.0.0.0", "2023", false},
        {"2023.1.5.0", "2023.1", true},
        {"2023.2.0.0", "2023.1", false},
        {"2023.7.2.1", "2023.*.2", true},
        {"2023.7.3.1", "2023.*.2", false},
        {"2023.7.2.1", "2023.7.2.1", true},
        {"2023.7.2.1", "2023.7.2.2", false},
        {"2024.9999.0.0", "2023.*-2024.*", true},
        {"2024.9999.0.1", "2023.*-2024.*", false},
        {"2023.0.0.0", "2023.*-2024.*", true},
        {"2022.99.0.0", "2023.*-2024.*", false},
        {"1.0.0.0", "1-2-3", false},
        {"0", "-", true},  // both bounds are 0.0.0.0
        {"1.0", "-", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Version(c.version).Match(c.pattern), c.matches)
            << c.version << " ~ " << c.pattern;
    }
}

TEST(VersionMatch, BadRangeWarnsOnStandardError) {
    // Capturing has to start before Match runs, and the whole captured text is compared, so any
    // further output from Match would fail the test too.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Version("1.0").Match("1-2-3"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: bad match range - exactly one - character expected between specifiers: "
              "1-2-3\n");
}

// Validity and matching are separate expectations, because a query reported as invalid can still
// match through the part that was understood: ">=2023 <2024" is invalid yet accepts 2030.
struct CriteriaCase {
    const char* query;
    bool valid;
    std::vector<const char*> matching;
    std::vector<const char*> notMatching;
};

// A bare version matches only itself, unlike a pattern given to Version::Match: "2023.1" refuses
// 2023.1.5. A range includes its lower end and excludes its upper one, but with the bounds
// reversed, as in "2.0 - 1.0", both ends match. Alternatives are joined by "||". Some queries
// count as valid and still match none of the listed versions, such as "~1.2" and "latest", and
// "1.0 2.0" matches 1.0 alone.
TEST(VersionCriteriaQuery, MatchesTable) {
    const CriteriaCase cases[] = {
        {"", false, {}, {"0", "1.0", "2023"}},
        {"*", true, {"0", "1.0", "99999"}, {}},
        {" *", true, {"0", "5.5"}, {}},
        {"*1.0", true, {"0", "7"}, {}},
        {">=2023", true, {"2023", "2023.0.0.1", "2050"}, {"2022.99"}},
        {">= 2023", true, {"2023", "2024"}, {"2022"}},
        {">2023", true, {"2023.0.0.1"}, {"2023"}},
        {"<2023", true, {"2022.9"}, {"2023"}},
        {"<=2023", true, {"2023", "1"}, {"2023.0.0.1"}},
        {">=2023 <2024", false, {"2023", "2030"}, {"2022"}},
        {"1.0 - 2.0", true, {"1.0", "1.5", "1.99.99.99"}, {"2.0", "0.9", "2.0.0.1"}},
        {"1.0-2.0", true, {"1.0", "1.5"}, {"2.0", "0.9"}},
        {"2.0 - 1.0", true, {"1.0", "1.5", "2.0"}, {"0.9", "2.0.0.1"}},
        {"1.0 || 3.0", true, {"1.0", "3.0"}, {"2.0", "3.0.0.1"}},
        {"1.0 | 3.0", false, {"1.0"}, {"3.0"}},
        {"1.0 2.0", true, {"1.0"}, {"2.0", "1.02"}},
        {">=1.0 - 2.0", false, {"1.0", "5"}, {"0.5"}},
        {"~1.2", true, {}, {"1.2", "1.2.5"}},
        {"^1.2", true, {}, {"1.2", "1.3"}},
        {"latest", true, {}, {"0", "1"}},
        {"2023.1", true, {"2023.1"}, {"2023.1.0.1", "2023.1.5"}},
        {"<2.0 || >=5", true, {"1.0", "5", "6"}, {"3"}},
        {"1.0 - 2.0 || 4.0", true, {"1.5", "4.0"}, {"3.0", "2.0"}},
        {">=a", false, {}, {"0", "1"}},
        {"1.0 -- 2.0", false, {"1.0"}, {"1.5"}},
    };
    for (const auto& c : cases) {
        // One object answers for the whole row, so repeated calls to matches must not influence
        // each other.
        VersionCriteria criteria(c.query);
        EXPECT_EQ(criteria.hasValidQuery(), c.valid) << "'" << c.query << "'";
        for (const char* v : c.matching) {
            EXPECT_TRUE(criteria.matches(Version(v))) << "'" << c.query << "' ~ " << v;
        }
        for (const char* v : c.notMatching) {
            EXPECT_FALSE(criteria.matches(Version(v))) << "'" << c.query << "' !~ " << v;
        }
    }
}

// Only the bare "*" is classified as global; " *" is not, although it matches every version tried
// in the table above. A query is exact when it is a single plain version without operator, range
// or second term.
TEST(VersionCriteriaQuery, ClassifiesQueries) {
    struct Case {
        const char* query;
        bool global;
        bool exact;
    } cases[] = {
        {"", false, false},        {"*", true, false},          {" *", false, false},
        {"2023.1", false, true},   {"25.1.2", false, true},     {">=2023", false, false},
        {"1.0 2.0", false, false}, {"1.0 | 3.0", false, false}, {"1.0-2.0", false, false},
    };
    for (const auto& c : cases) {
        const VersionCriteria criteria(c.query);
        EXPECT_EQ(criteria.isGlobalMatch(), c.global) << c.query;
        EXPECT_EQ(criteria.isExactMatch(), c.exact) << c.query;
    }
}

// The width of the range depends on the version: 2023.1 and 2023.1.3 both widen to the next minor,
// while 25.1.2 and 2021.9 widen to the next major. A query that isn't exact returns false and
// keeps its text.
TEST(VersionCriteriaQuery, ExactQueryWidensToRange) {
    struct Case {
        const char* query;
        bool converted;
        const char* after;
    } cases[] = {
        {"2023.1", true, "2023.1-2023.2"}, {"2023.1.3", true, "2023.1-2023.2"},
        {"25.1.2", true, "25-26"},         {"2021.9", true, "2021-2022"},
        {">=2023", false, ">=2023"},       {"", false, ""},
    };
    for (const auto& c : cases) {
        VersionCriteria criteria(c.query);
        EXPECT_EQ(criteria.convertExactMatchToRange(), c.converted) << c.query;
        EXPECT_EQ(criteria.getQuery(), c.after);
    }
}

TEST(VersionCriteriaQuery, RewriteDiscardsTheKeptParse) {
    VersionCriteria criteria("2023.1");
    // This call must come before the rewrite: if its parse were still used afterwards, 2023.1.5
    // would go on being refused.
    EXPECT_FALSE(criteria.matches(Version("2023.1.5")));
    ASSERT_TRUE(criteria.convertExactMatchToRange());
    EXPECT_TRUE(criteria.matches(Version("2023.1.5")));
    // The widened query is "2023.1-2023.2", and its upper end is excluded.
    EXPECT_FALSE(criteria.matches(Version("2023.2")));
}

TEST(VersionCriteriaQuery, CopiesAndEqualityFollowTheQueryText) {
    VersionCriteria a("1.0");
    EXPECT_TRUE(a.matches(Version("1.0")));
    // The source has already been matched here, so this copies an object that has been used, not a
    // fresh one.
    VersionCriteria b(a);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(b.matches(Version("1.0")));
    b.convertExactMatchToRange();
    EXPECT_FALSE(a.matches(Version("1.5")));  // the copy's rewrite leaves the original alone
    EXPECT_TRUE(b.matches(Version("1.5")));
    // Equality compares the query text, so a trailing blank makes two criteria differ.
    EXPECT_NE(VersionCriteria("1.0"), VersionCriteria("1.0 "));
    VersionCriteria c("9");
    // Assignment must replace the old query entirely, hence the check that 9 no longer matches.
    c = a;
    EXPECT_TRUE(c.matches(Version("1.0")));
    EXPECT_FALSE(c.matches(Version("9")));
}
