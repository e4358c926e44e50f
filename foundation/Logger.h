#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "foundation/LoggingComponent.h"
#include "foundation/Mutex.h"

namespace ZT {

// The process-wide logger: hands out named components and decides where each writes (its own
// log file, the default log file, or the console). A program may install a subclass before
// anything asks for the logger.
class Logger {
  public:
    Logger();

    // The existing component of that name, or a new one writing where the paths say.
    virtual LoggingComponent* getLoggingComponent(const std::string& name);
    // Deletes the component; false when there was none.
    virtual bool destroyLoggingComponent(const std::string& name);
    virtual bool destroyLoggingComponent(LoggingComponent* component);
    // Points the component (made if missing) to the console at the default minimum level.
    virtual void directLoggingComponentToStdOut(const std::string& name);
    virtual void directLoggingComponentToStdErr(const std::string& name);
    virtual ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The installed logger; a base logger is made and installed when there is none.
    static Logger* getSharedInstance();
    // Installs the logger for the life of the process; throws std::runtime_error when one
    // exists already.
    static void installAndKeepSharedInstance(Logger* logger);

    // Paths take effect for components created afterwards.
    void setDefaultLogPath(const std::string& path);
    std::string getDefaultLogPath();
    void setComponentLogPath(const std::string& name, const std::string& path);
    // The path that a new component of that name would write to (empty: the console).
    std::string getLogPathForComponent(const std::string& name);
    void setDefaultMinLogLevel(int level);
    int getDefaultMinLogLevel();
    // Closes every log file; components that wrote to one drop their lines from then on.
    void stopLogging();

    // A file larger than this is moved aside when the process first opens it.
    static constexpr uint64_t kRotateAboveBytes = 9 * 1024 * 1024;
    // Appended to the file name (before the extension) of the one older generation.
    static constexpr const char* kRotatedSuffix = "_1";

    // Where a file of that path is moved when it is rotated: app.log gives app_1.log.
    static std::string rotatedPath(const std::string& path);

  protected:
    struct OpenFile {
        std::ostream* stream;
        Mutex* mutex;
    };

    // Chooses and sets the component's stream (see getLoggingComponent); under _mutex.
    void attachStream(LoggingComponent* component);
    // The open stream of a log file, opening (and rotating) it first; false when it cannot.
    bool openLogFile(const std::string& path, OpenFile& file);

    Mutex _mutex;
    Mutex _consoleMutex;
    std::map<std::string, LoggingComponent*> _components;
    std::string _defaultLogPath;
    std::map<std::string, std::string> _componentLogPaths;
    std::map<std::string, OpenFile> _openFiles;
    int _defaultMinLogLevel;
};

}  // namespace ZT
