#include "foundation/Log4Cpp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <typeinfo>
#include <vector>

#include <log4cpp/BasicLayout.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/OstreamAppender.hh>
#include <log4cpp/PassThroughLayout.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/PropertyConfigurator.hh>
#include <log4cpp/RollingFileAppender.hh>
#include <log4cpp/SimpleLayout.hh>

#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"
#include "foundation/WholeLineWriter.h"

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

// log4cpp's file appenders hand a line to one write(2) and keep whatever part of it the file
// took: a full disk cut lines in the middle. These write each line whole or drop it, counted.
class WholeLineFileAppender : public log4cpp::FileAppender {
  public:
    using log4cpp::FileAppender::FileAppender;

  protected:
    void _append(const log4cpp::LoggingEvent& event) override {
        _lines.write(_fd, _getLayout().format(event));
    }

  private:
    ZT::WholeLineWriter _lines;
};

class WholeLineRollingFileAppender : public log4cpp::RollingFileAppender {
  public:
    using log4cpp::RollingFileAppender::RollingFileAppender;

  protected:
    // As the rolling appender does: the file rolls over once it reached its size.
    void _append(const log4cpp::LoggingEvent& event) override {
        _lines.write(_fd, _getLayout().format(event));
        const off_t size = ::lseek(_fd, 0, SEEK_END);
        if (size >= 0 && static_cast<size_t>(size) >= _maxFileSize) {
            rollOver();
        }
    }

  private:
    ZT::WholeLineWriter _lines;
};

// What a configured file appender keeps to itself, read through the access that a derived class
// has: its file name and its layout.
struct FileAppenderAccess : log4cpp::FileAppender {
    static const std::string& fileName(const log4cpp::FileAppender& appender) {
        return appender.*(&FileAppenderAccess::_fileName);
    }
    static log4cpp::Layout& layout(log4cpp::FileAppender& appender) {
        return (appender.*(&FileAppenderAccess::_getLayout))();
    }
};

// A new layout that formats as this one does; null for a kind it cannot copy.
log4cpp::Layout* copyLayout(log4cpp::Layout& layout) {
    const std::type_info& type = typeid(layout);
    if (type == typeid(log4cpp::PatternLayout)) {
        auto* copy = new log4cpp::PatternLayout();
        copy->setConversionPattern(
            static_cast<log4cpp::PatternLayout&>(layout).getConversionPattern());
        return copy;
    }
    if (type == typeid(log4cpp::BasicLayout)) {
        return new log4cpp::BasicLayout();
    }
    if (type == typeid(log4cpp::SimpleLayout)) {
        return new log4cpp::SimpleLayout();
    }
    if (type == typeid(log4cpp::PassThroughLayout)) {
        return new log4cpp::PassThroughLayout();
    }
    return nullptr;
}

// What it takes to make a file appender again in its whole-line form.
struct FileAppenderSettings {
    std::string name;
    std::string fileName;
    mode_t mode = kLogFileMode;
    log4cpp::Priority::Value threshold = log4cpp::Priority::NOTSET;
    bool rolling = false;
    size_t maxFileSize = 0;
    unsigned int maxBackupIndex = 0;
};

// The settings of a file appender that a property file made (exactly log4cpp's two file types);
// false for any other appender.
bool readFileAppender(log4cpp::Appender* appender, FileAppenderSettings& settings) {
    const std::type_info& type = typeid(*appender);
    auto* file = dynamic_cast<log4cpp::FileAppender*>(appender);
    if (file == nullptr ||
        (type != typeid(log4cpp::FileAppender) && type != typeid(log4cpp::RollingFileAppender))) {
        return false;
    }
    settings.name = appender->getName();
    settings.fileName = FileAppenderAccess::fileName(*file);
    settings.mode = file->getMode();
    settings.threshold = appender->getThreshold();
    if (auto* rolling = dynamic_cast<log4cpp::RollingFileAppender*>(appender)) {
        settings.rolling = true;
        settings.maxFileSize = rolling->getMaxFileSize();
        settings.maxBackupIndex = rolling->getMaxBackupIndex();
    }
    return true;
}

// Puts the whole-line form in place of every file appender that a property file made, with the
// same settings and a copy of its layout, in each category that held it. Such appenders belong to
// log4cpp's process-wide table, as their replacements do.
void useWholeLineAppenders() {
    std::unique_ptr<std::vector<log4cpp::Category*>> categories(
        log4cpp::Category::getCurrentCategories());
    std::map<log4cpp::Appender*, std::vector<log4cpp::Category*>> holders;
    for (log4cpp::Category* category : *categories) {
        for (log4cpp::Appender* appender : category->getAllAppenders()) {
            holders[appender].push_back(category);
        }
    }
    for (const auto& held : holders) {
        log4cpp::Appender* appender = held.first;
        FileAppenderSettings settings;
        if (!readFileAppender(appender, settings)) {
            continue;
        }
        std::unique_ptr<log4cpp::Layout> layout(copyLayout(
            FileAppenderAccess::layout(*static_cast<log4cpp::FileAppender*>(appender))));
        if (!layout) {
            continue;
        }
        // The old appender goes first: log4cpp keeps one entry per name, which an appender's
        // destructor erases.
        bool owned = false;
        for (log4cpp::Category* category : held.second) {
            owned = owned || category->ownsAppender(appender);
            category->removeAppender(appender);
        }
        if (!owned) {
            delete appender;
        }
        log4cpp::FileAppender* copy = nullptr;
        if (settings.rolling) {
            copy = new WholeLineRollingFileAppender(settings.name, settings.fileName,
                                                    settings.maxFileSize, settings.maxBackupIndex,
                                                    true, settings.mode);
        } else {
            copy = new WholeLineFileAppender(settings.name, settings.fileName, true, settings.mode);
        }
        copy->setLayout(layout.release());
        copy->setThreshold(settings.threshold);
        for (log4cpp::Category* category : held.second) {
            category->addAppender(*copy);
        }
    }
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
        useWholeLineAppenders();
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
        return new WholeLineFileAppender(appenderName, path, true, kLogFileMode);
    });
}

bool Log4Cpp::AddFileDescriptorAppenderToCategory(const std::string& category, int fd,
                                                  const std::string& appenderName) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        return false;
    }
    replaceAppender(category, appenderName,
                    [&] { return new WholeLineFileAppender(appenderName, own); });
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
