#include "foundation/Log4Cpp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <iostream>
#include <vector>

#include <log4cpp/BasicLayout.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/OstreamAppender.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/PropertyConfigurator.hh>

#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"

namespace ZTL {

const char* const kLogCategory_tarnby = "main";
const char* const kLogCategory_ztdeploy_detail = "deploy";
const char* const kLogCategory_ztservice_tasks = "ztservice-tasks";
const char* const kDefaultLogConfigFileName = "tarnby.logging.config";

namespace {

constexpr mode_t kConfigFileMode = 0644;
constexpr mode_t kLogFileMode = 0644;

// Writes the text to a temporary file beside the path, syncs it and renames it over the path,
// so a reader never sees half a configuration.
bool replaceFile(const std::string& path, const std::string& text) {
    std::string folder;
    if (!ZT::FileActionHelper::GetParentFolderPath(path, folder)) {
        folder = ".";
    }
    std::string temporary = folder + "/.logging.config.XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    temporary = name.data();
    bool ok = ::fchmod(fd, kConfigFileMode) == 0;
    for (size_t at = 0; ok && at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        ok = n > 0;
        at += ok ? static_cast<size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

std::string userLogFolder() {
    std::string folder;
    if (ZT::PlatformLocations::getUserLogDir(folder)) {
        return folder;
    }
    ZT::PlatformLocations::getSystemLogDir(folder);
    return folder;
}

}  // namespace

std::string Log4Cpp::DefaultLoggingConfiguration(const std::string& logFilePath, bool consoleOnly) {
    const std::string pattern = kPattern;
    std::string text;
    if (consoleOnly) {
        text += "log4cpp.rootCategory=INFO, console\n";
    } else {
        text += "log4cpp.rootCategory=INFO, console, servicelog\n";
        text +=
            "log4cpp.appender.servicelog.maxFileSize=" + std::to_string(kMaxLogFileBytes) + "\n";
        text +=
            "log4cpp.appender.servicelog.maxBackupIndex=" + std::to_string(kMaxBackupFiles) + "\n";
        text += "log4cpp.appender.servicelog.layout=PatternLayout\n";
        text += "log4cpp.appender.servicelog.layout.ConversionPattern=" + pattern + "\n";
        text += "log4cpp.appender.servicelog=RollingFileAppender\n";
        text += "log4cpp.appender.servicelog.fileName=" + logFilePath + "\n";
    }
    text += "log4cpp.appender.console=ConsoleAppender\n";
    text += "log4cpp.appender.console.layout=PatternLayout\n";
    text += "log4cpp.appender.console.layout.ConversionPattern=" + pattern;
    return text;
}

bool Log4Cpp::WriteDefaultLoggingConfiguration(const std::string& configPath,
                                               const std::string& logFileName,
                                               const std::string& logFolder, bool consoleOnly) {
    const std::string folder = logFolder.empty() ? userLogFolder() + "/Veltro" : logFolder;
    if (!consoleOnly) {
        try {
            ZT::FileActionHelper::CreateFolderIfNotExists(folder, true);
        } catch (...) {
            // The configuration is still written: its reader drops a file it cannot open.
        }
    }
    return replaceFile(configPath,
                       DefaultLoggingConfiguration(folder + "/" + logFileName, consoleOnly));
}

bool Log4Cpp::ReadLoggingConfiguration(const std::string& configPath) {
    try {
        log4cpp::PropertyConfigurator::configure(configPath);
        log4cpp::Category& root = log4cpp::Category::getRoot();
        const log4cpp::AppenderSet appenders = root.getAllAppenders();
        for (log4cpp::Appender* appender : appenders) {
            if (!appender->reopen()) {
                root.removeAppender(appender);
            }
        }
        return true;
    } catch (const std::exception& error) {
        std::cerr << "Logging configuration error: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Logging configuration unknown exception." << std::endl;
    }
    return false;
}

namespace {

// The earlier appender goes first: log4cpp keeps one process-wide entry per appender name, which
// an appender's destructor erases whatever it then points to.
template <typename Make>
void replaceAppender(const std::string& category, const std::string& name, Make make) {
    Log4Cpp::RemoveAppenderFromCategory(category, name);
    log4cpp::Appender* appender = make();
    appender->setLayout(new log4cpp::BasicLayout());
    log4cpp::Category::getInstance(category).addAppender(appender);
}

}  // namespace

void Log4Cpp::AddStdCoutAppenderToCategory(const std::string& category,
                                           const std::string& appenderName) {
    replaceAppender(category, appenderName,
                    [&] { return new log4cpp::OstreamAppender(appenderName, &std::cout); });
}

void Log4Cpp::AddFileAppenderToCategory(const std::string& category, const std::string& path,
                                        const std::string& appenderName) {
    replaceAppender(category, appenderName, [&] {
        return new log4cpp::FileAppender(appenderName, path, true, kLogFileMode);
    });
}

bool Log4Cpp::AddFileDescriptorAppenderToCategory(const std::string& category, int fd,
                                                  const std::string& appenderName) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        return false;
    }
    replaceAppender(category, appenderName,
                    [&] { return new log4cpp::FileAppender(appenderName, own); });
    return true;
}

void Log4Cpp::RemoveAppenderFromCategory(const std::string& category,
                                         const std::string& appenderName) {
    log4cpp::Category& target = log4cpp::Category::getInstance(category);
    // By this category's own appenders: a lookup by name answers from the whole process.
    for (log4cpp::Appender* appender : target.getAllAppenders()) {
        if (appender->getName() == appenderName) {
            target.removeAppender(appender);
        }
    }
}

void Log4Cpp::SetCategoryPriority(const std::string& category, int priority) {
    log4cpp::Category::getInstance(category).setPriority(priority);
}

bool Log4Cpp::SetCategoryPriorityFromCLIArgs(const std::string& category, int argc,
                                             const char* const* argv, const std::string& key) {
    const std::string prefix = key + "=";
    bool set = false;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) {
            continue;
        }
        const std::string entry = argv[i];
        if (entry.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // The second piece between "=" signs is the value.
        const size_t end = entry.find('=', prefix.size());
        std::string value = entry.substr(
            prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
        std::transform(value.begin(), value.end(), value.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        try {
            SetCategoryPriority(category, log4cpp::Priority::getPriorityValue(value));
            set = true;
        } catch (const std::exception& error) {
            std::cerr << error.what() << std::endl;
        }
    }
    return set;
}

std::string Log4Cpp::OSGetUserLogRootDirectory() {
    return userLogFolder() + "/Tarnby";
}

std::string Log4Cpp::OSGetSystemLogRootDirectory() {
    std::string folder;
    ZT::PlatformLocations::getSystemLogDir(folder);
    return folder + "/Tarnby";
}

}  // namespace ZTL
