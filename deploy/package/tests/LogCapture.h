/*
 * Diverts one log component into a string stream so that tests can check its messages. The
 * component writes through pointers to the stream and mutex held here, so reads take the same
 * mutex and the destructor detaches before both are destroyed.
 */
#pragma once

#include <sstream>
#include <string>

#include "foundation/Logger.h"

namespace ZT {
namespace test {

// Collects the lines of one log component while it lives.
class LogCapture {
  public:
    explicit LogCapture(const std::string& component = "deploy")
        : _component(Logger::getSharedInstance()->getLoggingComponent(component)) {
        // Lets debug lines through as well.
        _component->setMinLogLevel(kLogDebug);
        _component->setAndShareStream(&_lines, &_mutex);
    }
    ~LogCapture() { _component->detachStream(); }

    std::string text() {
        std::string out;
        {
            ScopedLock lock(_mutex);
            out = _lines.str();
        }
        return out;
    }
    bool contains(const std::string& needle) { return text().find(needle) != std::string::npos; }
    void clear() {
        ScopedLock lock(_mutex);
        _lines.str(std::string());
    }

  private:
    LoggingComponent* _component;
    std::ostringstream _lines;
    Mutex _mutex;
};

}  // namespace test
}  // namespace ZT
