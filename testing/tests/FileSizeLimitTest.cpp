#include "testing/FileSizeLimit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "testing/TestRoot.h"

namespace {
namespace file_size_limit_test {

constexpr uint64_t kRoomBytes = 100;
constexpr size_t kPastTheRoom = 2 * kRoomBytes;

// Writes `size` bytes to a new file: 0 when they were all written, or the errno of the write
// that stopped.
int64_t writeFile(const std::string& path, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    const std::string bytes(size, 'x');
    int64_t error = 0;
    for (size_t at = 0; at < size && error == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + at, size - at);
        if (n < 0) {
            error = errno;
        } else {
            at += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return error;
}

int64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The body's writes stop at the limit with EFBIG (the child lives on to tell); what setUp writes
// is not held to it; the test's own process keeps its limit.
TEST(FileSizeLimit, TheBodyRunsUnderTheLimitAndItsResultComesBack) {
    const std::string folder = ZT::test::TestRoot::makeFolder("limited");
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const int64_t stopped = ZT::test::RunUnderFileSizeLimit(
        kRoomBytes, [&] { return writeFile(folder + "/body", kPastTheRoom); },
        [&] { writeFile(folder + "/setup", kPastTheRoom); });
    EXPECT_EQ(stopped, EFBIG);
    EXPECT_EQ(fileSize(folder + "/body"), static_cast<int64_t>(kRoomBytes));
    EXPECT_EQ(fileSize(folder + "/setup"), static_cast<int64_t>(kPastTheRoom));
    struct rlimit after {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
}

// A child that gives no result fails the test with how it ended, and answers -1.
TEST(FileSizeLimit, AChildWithoutAResultFailsTheTestAndSaysHow) {
    struct Case {
        const char* name;
        int64_t (*body)();
        const char* says;
    } cases[] = {
        {"aborted", []() -> int64_t { std::abort(); }, "died of signal Aborted"},
        {"exited", []() -> int64_t { ::_exit(3); }, "exited with status 3"},
        {"stuck",
         []() -> int64_t {
             for (;;) {
                 ::pause();
             }
         },
         "was still running after 200 ms"},
    };
    constexpr int kStuckMilliseconds = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::TestPartResultArray failures;
        int64_t result = 0;
        {
            const ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &failures);
            result = ZT::test::RunUnderFileSizeLimit(kRoomBytes, c.body, {}, kStuckMilliseconds);
        }
        EXPECT_EQ(result, -1);
        ASSERT_EQ(failures.size(), 1);
        EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find(c.says),
                  std::string::npos)
            << failures.GetTestPartResult(0).message();
    }
}

// In the test's own process: SIGXFSZ ignored or left as it is while the limit holds, and both
// put back afterwards.
TEST(FileSizeLimit, TheLimitAndTheSignalArePutBack) {
    using Signal = ZT::test::FileSizeLimit::Signal;
    struct Case {
        const char* name;
        Signal signal;
        bool ignored;
    } cases[] = {{"ignored", Signal::kIgnored, true}, {"as it is", Signal::kAsItIs, false}};
    const std::string folder = ZT::test::TestRoot::makeFolder("scoped");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct rlimit before {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        {
            const ZT::test::FileSizeLimit limit(kRoomBytes, c.signal);
            ASSERT_TRUE(limit.isSet());
            struct rlimit during {};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &during), 0);
            EXPECT_EQ(during.rlim_cur, kRoomBytes);
            struct sigaction handling {};
            ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &handling), 0);
            EXPECT_EQ(handling.sa_handler == SIG_IGN, c.ignored);
            if (c.ignored) {
                EXPECT_EQ(writeFile(folder + "/file", kPastTheRoom), EFBIG);
            }
        }
        struct rlimit after {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &after), 0);
        EXPECT_EQ(after.rlim_cur, before.rlim_cur);
        struct sigaction handling {};
        ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &handling), 0);
        EXPECT_EQ(handling.sa_handler, SIG_DFL);
    }
}

}  // namespace file_size_limit_test
}  // namespace
