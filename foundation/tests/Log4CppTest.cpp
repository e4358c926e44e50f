/*
 * Drives the log4cpp side of logging through real configuration files and through log4cpp's own
 * categories. Configurations are written and then read back as text, or written by hand and
 * loaded, after which a logged line or a category's priority shows whether they took effect. The
 * logger test runs in the other direction: it gets a component by name, hangs an appender on the
 * category behind it and reads what arrives. Categories belong to the process, not to a test, so
 * the tests that look at a category's priority or appenders use names of their own, and loading a
 * configuration changes the root for whatever runs later in that process.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/StringQueueAppender.hh>

#include "foundation/Log4Cpp.h"
#include "foundation/Log4CppLogger.h"
#include "testing/TestRoot.h"

namespace {
namespace log4cpp_test {

using ZTL::Log4Cpp;

// A missing file gives the same empty string as an empty one, so callers that expect content must
// check for it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// std::getline drops the line feed, so "a" and "a\n" both give one line. A check on the final line
// feed therefore has to look at the raw text.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Log4CppConfiguration, FullVariantHasTheTenLinesAndNoFinalLineFeed) {
    const std::string folder = ZT::test::TestRoot::path() + "/var/log/Veltro";
    const std::string config = ZT::test::TestRoot::makeFolder("cfg") + "/logging.config";
    ASSERT_TRUE(
        Log4Cpp::WriteDefaultLoggingConfiguration(config, "veltro-service.log", folder, false));
    const std::string text = readFile(config);
    // Tested on the raw text, since linesOf would count ten lines with or without a last line
    // feed.
    EXPECT_NE(text.back(), '\n');
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "log4cpp.rootCategory=INFO, console, servicelog");
    // 104857600 is 100 * 1024 * 1024 bytes, so 100 MiB for one file.
    EXPECT_EQ(lines[1], "log4cpp.appender.servicelog.maxFileSize=104857600");
    EXPECT_EQ(lines[2], "log4cpp.appender.servicelog.maxBackupIndex=10");
    EXPECT_EQ(lines[4],
              "log4cpp.appender.servicelog.layout.ConversionPattern="
              "%d{%y-%m-%d %H:%M:%S} [%p] %c: %m%n");
    EXPECT_EQ(lines[6], "log4cpp.appender.servicelog.fileName=" + folder + "/veltro-service.log");
    EXPECT_EQ(lines[7], "log4cpp.appender.console=ConsoleAppender");
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);  // the log folder is made
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also carries, leaving the permissions to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The last argument selects the console-only text. A folder is passed all the same, to show that
// it is then ignored.
TEST(Log4CppConfiguration, ConsoleOnlyVariantMakesNoFolder) {
    const std::string folder = ZT::test::TestRoot::path() + "/never";
    const std::string config = ZT::test::TestRoot::makeFolder("cfg") + "/console.config";
    ASSERT_TRUE(Log4Cpp::WriteDefaultLoggingConfiguration(config, "x.log", folder, true));
    const std::vector<std::string> lines = linesOf(readFile(config));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "log4cpp.rootCategory=INFO, console");
    struct stat st;
    EXPECT_NE(::stat(folder.c_str(), &st), 0);
    // A folder that does not exist cannot take the file.
    EXPECT_FALSE(
        Log4Cpp::WriteDefaultLoggingConfiguration(folder + "/a/b.config", "x.log", "", true));
}

// The appender named bad points into a folder that does not exist. Reading must still succeed and
// leave the root with f alone, so one unusable appender does not cost the program its other logs.
TEST(Log4CppConfiguration, ReadingConfiguresAndDropsAppendersThatCannotOpen) {
    const std::string dir = ZT::test::TestRoot::makeFolder("cfg");
    const std::string log = dir + "/out.log";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read below.
    std::ofstream(dir + "/good.config")
        << "log4cpp.rootCategory=DEBUG, f, bad\n"
        << "log4cpp.appender.f=FileAppender\nlog4cpp.appender.f.fileName=" << log << "\n"
        << "log4cpp.appender.f.layout=PatternLayout\n"
        << "log4cpp.appender.f.layout.ConversionPattern=[%p] %c: %m%n\n"
        << "log4cpp.appender.bad=FileAppender\n"
        << "log4cpp.appender.bad.fileName=" << dir << "/missing/dir/x.log\n"
        << "log4cpp.appender.bad.layout=BasicLayout\n";
    ASSERT_TRUE(Log4Cpp::ReadLoggingConfiguration(dir + "/good.config"));
    EXPECT_EQ(log4cpp::Category::getRoot().getAllAppenders().size(), 1u);
    // The category main has no appender or priority of its own. It takes DEBUG from the root, so
    // info passes, and the event climbs to the root's appender f, whose pattern turns it into
    // "[INFO] main: hello".
    log4cpp::Category::getInstance("main").info("hello");
    EXPECT_EQ(readFile(log), "[INFO] main: hello\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(Log4Cpp::ReadLoggingConfiguration(dir + "/nothing.config"));
    // rfind with position 0 can match at the start alone, which makes this a test for the prefix;
    // the rest of the message is left open.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Logging configuration error: ", 0), 0u);
}

TEST(Log4CppConfiguration, PriorityFromArgumentsLastOneWins) {
    // Both loglevel entries are valid, so the later debug replaces warn, and other=1 is passed
    // over without an error.
    const char* args[] = {"prog", "loglevel=warn", "other=1", "loglevel=debug"};
    EXPECT_TRUE(Log4Cpp::SetCategoryPriorityFromCLIArgs("cli", 4, args, "loglevel"));
    EXPECT_EQ(log4cpp::Category::getInstance("cli").getPriority(), log4cpp::Priority::DEBUG);
    // The key must match as a whole: "level" is not "loglevel", so nothing is found and the result
    // is false.
    const char* none[] = {"prog", "level=warn"};
    EXPECT_FALSE(Log4Cpp::SetCategoryPriorityFromCLIArgs("cli", 2, none, "loglevel"));
    // The entry stands at index 0 and must still be reported, so the scan may not skip the first
    // argument as a program name.
    const char* unknown[] = {"loglevel=loud"};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Log4Cpp::SetCategoryPriorityFromCLIArgs("cli", 1, unknown, "loglevel"));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    // Neither failed call may touch the priority, so DEBUG from the first call still stands.
    EXPECT_EQ(log4cpp::Category::getInstance("cli").getPriority(), log4cpp::Priority::DEBUG);
}

TEST(Log4CppLogger, ComponentsWriteIntoTheirCategoriesAtTheMappedPriority) {
    ZT::Log4CppLogger logger;
    ZT::LoggingComponent* component = logger.getLoggingComponent("fresh.category");
    EXPECT_EQ(logger.getLoggingComponent("fresh.category"), component);
    // exists looks a category up without making it, whereas getInstance creates it. This check
    // must come before the getInstance call below, or it would prove nothing about the component.
    ASSERT_NE(log4cpp::Category::exists("fresh.category"), nullptr);

    // Passing a pointer to addAppender hands the appender over to the category, so the test must
    // not delete it.
    auto* queue = new log4cpp::StringQueueAppender("queue");
    log4cpp::Category& category = log4cpp::Category::getInstance("fresh.category");
    category.addAppender(queue);
    category.setPriority(log4cpp::Priority::WARN);
    for (int level : {0, 1, 2, 3, 4, 7}) {
        component->log(level, "line " + std::to_string(level));
    }
    std::vector<std::string> written;
    while (!queue->getQueue().empty()) {
        // Messages come out oldest first, so written[0] is the line for level 2, the lowest one
        // that passes WARN.
        written.push_back(queue->popMessage());
    }
    // Levels below WARN are dropped (7 counts as INFO); no prefix is added by the component.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_NE(written[0].find("line 2"), std::string::npos);
    EXPECT_EQ(written[0].find("[WRN]"), std::string::npos);

    // log4cpp numbers run the other way from the levels, with smaller values more urgent, so the
    // mapping cannot be a plain offset. Level 7 stands for values outside the known range.
    const struct {
        int level;
        int priority;
    } mapping[] = {{0, log4cpp::Priority::DEBUG}, {1, log4cpp::Priority::INFO},
                   {2, log4cpp::Priority::WARN},  {3, log4cpp::Priority::ERROR},
                   {4, log4cpp::Priority::CRIT},  {7, log4cpp::Priority::INFO}};
    for (const auto& m : mapping) {
        EXPECT_EQ(ZT::L4LogComponent::priorityForLevel(m.level), m.priority) << m.level;
    }

    // Destroying the component strips the category of its appenders, which also frees queue, so it
    // must not be used from here on. The category itself stays registered in log4cpp, which keeps
    // the reference valid.
    EXPECT_TRUE(logger.destroyLoggingComponent("fresh.category"));
    EXPECT_TRUE(category.getAllAppenders().empty());
    EXPECT_NE(logger.getLoggingComponent("fresh.category"), nullptr);
    // The cast selects the overload that takes a component pointer; null is answered with false.
    EXPECT_FALSE(logger.destroyLoggingComponent(static_cast<ZT::LoggingComponent*>(nullptr)));
}

}  // namespace log4cpp_test
}  // namespace
