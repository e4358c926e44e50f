/*
 * Points a named log component at a string stream owned by the capture, so that a test can read
 * back or clear what was written; reads and clears hold the mutex that the component was given
 * along with the stream.
 */
#pragma once

#include <sstream>
#include <string>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Mutex.h"

namespace ZT {
namespace test {

// Captures what one log component writes, for the life of the capture.
class LogCapture {
  public:
    explicit LogCapture(const std::string& component)
        : _component(Logger::getSharedInstance()->getLoggingComponent(component)) {
        _component->setAndShareStream(&_stream, &_mutex);
        _component->setMinLogLevel(kLogDebug);
    }
    // The component was given pointers to _stream and _mutex, so it has to let go before they are
    // destroyed.
    ~LogCapture() { _component->detachStream(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        ScopedLock lock(_mutex);
        return _stream.str();
    }
    bool contains(const std::string& needle) { return text().find(needle) != std::string::npos; }
    void clear() {
        ScopedLock lock(_mutex);
        _stream.str(std::string());
    }

  private:
    LoggingComponent* _component;
    std::ostringstream _stream;
    Mutex _mutex{true};
};

}  // namespace test
}  // namespace ZT
