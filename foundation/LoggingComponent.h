#pragma once

#include <iosfwd>
#include <string>

#include "foundation/Mutex.h"

namespace ZT {

class Logger;

// Levels passed to logString, after the matching prep operation wrote the line prefix.
enum eLogLevel {
    kLogDebug = 0,
    kLogInfo = 1,
    kLogWarning = 2,
    kLogError = 3,
    kLogCritical = 4,
};

// One named source of log lines, writing to the stream that its logger chose. Lines are
// formatted by the caller in its own string stream and written whole under the stream's mutex,
// so lines of different threads never interleave.
class LoggingComponent {
  public:
    LoggingComponent(Logger* logger, const std::string& name);
    virtual ~LoggingComponent();
    LoggingComponent(const LoggingComponent&) = delete;
    LoggingComponent& operator=(const LoggingComponent&) = delete;

    // Writes the text and a line feed and flushes, when the level reaches the minimum level.
    virtual void logString(const std::string& text, int level);
    // Write "yy-mm-dd hh:mm:ss [TAG] name: " into the caller's stream.
    virtual std::ostream& prepInfo(std::ostream& out);
    virtual std::ostream& prepDebug(std::ostream& out);
    virtual std::ostream& prepCritical(std::ostream& out);
    virtual std::ostream& prepError(std::ostream& out);
    virtual std::ostream& prepWarn(std::ostream& out);
    virtual void setMinLogLevel(int level);
    virtual int getMinLogLevel();

    // Formats one message at the level (prep, then logString).
    void log(int level, const std::string& text);

    // Takes ownership of the stream, with a mutex of its own.
    void setAndKeepStream(std::ostream* stream);
    // Uses a stream and mutex that someone else owns and outlives the use.
    void setAndShareStream(std::ostream* stream, Mutex* mutex);
    // Drops the stream; lines are discarded until a new one is set.
    void detachStream();

    const std::string& getName() const { return _name; }
    Logger* getLogger() const { return _logger; }

  protected:
    friend class Logger;

    std::ostream& prep(std::ostream& out, const char* tag);
    void releaseOwnedStream();

    Logger* _logger;
    std::string _name;
    // Guards the stream and mutex pointers and the level; taken before the stream mutex.
    Mutex _stateMutex;
    std::ostream* _stream;
    Mutex* _streamMutex;
    bool _ownsStream;
    int _minLogLevel;
};

// Logs through a component that may be missing: a null component logs nothing.
inline void logTo(LoggingComponent* component, int level, const std::string& text) {
    if (component != nullptr) {
        component->log(level, text);
    }
}

}  // namespace ZT
