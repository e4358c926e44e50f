/*
 * Pins down how command text becomes words and how those words become a running program. The word
 * tests check CommandWords::Split and the extraction of a single-quoted value from a command line.
 * The run tests start real programs through RunAndWait and check the status it returns and the
 * descriptors the program sees.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "deploy/CommandWords.h"
#include "deploy/stagehand/ProgramRunner.h"

using ZT::ProgramRunner;

namespace {

TEST(ProgramRunnerWords, SplitsLikeAShellWithoutExpansion) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> words;
    } cases[] = {
        {"service repair --force", true, {"service", "repair", "--force"}},
        {"", true, {}},
        {"  a\t b  ", true, {"a", "b"}},
        {R"(user login "two words" x)", true, {"user", "login", "two words", "x"}},
        {R"(a"b c"d)", true, {"ab cd"}},
        {R"("")", true, {""}},
        {R"(a;b $(touch x) `id` $HOME | >f)",
         true,
         {"a;b", "$(touch", "x)", "`id`", "$HOME", "|", ">f"}},
        {R"("in \"quotes\" \$x \n")", true, {R"(in "quotes" $x \n)"}},
        {R"(a\ b \"c)", true, {"a b", "\"c"}},
        {R"(unterminated "quote)", false, {}},
        {"trailing\\", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words;
        EXPECT_EQ(ZT::CommandWords::Split(c.text, words), c.ok) << c.text;
        // After a failed split only the return value is checked; what is left in words is not
        // pinned down.
        if (c.ok) {
            EXPECT_EQ(words, c.words) << c.text;
        }
    }
}

TEST(ProgramRunnerWords, SingleQuotedValue) {
    // A missing key, an unquoted value and a missing closing quote all give the same empty string
    // as a value that is really empty. The key is found even at the end of a longer word, and the
    // first match wins.
    struct Case {
        const char* line;
        const char* value;
    } cases[] = {
        {"command=runqv1 qv1params='service repair --force'", "service repair --force"},
        {"command=runqv1", ""},
        {"command=runqv1 qv1params='no closing quote", ""},
        {"command=runqv1 qv1params=unquoted", ""},
        {"xqv1params='inside another word' qv1params='second'", "inside another word"},
        {"qv1params='' rest", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgramRunner::SingleQuotedValue(c.line, "qv1params"), c.value) << c.line;
    }
}

TEST(ProgramRunnerRun, WaitStatusesAsAShellReportsThem) {
    EXPECT_EQ(ProgramRunner::RunAndWait("/bin/true", {}), 0);
    // Results are raw wait statuses with the exit code in the high byte, so exit 1 is 1 * 256 =
    // 256.
    EXPECT_EQ(ProgramRunner::RunAndWait("/bin/false", {}), 256);
    EXPECT_EQ(ProgramRunner::RunAndWait("/bin/sh", {"-c", "exit 3"}), 3 * 256);
    EXPECT_EQ(ProgramRunner::RunAndWait("/no/such/program", {}), ProgramRunner::kCannotRun);
    // This file exists but is not executable, so a failed exec must be reported just like a
    // missing program.
    EXPECT_EQ(ProgramRunner::RunAndWait("/etc/passwd", {}), ProgramRunner::kCannotRun);
}

}  // namespace

namespace {

// A program the helper runs holds standard streams of its own (/dev/null) and none of the
// helper's other descriptors, even one left open across exec.
TEST(ProgramRunnerRun, TheProgramGetsOnlyItsOwnStandardStreams) {
    constexpr int kHeldFd = 50;
    const int held = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(held, 0);
    // dup2 leaves close-on-exec off on the new descriptor, so 50 would survive an exec unless the
    // runner closes it.
    ASSERT_EQ(::dup2(held, kHeldFd), kHeldFd);
    ::close(held);
    // $$ stays the main shell's pid even inside $(...). Looking at /proc/self there would show
    // readlink's own descriptors, whose standard output is a pipe.
    const std::string check =
        "[ ! -e /proc/$$/fd/" + std::to_string(kHeldFd) +
        " ] && for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 1; done";
    EXPECT_EQ(ProgramRunner::RunAndWait("/bin/sh", {"-c", check}), 0);
    ::close(kHeldFd);
}

}  // namespace
