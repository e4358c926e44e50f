/*
 * Turns a level and a text into one line and writes it. log builds prefix and text in a local
 * string stream, without holding a lock, and hands the result to logString, which applies the
 * minimum level and writes under the stream's mutex. The stream is either owned or borrowed; the
 * setters here go through releaseOwnedStream, so that _stream, _streamMutex and _ownsStream change
 * together under _stateMutex.
 */
#include "foundation/LoggingComponent.h"

#include <ctime>
#include <ostream>
#include <sstream>

namespace ZT {

namespace {
// strftime buffer of the line prefix.
constexpr size_t kTimeBufferSize = 100;
}  // namespace

LoggingComponent::LoggingComponent(Logger* logger, const std::string& name)
    : _logger(logger),
      _name(name),
      _stateMutex(true),
      _stream(nullptr),
      _streamMutex(nullptr),
      _ownsStream(false),
      _minLogLevel(kLogDebug) {}

LoggingComponent::~LoggingComponent() {
    ScopedLock lock(_stateMutex);
    releaseOwnedStream();
}

// The caller holds _stateMutex. A borrowed stream is only forgotten and left to its owner.
void LoggingComponent::releaseOwnedStream() {
    if (_ownsStream) {
        delete _stream;
        delete _streamMutex;
    }
    _stream = nullptr;
    _streamMutex = nullptr;
    _ownsStream = false;
}

void LoggingComponent::logString(const std::string& text, int level) {
    // Held until the flush is done, so that no other thread can replace or delete the stream in
    // mid-line.
    ScopedLock state(_stateMutex);
    if (level < _minLogLevel || _stream == nullptr) {
        return;
    }
    ScopedLock streamLock(*_streamMutex);
    *_stream << text << '\n';
    // The logger's file streams pass their lines on at a flush; without this one they would stay
    // in memory.
    _stream->flush();
}

std::ostream& LoggingComponent::prep(std::ostream& out, const char* tag) {
    char stamp[kTimeBufferSize];
    const time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    const size_t n = std::strftime(stamp, sizeof(stamp), "%y-%m-%d %H:%M:%S ", &local);
    out.write(stamp, static_cast<std::streamsize>(n));
    out << tag << _name << ": ";
    return out;
}

std::ostream& LoggingComponent::prepInfo(std::ostream& out) {
    return prep(out, "[INF] ");
}
std::ostream& LoggingComponent::prepDebug(std::ostream& out) {
    return prep(out, "[DBG] ");
}
std::ostream& LoggingComponent::prepCritical(std::ostream& out) {
    return prep(out, "[CRT] ");
}
std::ostream& LoggingComponent::prepError(std::ostream& out) {
    return prep(out, "[ERR] ");
}
std::ostream& LoggingComponent::prepWarn(std::ostream& out) {
    return prep(out, "[WRN] ");
}

void LoggingComponent::setMinLogLevel(int level) {
    ScopedLock state(_stateMutex);
    _minLogLevel = level;
}

int LoggingComponent::getMinLogLevel() {
    ScopedLock state(_stateMutex);
    return _minLogLevel;
}

void LoggingComponent::log(int level, const std::string& text) {
    std::ostringstream line;
    switch (level) {
        case kLogDebug:
            prepDebug(line);
            break;
        case kLogInfo:
            prepInfo(line);
            break;
        case kLogWarning:
            prepWarn(line);
            break;
        case kLogError:
            prepError(line);
            break;
        // Levels outside 0 to 3 land here: 9 is written as critical, while -1 gets the prefix but
        // is then dropped by logString at a minimum of 0.
        default:
            prepCritical(line);
            break;
    }
    line << text;
    logString(line.str(), level);
}

void LoggingComponent::setAndKeepStream(std::ostream* stream) {
    ScopedLock state(_stateMutex);
    // Deletes the stream owned so far, so the new one must be a different object.
    releaseOwnedStream();
    _stream = stream;
    _streamMutex = new Mutex(true);
    _ownsStream = true;
}

void LoggingComponent::setAndShareStream(std::ostream* stream, Mutex* mutex) {
    ScopedLock state(_stateMutex);
    releaseOwnedStream();
    _stream = stream;
    // releaseOwnedStream has left _ownsStream false, which keeps this component from deleting the
    // borrowed pair later.
    _streamMutex = mutex;
}

void LoggingComponent::detachStream() {
    ScopedLock state(_stateMutex);
    releaseOwnedStream();
}

}  // namespace ZT
