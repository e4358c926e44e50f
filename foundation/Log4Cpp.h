#pragma once

#include <string>

namespace ZTL {

// Category names the programs log under.
extern const char* const kLogCategory_tarnby;           // "main"
extern const char* const kLogCategory_ztdeploy_detail;  // "deploy"
extern const char* const kLogCategory_ztservice_tasks;  // "ztservice-tasks"
extern const char* const kDefaultLogConfigFileName;     // "tarnby.logging.config"

// Configures log4cpp for the programs: the default "logging.config" property file, reading such a
// file, console and file appenders, and category priorities (also from key=value arguments).
class Log4Cpp {
  public:
    // The rolling log file of the full configuration.
    static constexpr long kMaxLogFileBytes = 104857600;
    static constexpr int kMaxBackupFiles = 10;
    static constexpr const char* kPattern = "%d{%y-%m-%d %H:%M:%S} [%p] %c: %m%n";

    // The default property text: console and the rolling file at logFilePath, or the console
    // alone. Lines end in a line feed except the last.
    static std::string DefaultLoggingConfiguration(const std::string& logFilePath,
                                                   bool consoleOnly);
    // Writes the default configuration, replacing the file whole. An empty log folder means the
    // user's log folder followed by "Veltro"; unless consoleOnly that folder is created. False
    // when the file cannot be written.
    static bool WriteDefaultLoggingConfiguration(const std::string& configPath,
                                                 const std::string& logFileName,
                                                 const std::string& logFolder, bool consoleOnly);
    // Configures log4cpp from the property file; appenders of the root category that cannot
    // open their files are dropped. On failure writes "Logging configuration error: <why>" to
    // standard error and returns false.
    static bool ReadLoggingConfiguration(const std::string& configPath);

    // The appender adders replace an appender of the same name in the category, so that setting
    // logging up again does not write each line twice. Names are process-wide in log4cpp: one
    // that a property file also uses leaves that file's appender unowned and never released.
    static void AddStdCoutAppenderToCategory(const std::string& category,
                                             const std::string& appenderName);
    // Appends to the file, created with mode 0644.
    static void AddFileAppenderToCategory(const std::string& category, const std::string& path,
                                          const std::string& appenderName);
    // Appends to an open file; the appender takes a duplicate of the descriptor.
    static bool AddFileDescriptorAppenderToCategory(const std::string& category, int fd,
                                                    const std::string& appenderName);
    static void RemoveAppenderFromCategory(const std::string& category,
                                           const std::string& appenderName);
    static void SetCategoryPriority(const std::string& category, int priority);
    // For each argument "<key>=<value>", sets the priority named (or numbered) by the value; the
    // last wins. True when one was set.
    static bool SetCategoryPriorityFromCLIArgs(const std::string& category, int argc,
                                               const char* const* argv, const std::string& key);

    // The user's log folder followed by "Tarnby", and the system's.
    static std::string OSGetUserLogRootDirectory();
    static std::string OSGetSystemLogRootDirectory();
};

}  // namespace ZTL
