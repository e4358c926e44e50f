/*
 * Runs the file logger end to end: components are asked for by name, lines are logged, and the
 * resulting files or captured console output are compared. A component takes its path and minimum
 * level from the logger when it is made, so the tests set these before the first
 * getLoggingComponent call for a name, except where a late change is the point. Most state lives
 * in a local Logger and a folder from the fixture. The SharedLogger tests instead work on one
 * instance for the whole process, where the first use decides which logger it is.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Logger.h"
#include "testing/TestRoot.h"

namespace {
namespace logger_test {

using ZT::Logger;
using ZT::LoggingComponent;

// A log that was not created reads as an empty string, so it shows up as a wrong line count in the
// test and not as an error here.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// "yy-mm-dd hh:mm:ss " followed by the rest.
bool hasTimestampThen(const std::string& line, const std::string& rest) {
    // Here d stands for a digit and other characters for themselves. The shape is 18 characters
    // long, including the blank before the rest.
    const std::string shape = "dd-dd-dd dd:dd:dd ";
    // Comparing the exact length rules out extra text and also keeps line[i] below within range.
    // For the rest "[INF] Job: by hand", 18 characters long, the line must have 36.
    if (line.size() != shape.size() + rest.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        // isdigit is undefined for negative values, which a plain char can hold, hence the cast.
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                            : line[i] != shape[i]) {
            return false;
        }
    }
    return line.compare(shape.size(), std::string::npos, rest) == 0;
}

// Writes one byte and lets truncate extend the file with zeros, so megabytes need not be written.
// The temporary stream is closed before truncate runs. A failed assertion here leaves this helper
// but not the test that called it.
void makeFileOfSize(const std::string& path, off_t size) {
    std::ofstream(path).put('x');
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

class LoggerFiles : public ::testing::Test {
  protected:
    // Runs before each test of this fixture, on a new fixture object.
    void SetUp() override { dir = ZT::test::TestRoot::makeFolder("logs"); }
    std::string dir;
};

TEST_F(LoggerFiles, LinesHaveTimeLevelTagAndComponent) {
    Logger logger;
    // Nothing here makes the folder sub, so the logger has to create it before it can open the
    // file.
    logger.setDefaultLogPath(dir + "/sub/app.log");
    LoggingComponent* job = logger.getLoggingComponent("Job");
    const struct {
        int level;
        const char* tag;
    } levels[] = {{ZT::kLogDebug, "[DBG]"},
                  {ZT::kLogInfo, "[INF]"},
                  {ZT::kLogWarning, "[WRN]"},
                  {ZT::kLogError, "[ERR]"},
                  {ZT::kLogCritical, "[CRT]"}};
    for (const auto& l : levels) {
        job->log(l.level, "JobManager initialized");
    }
    // The calling pattern of every caller: prep into an own stream, then logString.
    std::ostringstream line;
    // prepInfo puts the time, tag and component name into the caller's stream and returns it for
    // the message. logString then takes the finished text, so the line must not get a second
    // prefix.
    job->prepInfo(line) << "by hand";
    job->logString(line.str(), ZT::kLogInfo);

    // The logger is still alive here, so the lines must reach the file as they are logged and not
    // when it is destroyed.
    const auto lines = linesOf(readFile(dir + "/sub/app.log"));
    ASSERT_EQ(lines.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(
            hasTimestampThen(lines[i], std::string(levels[i].tag) + " Job: JobManager initialized"))
            << lines[i];
    }
    EXPECT_TRUE(hasTimestampThen(lines[5], "[INF] Job: by hand")) << lines[5];
}

TEST_F(LoggerFiles, MinimumLevelDropsLowerLines) {
    Logger logger;
    logger.setDefaultLogPath(dir + "/app.log");
    LoggingComponent* ui = logger.getLoggingComponent("UI");
    EXPECT_EQ(ui->getMinLogLevel(), 0);
    // The minimum itself still passes: of the levels 0 to 4, the lines for 2, 3 and 4 remain.
    ui->setMinLogLevel(ZT::kLogWarning);
    for (int level = 0; level <= 4; ++level) {
        ui->log(level, "level " + std::to_string(level));
    }
    const auto lines = linesOf(readFile(dir + "/app.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("level 2"), std::string::npos);
    EXPECT_NE(lines[2].find("level 4"), std::string::npos);

    logger.setDefaultMinLogLevel(ZT::kLogError);
    EXPECT_EQ(logger.getLoggingComponent("Later")->getMinLogLevel(), ZT::kLogError);
    EXPECT_EQ(ui->getMinLogLevel(), ZT::kLogWarning);  // existing components keep theirs
}

// The limit is 9 * 1024 * 1024 = 9437184 bytes and must be exceeded: a file of exactly that size
// is appended to, one byte more and it is moved aside.
TEST_F(LoggerFiles, RotatesOnlyFilesAboveNineMebibytes) {
    const struct {
        std::string name;
        off_t size;
        bool rotated;
        std::string rotatedName;
    } cases[] = {
        {"exact.log", 9437184, false, "exact_1.log"},
        {"over.log", 9437185, true, "over_1.log"},
        {"app 1.log", 10000000, true, "app 1_1.log"},
        {"plain", 9437185, true, "plain_1"},
    };
    // The files must have their size before the logger first opens them, because that is when an
    // old log is found too large.
    for (const auto& c : cases) {
        makeFileOfSize(dir + "/" + c.name, c.size);
    }
    // The target name for "app 1.log" is already taken. The size check below, 10000000 bytes,
    // shows that the rotated file replaces this older one.
    std::ofstream(dir + "/app 1_1.log") << "older generation";

    Logger logger;
    for (const auto& c : cases) {
        // The file name also serves as the component name, which gives each case its own path
        // within one logger.
        logger.setComponentLogPath(c.name, dir + "/" + c.name);
        logger.getLoggingComponent(c.name)->log(ZT::kLogInfo, "fresh");
        struct stat st;
        ASSERT_EQ(::stat((dir + "/" + c.name).c_str(), &st), 0);
        if (c.rotated) {
            // The new file holds just the fresh line, for "app 1.log" 18 + 6 + 9 + 7 characters
            // and a line feed, 41 bytes.
            EXPECT_LT(st.st_size, 100) << c.name;
            ASSERT_EQ(::stat((dir + "/" + c.rotatedName).c_str(), &st), 0) << c.name;
            // An unchanged size shows that the old log was moved whole and that the fresh line did
            // not go into it.
            EXPECT_EQ(st.st_size, c.size) << c.name;
        } else {
            EXPECT_GT(st.st_size, c.size) << c.name;  // appended to
            EXPECT_NE(::access((dir + "/" + c.rotatedName).c_str(), F_OK), 0) << c.name;
        }
    }
    // The suffix goes before the extension, and a number already in the name is not counted up.
    // Without an extension it goes at the end, as in plain_1.
    EXPECT_EQ(Logger::rotatedPath("/var/log/app 1.log"), "/var/log/app 1_1.log");
}

// Six threads write through three components, two of which share a file. If A and B had separate
// streams or locks, their lines could mix or get lost.
TEST_F(LoggerFiles, ComponentsWithTheSamePathShareOneStream) {
    Logger logger;
    logger.setDefaultLogPath(dir + "/shared.log");
    logger.setComponentLogPath("Own", dir + "/own.log");
    LoggingComponent* a = logger.getLoggingComponent("A");
    LoggingComponent* b = logger.getLoggingComponent("B");
    LoggingComponent* own = logger.getLoggingComponent("Own");
    EXPECT_EQ(logger.getLoggingComponent("A"), a);
    EXPECT_EQ(logger.getLogPathForComponent("Own"), dir + "/own.log");

    constexpr int kLines = 300;
    // The long payload makes a torn or mixed line likely to show, since the lines are compared in
    // full below.
    const std::string payload(200, 'p');
    std::vector<std::thread> threads;
    for (LoggingComponent* component : {a, b, own}) {
        for (int t = 0; t < 2; ++t) {
            // The component is copied because the loop variable changes before the thread may run.
            // The payload can be a reference, as the threads are joined before it goes out of
            // scope.
            threads.emplace_back([component, &payload] {
                for (int i = 0; i < kLines; ++i) {
                    component->log(ZT::kLogInfo, payload);
                }
            });
        }
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto shared = linesOf(readFile(dir + "/shared.log"));
    // A and B have two threads each with 300 lines, so 4 * 300 = 1200 lines in the shared file,
    // 600 of them from A.
    ASSERT_EQ(shared.size(), 4u * kLines);
    size_t fromA = 0;
    for (const auto& line : shared) {
        const bool isA = hasTimestampThen(line, "[INF] A: " + payload);
        EXPECT_TRUE(isA || hasTimestampThen(line, "[INF] B: " + payload)) << line;
        fromA += isA ? 1 : 0;
    }
    EXPECT_EQ(fromA, 2u * kLines);
    EXPECT_EQ(linesOf(readFile(dir + "/own.log")).size(), 2u * kLines);
}

TEST_F(LoggerFiles, PathsApplyToComponentsMadeAfterwards) {
    Logger logger;
    // Capture starts before the component is made, so that its console output is caught from the
    // first line.
    testing::internal::CaptureStdout();
    LoggingComponent* early = logger.getLoggingComponent("Early");
    early->log(ZT::kLogInfo, "to the console");
    logger.setDefaultLogPath(dir + "/late.log");
    // Early was made without a path and stays on the console although a default path is now set.
    // Late, made after the change, goes to the file.
    early->log(ZT::kLogInfo, "still the console");
    logger.getLoggingComponent("Late")->log(ZT::kLogInfo, "to the file");
    const std::string console = testing::internal::GetCapturedStdout();
    const auto lines = linesOf(console);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(hasTimestampThen(lines[0], "[INF] Early: to the console"));
    EXPECT_EQ(linesOf(readFile(dir + "/late.log")).size(), 1u);
}

TEST_F(LoggerFiles, RedirectsToTheConsoleAndFallsBackWhenTheFileCannotOpen) {
    Logger logger;
    logger.setDefaultLogPath(dir + "/app.log");
    logger.setDefaultMinLogLevel(ZT::kLogInfo);
    LoggingComponent* ui = logger.getLoggingComponent("UI");
    ui->setMinLogLevel(ZT::kLogError);
    testing::internal::CaptureStdout();
    // Redirecting must keep the component object, since callers hold on to the pointer, but it
    // sets the minimum level back to the logger's default.
    logger.directLoggingComponentToStdOut("UI");
    EXPECT_EQ(logger.getLoggingComponent("UI"), ui);
    EXPECT_EQ(ui->getMinLogLevel(), ZT::kLogInfo);
    // This line would be dropped if the earlier minimum, kLogError, were still in force.
    ui->log(ZT::kLogInfo, "on stdout");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[INF] UI: on stdout"),
              std::string::npos);

    testing::internal::CaptureStderr();
    // No component named Errors exists yet, so redirecting has to work for a name that has not
    // been asked for.
    logger.directLoggingComponentToStdErr("Errors");
    logger.getLoggingComponent("Errors")->log(ZT::kLogError, "on stderr");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[ERR] Errors: on stderr"),
              std::string::npos);

    // A file stands where the log folder should be: the component writes to the console.
    std::ofstream(dir + "/blocker") << "x";
    logger.setComponentLogPath("Blocked", dir + "/blocker/app.log");
    testing::internal::CaptureStdout();
    logger.getLoggingComponent("Blocked")->log(ZT::kLogWarning, "fell back");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[WRN] Blocked: fell back"),
              std::string::npos);
    // A link where the log file should be is not followed.
    ASSERT_EQ(::symlink((dir + "/target").c_str(), (dir + "/link.log").c_str()), 0);
    logger.setComponentLogPath("Linked", dir + "/link.log");
    testing::internal::CaptureStdout();
    logger.getLoggingComponent("Linked")->log(ZT::kLogInfo, "not through the link");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("not through the link"),
              std::string::npos);
    // Opening the log through the link would have created the target, so its absence shows that
    // the link was left alone.
    EXPECT_NE(::access((dir + "/target").c_str(), F_OK), 0);
}

TEST_F(LoggerFiles, DestroyingAndStoppingLeaveNoDanglingStreams) {
    Logger logger;
    logger.setDefaultLogPath(dir + "/app.log");
    LoggingComponent* a = logger.getLoggingComponent("A");
    a->log(ZT::kLogInfo, "before");
    EXPECT_TRUE(logger.destroyLoggingComponent("A"));
    // The name is gone after the first call, so a second one reports false. The pointer a must not
    // be used any more.
    EXPECT_FALSE(logger.destroyLoggingComponent("A"));
    EXPECT_FALSE(logger.destroyLoggingComponent(static_cast<LoggingComponent*>(nullptr)));
    LoggingComponent* b = logger.getLoggingComponent("B");
    // Destroying by pointer works like destroying by name. B wrote nothing, so it does not count
    // in the totals below.
    EXPECT_TRUE(logger.destroyLoggingComponent(b));

    LoggingComponent* c = logger.getLoggingComponent("C");
    c->log(ZT::kLogInfo, "kept");
    logger.stopLogging();
    // The pointer stays valid after stopLogging, and logging through it is silently dropped
    // instead of reaching a closed stream.
    c->log(ZT::kLogInfo, "dropped after stop");
    // The two lines are "before" from A and "kept" from C.
    EXPECT_EQ(linesOf(readFile(dir + "/app.log")).size(), 2u);
    // A component made after the stop opens the file again.
    logger.getLoggingComponent("D")->log(ZT::kLogInfo, "reopened");
    // Three lines and not one: reopening appends to the file and does not cut it.
    EXPECT_EQ(linesOf(readFile(dir + "/app.log")).size(), 3u);
}

TEST_F(LoggerFiles, LogFilesAreNotWorldWritable) {
    // With a mask of 0 the system removes no permission bits, so 0644 has to come from the mode
    // the logger itself asks for. The mask applies to the whole process and is put back after the
    // logger is gone.
    const mode_t old = ::umask(0);
    {
        Logger logger;
        logger.setDefaultLogPath(dir + "/perm.log");
        logger.getLoggingComponent("P")->log(ZT::kLogInfo, "x");
    }
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat((dir + "/perm.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(SharedLogger, InstallingAfterUseThrows) {
    // This first use fixes the shared instance, after which installing another must throw.
    Logger* shared = Logger::getSharedInstance();
    EXPECT_EQ(Logger::getSharedInstance(), shared);
    Logger other;
    try {
        Logger::installAndKeepSharedInstance(&other);
        FAIL() << "a second logger was installed";
    } catch (const std::runtime_error& e) {
        // The text is compared in full, so a change to its wording in the logger must be made here
        // too.
        EXPECT_STREQ(e.what(), "Logger has already been initialized with an class instance");
    }
}

// Counts the calls that arrive through the virtual getLoggingComponent and passes them on, to show
// that users of the shared instance reach the subclass.
class CountingLogger : public Logger {
  public:
    LoggingComponent* getLoggingComponent(const std::string& name) override {
        ++calls;
        return Logger::getLoggingComponent(name);
    }
    int calls = 0;
};

TEST(SharedLogger, InstalledSubclassServesEveryone) {
    auto* mine = new CountingLogger();  // kept for the life of the process
    // This must be the first use of the shared instance in the process. It therefore cannot run
    // after InstallingAfterUseThrows in the same process, as the install would throw.
    Logger::installAndKeepSharedInstance(mine);
    EXPECT_EQ(Logger::getSharedInstance(), mine);
    Logger::getSharedInstance()->getLoggingComponent("Job");
    EXPECT_EQ(mine->calls, 1);
    // There is nothing to compare: the test passes if the null component is accepted without a
    // crash.
    ZT::logTo(nullptr, ZT::kLogInfo, "a missing component logs nothing");
}

}  // namespace logger_test
}  // namespace
