// Every log writer of ours on a file that cannot take a whole line (a full disk; here a file size
// limit in a child process): no part of a line reaches the file, and the lines lost are counted.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include "foundation/Log4Cpp.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/WholeLineWriter.h"
#include "testing/FileSizeLimit.h"
#include "testing/TestRoot.h"

namespace {
namespace whole_line_log_test {

constexpr int kLines = 40;
// About a third of the lines fit; the limit falls inside one of them.
constexpr uint64_t kRoomBytes = 1500;
constexpr const char* kLineEnd = " end";

std::string message(int i) {
    return "line " + std::to_string(i) + " " + std::string(60, 'x') + kLineEnd;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Sets the writer up, then in a child process under the size limit logs kLines lines through
// it; the lines the child's writers counted as dropped, or -1 when the child failed.
int64_t logInChildUnderLimit(
    const std::function<std::function<void(const std::string&)>()>& setUp) {
    std::function<void(const std::string&)> log;
    return ZT::test::RunUnderFileSizeLimit(
        kRoomBytes,
        [&] {
            for (int i = 0; i < kLines; ++i) {
                log(message(i));
            }
            return static_cast<int64_t>(ZT::WholeLineWriter::TotalDropped());
        },
        [&] {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            log = setUp();
        });
}

TEST(WholeLineLog, AFileThatCannotTakeALineGetsNoPartOfItAndTheLossIsCounted) {
    const std::string dir = ZT::test::TestRoot::makeFolder("full");
    struct Case {
        const char* name;
        std::string file;
        std::function<std::function<void(const std::string&)>()> setUp;
    } cases[] = {
        {"the service's configured log", dir + "/service.log",
         [&] {
             const std::string config = dir + "/logging.config";
             ZTL::Log4Cpp::WriteDefaultLoggingConfiguration(config, "service.log", dir, false);
             ZTL::Log4Cpp::ReadLoggingConfiguration(config);
             return
                 [](const std::string& text) { log4cpp::Category::getInstance("main").info(text); };
         }},
        {"a file appender", dir + "/appender.log",
         [&] {
             ZTL::Log4Cpp::AddFileAppenderToCategory("whole.file", dir + "/appender.log", "wf");
             return [](const std::string& text) {
                 log4cpp::Category::getInstance("whole.file").info(text);
             };
         }},
        {"an appender on a descriptor", dir + "/descriptor.log",
         [&] {
             const int fd = ::open((dir + "/descriptor.log").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
             ZTL::Log4Cpp::AddFileDescriptorAppenderToCategory("whole.fd", fd, "wd");
             ::close(fd);
             return [](const std::string& text) {
                 log4cpp::Category::getInstance("whole.fd").info(text);
             };
         }},
        {"a logging component", dir + "/component.log",
         [&] {
             auto* logger = new ZT::Logger();  // the child ends without freeing it
             logger->setDefaultLogPath(dir + "/component.log");
             ZT::LoggingComponent* component = logger->getLoggingComponent("Whole");
             return [component](const std::string& text) { component->log(ZT::kLogInfo, text); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t dropped = logInChildUnderLimit(c.setUp);
        ASSERT_GE(dropped, 0) << "the child failed";
        const std::string text = readFile(c.file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::istringstream lines(text);
        int whole = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("log lines dropped") != std::string::npos) {
                continue;
            }
            ASSERT_NE(line.find("line " + std::to_string(whole) + " "), std::string::npos) << line;
            EXPECT_EQ(line.substr(line.size() - std::string(kLineEnd).size()), kLineEnd) << line;
            ++whole;
        }
        EXPECT_GT(whole, 0);
        EXPECT_GT(dropped, 0);
        EXPECT_EQ(whole + dropped, kLines) << text;
    }
}

}  // namespace whole_line_log_test
}  // namespace
