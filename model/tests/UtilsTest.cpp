/*
 * Checks the helpers in ZTL::Utils group by group: number and truth value parsing, text editing,
 * flat JSON, logging, process and environment access, running scripts, and character encodings.
 * Most tests are tables of inputs and outcomes, and the number tables share one runner so that
 * each numeric type is held to the same rules. Tests that write files or run scripts work below
 * the test root. Some tests change state of the whole process, such as the mock process id,
 * environment variables and the current folder.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "foundation/WholeLineWriter.h"
#include "model/Utils.h"
#include "testing/FileSizeLimit.h"
#include "testing/TestRoot.h"

using ZTL::Utils;

namespace {

// One checked conversion: the text, whether an end position is asked for, and the outcome.
template <typename T>
struct NumberCase {
    const char* text;
    bool withEnd;
    bool ok;
    // Compared only when ok is true; rows that must fail carry a 0 here that means nothing.
    T value;
    // Compared only when ok and withEnd are both true. It counts the characters used, so it is
    // also the index of the first one left over.
    size_t end;
};

// Runs a table for one target type. The type's name is passed as text because the failure messages
// need it and a template parameter has no printable name.
template <typename T>
void runNumberCases(const std::vector<NumberCase<T>>& cases, const char* type) {
    for (const auto& c : cases) {
        // 77 is a marker: a failed conversion must leave it in place, so callers can rely on a
        // default they set beforehand. It fits even the smallest type tested, signed char.
        T out = T(77);
        size_t end = 999;
        // Asking for the end position changes the rule as well as the output: with a null pointer
        // the whole text must be a number, with a pointer leftover text is allowed.
        const bool ok = Utils::TryStringToNumber(c.text, out, c.withEnd ? &end : nullptr);
        EXPECT_EQ(ok, c.ok) << type << " '" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(out, c.value) << type << " '" << c.text << "'";
            if (c.withEnd) {
                EXPECT_EQ(end, c.end) << type << " '" << c.text << "'";
            }
        } else {
            EXPECT_EQ(out, T(77)) << "output written on failure: " << type << " '" << c.text;
        }
    }
}

}  // namespace

TEST(UtilsNumbers, SignedTargets) {
    // "42abc" fails without an end position and gives 42 with end 2 when one is asked for. Leading
    // blanks are accepted, but trailing ones count as leftover text. An empty text fails either
    // way, and 99999999999 is refused because it exceeds the int maximum, 2147483647.
    runNumberCases<int>({{"42", false, true, 42, 0},
                         {"42abc", false, false, 0, 0},
                         {"42abc", true, true, 42, 2},
                         {" 7", false, true, 7, 0},
                         {"-12", false, true, -12, 0},
                         {"", false, false, 0, 0},
                         {"", true, false, 0, 0},
                         {"99999999999", false, false, 0, 0},
                         {"2147483647", false, true, 2147483647, 0},
                         {"abc", true, false, 0, 0},
                         {"7 ", false, false, 0, 0}},
                        "int");
    // Values just outside -128 to 127 must be refused, not wrapped: cut down to eight bits, 128
    // would turn into -128.
    runNumberCases<signed char>({{"-128", false, true, -128, 0},
                                 {"127", false, true, 127, 0},
                                 {"128", false, false, 0, 0},
                                 {"-129", false, false, 0, 0},
                                 {"12x", true, true, 12, 2}},
                                "signed char");
    runNumberCases<short>({{"-32768", false, true, -32768, 0},
                           {"32767", false, true, 32767, 0},
                           {"32768", false, false, 0, 0}},
                          "short");
    // The largest 64-bit value passes and the next one fails. The expected limits assume a long of
    // 64 bits, as on 64-bit Linux.
    runNumberCases<long>({{"9223372036854775807", false, true, 9223372036854775807L, 0},
                          {"9223372036854775808", false, false, 0, 0},
                          {"-5", false, true, -5, 0}},
                         "long");
    // An exponent is not part of an integer, so "1e3" stops after the first digit and gives 1, not
    // 1000.
    runNumberCases<long long>(
        {{"-9223372036854775808", false, true, INT64_MIN, 0}, {"1e3", true, true, 1, 1}},
        "long long");
}

// The standard strtoul family accepts a minus sign and wraps the value, so "-1" would become the
// type's maximum. Here a sign is refused, also behind a leading blank.
TEST(UtilsNumbers, UnsignedTargetsRefuseNegativeText) {
    runNumberCases<unsigned char>({{"255", false, true, 255, 0},
                                   {"256", false, false, 0, 0},
                                   {"-1", false, false, 0, 0},
                                   {"0", false, true, 0, 0}},
                                  "unsigned char");
    // "-0" is refused too, although its value would fit: the minus sign decides, not the number.
    runNumberCases<unsigned short>({{"65535", false, true, 65535, 0},
                                    {"65536", false, false, 0, 0},
                                    {"-0", false, false, 0, 0}},
                                   "unsigned short");
    runNumberCases<unsigned int>({{"4294967295", false, true, 4294967295u, 0},
                                  {"4294967296", false, false, 0, 0},
                                  {"-1", false, false, 0, 0},
                                  {" -1", false, false, 0, 0}},
                                 "unsigned int");
    runNumberCases<unsigned long>({{"18446744073709551615", false, true, ULONG_MAX, 0},
                                   {"18446744073709551616", false, false, 0, 0},
                                   {"-1", false, false, 0, 0},
                                   {" -1", false, false, 0, 0}},
                                  "unsigned long");
    // With an end position the trailing blank is allowed and left over, so "12 " ends at 2.
    runNumberCases<unsigned long long>({{"18446744073709551615", false, true, ULLONG_MAX, 0},
                                        {"-1", false, false, 0, 0},
                                        {"12 ", true, true, 12, 2}},
                                       "unsigned long long");
}

TEST(UtilsNumbers, FloatingTargets) {
    // An exponent is valid here, so " -2e3" gives -2000. Values too large for the type, 1e400 for
    // double and 1e50 for float, are failures and not infinity.
    runNumberCases<double>({{"1.5", false, true, 1.5, 0},
                            {" -2e3", false, true, -2000.0, 0},
                            {"1.5x", false, false, 0, 0},
                            {"1.5x", true, true, 1.5, 3},
                            {"1e400", false, false, 0, 0},
                            {"", false, false, 0, 0}},
                           "double");
    runNumberCases<float>({{"0.25", false, true, 0.25f, 0}, {"1e50", false, false, 0, 0}}, "float");
    runNumberCases<long double>({{"3.5", false, true, 3.5L, 0}, {"x", false, false, 0, 0}},
                                "long double");
}

TEST(UtilsNumbers, HexBase) {
    int out = 0;
    // The last argument is the base: "ff" is 15 * 16 + 15 = 255.
    EXPECT_TRUE(Utils::TryStringToNumber("ff", out, nullptr, 16));
    EXPECT_EQ(out, 255);
}

// Words match whatever their letter case, and a single "t" or "f" is enough. Numbers count as true
// when above zero, so "5" is true while "0" and "-2" are false. "yes" is not known, and a trailing
// blank spoils "true ".
TEST(UtilsBool, Table) {
    struct Case {
        const char* text;
        bool ok;
        bool value;
    } cases[] = {
        {"TRUE", true, true},   {"T", true, true},  {"1", true, true},       {"5", true, true},
        {"False", true, false}, {"f", true, false}, {"0", true, false},      {"-2", true, false},
        {"yes", false, false},  {"", false, false}, {"true ", false, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a call that reports success without
        // writing the result is caught.
        bool out = !c.value;
        EXPECT_EQ(Utils::TryStringToBool(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
    // The second argument is returned for text that cannot be read as a truth value; for "f" it is
    // ignored.
    EXPECT_TRUE(Utils::StringToBool("yes", true));
    EXPECT_FALSE(Utils::StringToBool("yes", false));
    EXPECT_FALSE(Utils::StringToBool("f", true));
    size_t end = 0;
    bool out = false;
    // With an end position, text may follow the value: "3 apples" is read as the number 3 and ends
    // after one character. For a word the end is its length, 4 for "True".
    EXPECT_TRUE(Utils::TryStringToBool("3 apples", out, &end));
    EXPECT_TRUE(out);
    EXPECT_EQ(end, 1u);
    EXPECT_TRUE(Utils::TryStringToBool("True", out, &end));
    EXPECT_EQ(end, 4u);
}

// Many of these lines fix the edge cases. The empty text is a prefix and a part of any text, and
// splitting always gives at least one piece, so "" splits into one empty string and "," into two.
TEST(UtilsText, EditsAndTests) {
    EXPECT_TRUE(Utils::StringStartsWith("abc", ""));
    EXPECT_FALSE(Utils::StringStartsWith("ab", "abc"));
    EXPECT_TRUE(Utils::StringEndsWith("abc", "bc"));
    EXPECT_FALSE(Utils::StringEndsWith("c", "bc"));
    EXPECT_TRUE(Utils::StringContains("abc", ""));
    EXPECT_TRUE(Utils::StringContains("abc", 'b'));
    EXPECT_TRUE(Utils::StringContainsCaseInsensitive("Hello World", "WORLD"));
    EXPECT_TRUE(Utils::StringEqualsCaseInsensitive("MiXeD", "mixed"));
    EXPECT_EQ(Utils::StringSplit("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(Utils::StringSplit("", ','), (std::vector<std::string>{""}));
    EXPECT_EQ(Utils::StringSplit(",", ','), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(Utils::StringVectorJoin({"a", "b", "c"}, '/'), "a/b/c");
    EXPECT_EQ(Utils::StringVectorJoin({}, '/'), "");
    std::vector<std::string> list{"a", "b"};
    // Appends just what the list lacks, in order. "b" is already there, and the second "c" is
    // skipped because the first was added a moment before.
    Utils::MergeStringVector(list, {"b", "c", "c", "d"});
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(Utils::StringInVector("c", list));
    EXPECT_FALSE(Utils::StringInVector("C", list));
    EXPECT_EQ(Utils::Int64ToString(-9000000000LL), "-9000000000");
    EXPECT_EQ(Utils::IntToString(-3), "-3");
    EXPECT_EQ(Utils::LongToString(12), "12");
    // Matches do not overlap: "aaaa" holds "aa" at 0 and 2, and the one at 1 is not counted. An
    // empty search text counts as 0.
    EXPECT_EQ(Utils::SubstringCount("aaaa", "aa"), 2);
    EXPECT_EQ(Utils::SubstringCount("", "a"), 0);
    EXPECT_EQ(Utils::SubstringCount("a", ""), 0);
    // The arguments are the text to find, its replacement and the text to edit. Inserted text is
    // not searched again, otherwise replacing "a" by "aa" would never end; two letters become
    // four.
    EXPECT_EQ(Utils::ReplaceAll("a", "aa", "aa"), "aaaa");
    // An empty search text changes nothing here, whereas ReplaceToken below matches it at the
    // start and puts the value in front.
    EXPECT_EQ(Utils::ReplaceAll("", "x", "abc"), "abc");
    // Replaces the first match only, so the second "*" stays.
    EXPECT_EQ(Utils::ReplaceToken("*", "0", "1.*.*"), "1.0.*");
    EXPECT_EQ(Utils::ReplaceToken("", "v", "abc"), "vabc");
    EXPECT_EQ(Utils::ReplaceToken("z", "v", "abc"), "abc");
    EXPECT_EQ(Utils::RemoveAll('-', "a-b--c"), "abc");
    EXPECT_EQ(Utils::RemoveAllNonDigits("a1-2 b3"), "123");
    EXPECT_EQ(Utils::ReplaceAllChar("a.b.c", '.', '_'), "a_b_c");
    EXPECT_EQ(Utils::TrimWS("  a b  "), "a b");
    EXPECT_EQ(Utils::TrimWS(" \t\n "), "");
    // The explicit length keeps the zero byte inside the string. Trim cuts the text at that byte,
    // and in the next line strips the blanks from what is left.
    EXPECT_EQ(Utils::Trim(std::string("a\0b", 3)), "a");
    EXPECT_EQ(Utils::Trim(std::string(" x \0 y", 6)), "x");
}

// Quotes are removed from each end independently: they need not match, and one side alone is
// enough. A single quote character gives an empty text, and quotes in the middle stay.
TEST(UtilsText, TrimQuotes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},       {"\"abc\"", "abc"}, {"\"abc'", "abc"}, {"'abc", "abc"},
                 {"abc", "abc"}, {"\"", ""},         {"''", ""},        {"a\"b", "a\"b"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::TrimQuotes(c.in), c.out) << c.in;
    }
}

TEST(UtilsJson, FlatDictionary) {
    const auto flat = Utils::JsonTextToFlatDictionary(
        R"({"a": true, "b": 2, "c": "x", "d": null, "e": [1], "f": {"g": 1}, "h": 1.5,)"
        R"( "i": 1234567, "j": false})");
    // Only truth values, numbers and strings survive; null, the array and the nested object are
    // left out. Numbers are written with six significant digits, so 1234567 comes out as
    // "1.23457e+06".
    const ZTL::FlatDictionary expected{{"a", "true"}, {"b", "2"},           {"c", "x"},
                                       {"h", "1.5"},  {"i", "1.23457e+06"}, {"j", "false"}};
    EXPECT_EQ(flat, expected);
    // Text that cannot be parsed gives an empty dictionary, while valid JSON that is no object
    // throws. Callers have to expect both.
    EXPECT_TRUE(Utils::JsonTextToFlatDictionary("not json").empty());
    EXPECT_TRUE(Utils::JsonTextToFlatDictionary("").empty());
    EXPECT_THROW(Utils::JsonTextToFlatDictionary("[1, 2]"), std::runtime_error);
    EXPECT_THROW(Utils::JsonTextToFlatDictionary("\"text\""), std::runtime_error);
}

TEST(UtilsLog, AppendsOneLinePerCall) {
    const std::string path = ZT::test::TestRoot::makeFolder("logs") + "/lib.log";
    // The file does not exist before the first call, and the second call must add to it rather
    // than replace it.
    Utils::Log("starting", "Product.cpp", 120, path);
    Utils::Log("second", "Other.cpp", 7, path);
    std::ifstream in(path);
    std::string line1, line2, extra;
    ASSERT_TRUE(std::getline(in, line1));
    ASSERT_TRUE(std::getline(in, line2));
    EXPECT_FALSE(std::getline(in, extra));
    // The line is a bracket, a time stamp of 24 characters, then the source name, line number and
    // message.
    ASSERT_EQ(line1.size(), 1 + 24 + std::string(" Product.cpp:120] starting").size());
    EXPECT_EQ(line1[0], '[');
    // The stamp fills positions 1 to 24: 19 characters up to the seconds, then ".000Z" from 20.
    // The fixed text therefore starts at 25, and the checks can skip the part that changes with
    // the time.
    EXPECT_EQ(line1.substr(20, 5), ".000Z");
    EXPECT_EQ(line1.substr(25), " Product.cpp:120] starting");
    EXPECT_EQ(line2.substr(25), " Other.cpp:7] second");
    // A log file that cannot be opened is ignored.
    Utils::Log("lost", "x.cpp", 1, ZT::test::TestRoot::path() + "/missing/dir/file.log");
}

// A file that cannot take a whole line (a full disk; here a size limit in a child process) gets
// no part of one, and the line is counted as dropped.
TEST(UtilsLog, AFileThatCannotTakeTheLineGetsNoPartOfIt) {
    const std::string path = ZT::test::TestRoot::makeFolder("full") + "/lib.log";
    constexpr uint64_t kRoomBytes = 100;
    constexpr int kCalls = 3;
    // The calls run in a child process, so the size limit does not reach the other tests. The
    // child's counter would be lost with it, so the count is handed back as the result.
    const int64_t dropped = ZT::test::RunUnderFileSizeLimit(kRoomBytes, [&] {
        for (int i = 0; i < kCalls; ++i) {
            // The message has 30 + 4 characters. With 43 characters in front and the line end,
            // that makes 78 bytes, leaving 22 free, too few for another line.
            Utils::Log(std::string(30, 'x') + " end", "Product.cpp", 120, path);
        }
        return static_cast<int64_t>(ZT::WholeLineWriter::TotalDropped());
    });
    ASSERT_GE(dropped, 0);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two lines of 78 bytes do not fit in 100: one line, whole, and two dropped.
    ASSERT_FALSE(text.empty());
    // The first line must end with its own last word, and the next check wants its line break to
    // be the last byte, so no piece of a second line follows.
    EXPECT_EQ(text.substr(text.size() - 5), " end\n") << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_EQ(dropped, kCalls - 1);
}

TEST(UtilsProcess, MockProcessIdAndEnvironment) {
    EXPECT_EQ(Utils::GetProcessId(), static_cast<int64_t>(::getpid()));
    // The mock replaces the id for the whole process until it is set to 0, so it has to be reset
    // before the test ends.
    Utils::SetMockProcessId(4242);
    EXPECT_EQ(Utils::GetProcessId(), 4242);
    Utils::SetMockProcessId(0);
    EXPECT_EQ(Utils::GetProcessId(), static_cast<int64_t>(::getpid()));

    EXPECT_TRUE(Utils::SetEnv("ZTL_TEST_VAR", "one"));
    EXPECT_EQ(Utils::GetEnv("ZTL_TEST_VAR"), "one");
    EXPECT_TRUE(Utils::SetEnv("ZTL_TEST_VAR", "two"));
    EXPECT_EQ(Utils::GetEnv("ZTL_TEST_VAR"), "two");
    // An empty value removes the variable instead of storing an empty text, which is why getenv is
    // asked directly: it returns null for a variable that is not set.
    EXPECT_TRUE(Utils::SetEnv("ZTL_TEST_VAR", ""));
    EXPECT_EQ(::getenv("ZTL_TEST_VAR"), nullptr);
    ::setenv("USER", "someone", 1);
    EXPECT_EQ(Utils::GetUser(), "someone");
    // Without USER (a service, sudo, a container) the account database still names the user.
    ::unsetenv("USER");
    const struct passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(Utils::GetUser(), self->pw_name);
    EXPECT_GE(Utils::PreciseClockTime(), 0.0);
    EXPECT_EQ(Utils::GetOSAbbreviation(), "linux");
}

// The number is taken from the first "ERROR(" in the message. Without that mark or its closing
// bracket the result is -1. With both present but no usable number between them, as with letters,
// nothing, or a value too large for 32 bits, it is 0.
TEST(UtilsProcess, ErrorNumberOfAnException) {
    struct Case {
        const char* message;
        int32_t code;
    } cases[] = {
        {"Request failed ERROR(401)", 401},
        {"ERROR(abc)", 0},
        {"ERROR(12", -1},
        {"no code", -1},
        {"x ERROR(-3) y", -3},
        {"ERROR() then", 0},
        {"ERROR(1) ERROR(2)", 1},
        {"ERROR(99999999999)", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::ConvertExceptionToError(std::runtime_error(c.message)), c.code)
            << c.message;
    }
}

namespace {

std::string writeScript(const std::string& name, const std::string& body) {
    const std::string path = ZT::test::TestRoot::makeFolder("scripts") + "/" + name;
    // The temporary stream is closed at the end of the statement, so the script is completely
    // written before it is made executable and run.
    std::ofstream(path) << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

// The ending picks the interpreter and its letter case counts, so "X.SH" is run directly, as is a
// file without an ending. Bash has a fixed path, while the others are given by name.
TEST(UtilsScripts, InterpreterChosenByEnding) {
    struct Case {
        const char* path;
        std::vector<std::string> argv;
    } cases[] = {
        {"/tmp/x.sh", {"/bin/bash", "/tmp/x.sh"}}, {"/tmp/X.SH", {"/tmp/X.SH"}},
        {"/tmp/a.py", {"python3", "/tmp/a.py"}},   {"/tmp/a.pl", {"perl", "/tmp/a.pl"}},
        {"/tmp/a.rb", {"ruby", "/tmp/a.rb"}},      {"/tmp/tool", {"/tmp/tool"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::ScriptArguments(c.path), c.argv) << c.path;
    }
}

TEST(UtilsScripts, RunsWithoutAShellAndReportsTheExitStatus) {
    // A path holding shell syntax names a file; it is never re-read as a command.
    ASSERT_EQ(::chdir(ZT::test::TestRoot::path().c_str()), 0);
    const std::string marker = ZT::test::TestRoot::path() + "/injected";
    // The quote, semicolons and blanks are part of the file name. The script gets no arguments, so
    // $1 is empty and it prints "out-".
    const std::string path =
        writeScript("a\"; touch injected; echo \".sh", "echo out-$1\nexit 3\n");
    std::string output = "kept:";
    // The captured output is appended to the text already there, unlike RunCommand, which replaces
    // it. The return value is the plain exit status.
    EXPECT_EQ(Utils::RunScriptWithCapturedOutput(path, output, true), 3);
    EXPECT_EQ(output, "kept:out-\n");
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);

    // With false the result is a raw wait status, so it has to be taken apart with WIFEXITED and
    // WEXITSTATUS before it can be compared with 3.
    const int raw = Utils::RunScript(path, false);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 3);
    EXPECT_EQ(Utils::RunScript(writeScript("ok.sh", "exit 0\n"), true), 0);
    // A program that cannot be started gives -1, which no exit status can equal, as those run from
    // 0 to 255.
    EXPECT_EQ(Utils::RunScript(ZT::test::TestRoot::path() + "/missing-program", true), -1);
    std::string none;
    EXPECT_EQ(
        Utils::RunScriptWithCapturedOutput(ZT::test::TestRoot::path() + "/missing", none, false),
        -1);
}

TEST(UtilsScripts, RunCommandReplacesOutput) {
    std::string output = "old";
    // printf repeats its format for each argument, so each one shows up closed by a bar. "a b"
    // stays one argument, and "$HOME;ls" is neither expanded nor run.
    EXPECT_EQ(Utils::RunCommand({"printf", "%s|", "a b", "$HOME;ls"}, output), 0);
    EXPECT_EQ(output, "a b|$HOME;ls|");
    // The command prints nothing, so the output of the call before must be gone afterwards.
    EXPECT_EQ(Utils::RunCommand({"sh", "-c", "exit 7"}, output), 7);
    EXPECT_EQ(output, "");
    // An empty argument list has no program to run and is reported like one that cannot be
    // started.
    EXPECT_EQ(Utils::RunCommand({}, output), -1);
    EXPECT_EQ(Utils::RunCommand({"/nonexistent/tool"}, output), -1);
}

// Covers sequences of one to four bytes, sequences cut short, a continuation byte on its own, and
// a lead byte followed by a plain character. The five-byte form is refused because UTF-8 ends at
// four bytes. An empty text is valid.
TEST(UtilsEncodings, Utf8Check) {
    struct Case {
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"\xC3\xA9", true},
        {"\xC3", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"", true},
        {"plain", true},
        {"\x80", false},
        {"\xE2\x82\xAC", true},
        {"\xE2\x82", false},
        {"\xF0\x9F\x98\x80", true},
        {"\xC3\x28", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::IsUtf8(c.bytes), c.utf8);
    }
}

TEST(UtilsEncodings, Conversions) {
    // Latin-1 ends at U+00FF, so U+00E9 becomes one byte while U+20AC has no place and turns into
    // the substitute.
    EXPECT_EQ(Utils::WideToLatin1(U"\u00E9\u20AC", '?'), "\xE9?");
    // The "A" is written as \x41 because a plain letter A after \xE9 would be read as another hex
    // digit.
    EXPECT_EQ(Utils::Latin1ToWide("\xE9\x41"), U"\u00E9A");
    EXPECT_EQ(Utils::Utf8ToWide("\xC3\xA9\xE2\x82\xAC"), U"\u00E9\u20AC");
    EXPECT_EQ(Utils::CodePageToWide("\xF0\x9F\x98\x80"), U"\U0001F600");
    // Invalid input gives an empty result for the whole text, so a caller that must tell it from
    // empty input has to check beforehand, for example with IsUtf8.
    EXPECT_EQ(Utils::Utf8ToWide("\xE9"), U"");
    EXPECT_EQ(Utils::Utf8ToWide("\xC0\x80"), U"");      // overlong
    EXPECT_EQ(Utils::Utf8ToWide("\xED\xA0\x80"), U"");  // surrogate
    EXPECT_EQ(Utils::WideToUtf8(U"\u00E9\u20AC\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // U+10FFFF is the last code point, so 0x110000 cannot be encoded, and the conversion gives an
    // empty text.
    EXPECT_EQ(Utils::WideToUtf8(std::u32string(1, char32_t(0x110000))), "");
    EXPECT_EQ(Utils::WideToCodePage(U"a"), "a");
    // A lone \xE9 would be a letter in Latin-1, but the detection does not fall back to that: text
    // that is not valid UTF-8 gives an empty result.
    EXPECT_EQ(Utils::AutodetectToUtf8("\xE9"), "");
    EXPECT_EQ(Utils::AutodetectToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(Utils::AutodetectToCodePage("x"), "x");
    EXPECT_EQ(Utils::AutodetectToLatin1("\xC3\xA9", '?'), "\xE9");
    EXPECT_EQ(Utils::AutodetectToWide("\xC3\xA9"), U"\u00E9");
    // Latin-1 survives a round trip through wide text.
    std::string all;
    // Starts at 1, so the text holds each byte value except zero.
    for (int i = 1; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    EXPECT_EQ(Utils::WideToLatin1(Utils::Latin1ToWide(all), '?'), all);
    // The same bytes go the longer way, through wide text to UTF-8 and back. Values from 128 up
    // take two bytes in between and must return as one.
    EXPECT_EQ(Utils::AutodetectToLatin1(Utils::WideToUtf8(Utils::Latin1ToWide(all)), '?'), all);
}
