/*
 * Keeps the named components and the log files they write to, and connects the two. A new
 * component gets its stream in attachStream: the file of its path, opened once and shared by the
 * components with that path, or stdout. Files are written through a buffer that passes on complete
 * lines at a flush. _mutex guards the maps and settings; locks are taken in the order _mutex, a
 * component's _stateMutex, a stream's mutex. A subclass has to be installed before the first
 * getSharedInstance call, which otherwise creates a base logger.
 */
#include "foundation/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "foundation/FileActionHelper.h"
#include "foundation/WholeLineWriter.h"

namespace ZT {

namespace {

std::mutex g_sharedMutex;
Logger* g_shared = nullptr;  // guarded by g_sharedMutex; never deleted

// Log files are readable by everyone and writable by their owner only, whatever the umask.
constexpr mode_t kLogFileMode = 0644;

// Holds what is written until a flush, then hands the complete lines to the file each whole or
// not at all: a buffered stream wrote a line in pieces, and a full disk kept the first of them.
class WholeLineBuffer : public std::streambuf {
  public:
    explicit WholeLineBuffer(int fd) : _fd(fd) {}
    ~WholeLineBuffer() override { close(); }
    // A second call, such as the destructor's after an explicit close, finds _fd at -1 and does
    // nothing. The result tells whether ::close succeeded, not whether the lines were written.
    bool close() {
        if (_fd < 0) {
            return true;
        }
        sync();
        const bool closed = ::close(_fd) == 0;
        _fd = -1;
        return closed;
    }

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            _pending.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        _pending.append(bytes, static_cast<size_t>(count));
        return count;
    }
    // A dropped line is counted by the writer; the stream stays good for the next one.
    int sync() override {
        // Only text up to the last line feed goes out: with "a\nbc" pending, end is 1, two bytes
        // are handed over and "bc" waits for its line feed.
        const size_t end = _pending.rfind('\n');
        if (end != std::string::npos && _fd >= 0) {
            _lines.write(_fd, _pending.data(), end + 1);
            _pending.erase(0, end + 1);
        }
        return 0;
    }

  private:
    int _fd;
    std::string _pending;
    WholeLineWriter _lines;
};

// An output stream over a file descriptor that it owns.
class LogFileStream : public std::ostream {
  public:
    // The base is built before _buffer exists, so it starts without a buffer; rdbuf then sets the
    // real one and clears the error state that a null buffer leaves.
    explicit LogFileStream(int fd) : std::ostream(nullptr), _buffer(fd) { rdbuf(&_buffer); }
    bool close() { return _buffer.close(); }

  private:
    WholeLineBuffer _buffer;
};

}  // namespace

// _mutex must let its holder take it again: directLoggingComponentToStdOut holds it while calling
// getLoggingComponent, which in turn reaches getLogPathForComponent, and each of them locks it.
Logger::Logger() : _mutex(true), _consoleMutex(true), _defaultMinLogLevel(kLogDebug) {}

Logger::~Logger() {
    {
        ScopedLock lock(_mutex);
        for (auto& entry : _components) {
            delete entry.second;
        }
        _components.clear();
    }
    stopLogging();
}

Logger* Logger::getSharedInstance() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (g_shared == nullptr) {
        g_shared = new Logger();
    }
    return g_shared;
}

void Logger::installAndKeepSharedInstance(Logger* logger) {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (g_shared != nullptr) {
        // The logger passed in is not stored in this case and stays with the caller.
        throw std::runtime_error("Logger has already been initialized with an class instance");
    }
    g_shared = logger;
}

LoggingComponent* Logger::getLoggingComponent(const std::string& name) {
    ScopedLock lock(_mutex);
    auto found = _components.find(name);
    if (found != _components.end()) {
        return found->second;
    }
    auto* component = new LoggingComponent(this, name);
    _components[name] = component;
    attachStream(component);
    component->setMinLogLevel(_defaultMinLogLevel);
    return component;
}

bool Logger::destroyLoggingComponent(const std::string& name) {
    ScopedLock lock(_mutex);
    auto found = _components.find(name);
    if (found == _components.end()) {
        return false;
    }
    // The component's log file stays open in _openFiles, where a later component with the same
    // path finds it.
    delete found->second;
    _components.erase(found);
    return true;
}

bool Logger::destroyLoggingComponent(LoggingComponent* component) {
    if (component == nullptr) {
        return false;
    }
    ScopedLock lock(_mutex);
    // The pointer is compared, not read, until it matches, so one that this logger does not hold
    // just gives false.
    for (auto it = _components.begin(); it != _components.end(); ++it) {
        if (it->second == component) {
            delete component;
            _components.erase(it);
            return true;
        }
    }
    return false;
}

void Logger::directLoggingComponentToStdOut(const std::string& name) {
    // Held across lookup and redirection, so the component cannot be destroyed in between. One
    // made here first gets its normal stream, which may open a log file.
    ScopedLock lock(_mutex);
    LoggingComponent* component = getLoggingComponent(name);
    component->setAndShareStream(&std::cout, &_consoleMutex);
    component->setMinLogLevel(_defaultMinLogLevel);
}

void Logger::directLoggingComponentToStdErr(const std::string& name) {
    ScopedLock lock(_mutex);
    LoggingComponent* component = getLoggingComponent(name);
    component->setAndShareStream(&std::cerr, &_consoleMutex);
    component->setMinLogLevel(_defaultMinLogLevel);
}

void Logger::setDefaultLogPath(const std::string& path) {
    ScopedLock lock(_mutex);
    _defaultLogPath = path;
}

std::string Logger::getDefaultLogPath() {
    ScopedLock lock(_mutex);
    return _defaultLogPath;
}

void Logger::setComponentLogPath(const std::string& name, const std::string& path) {
    ScopedLock lock(_mutex);
    _componentLogPaths[name] = path;
}

std::string Logger::getLogPathForComponent(const std::string& name) {
    ScopedLock lock(_mutex);
    auto found = _componentLogPaths.find(name);
    // An empty path set for the name wins over the default and sends the component to the console.
    return found != _componentLogPaths.end() ? found->second : _defaultLogPath;
}

void Logger::setDefaultMinLogLevel(int level) {
    ScopedLock lock(_mutex);
    _defaultMinLogLevel = level;
}

int Logger::getDefaultMinLogLevel() {
    ScopedLock lock(_mutex);
    return _defaultMinLogLevel;
}

void Logger::stopLogging() {
    ScopedLock lock(_mutex);
    // First make sure that no component writes to a stream that is about to go.
    for (auto& entry : _components) {
        LoggingComponent* component = entry.second;
        // logString holds this mutex for the whole write, so waiting for it lets a line in
        // progress finish before the stream is taken away.
        ScopedLock state(component->_stateMutex);
        for (const auto& file : _openFiles) {
            if (!component->_ownsStream && component->_stream == file.second.stream) {
                component->_stream = nullptr;
                component->_streamMutex = nullptr;
            }
        }
    }
    for (auto& file : _openFiles) {
        {
            // Released at the end of this inner block, before the mutex itself is deleted.
            ScopedLock streamLock(*file.second.mutex);
            // The cast relies on openLogFile, which puts nothing but LogFileStream objects into
            // _openFiles.
            auto* stream = static_cast<LogFileStream*>(file.second.stream);
            stream->flush();
            if (!stream->close()) {
                stream->setstate(std::ios::failbit);
            }
        }
        delete file.second.stream;
        delete file.second.mutex;
    }
    _openFiles.clear();
}

std::string Logger::rotatedPath(const std::string& path) {
    std::string folder;
    std::string name;
    std::string extension;
    FileActionHelper::GetFileNameFromPath(path, name, true);
    FileActionHelper::GetFileExtension(path, extension);
    // For /var/log/app.log the name is app and the extension log, which gives app_1.log in
    // /var/log; without an extension no dot is added.
    std::string fileName = name + kRotatedSuffix;
    if (!extension.empty()) {
        fileName += "." + extension;
    }
    if (!FileActionHelper::GetParentFolderPath(path, folder)) {
        return fileName;
    }
    return FileActionHelper::AppendPathComponent(folder, fileName);
}

bool Logger::openLogFile(const std::string& path, OpenFile& file) {
    // Opening a path twice could rotate the file away under the first stream and would guard its
    // lines with two different mutexes.
    auto found = _openFiles.find(path);
    if (found != _openFiles.end()) {
        file = found->second;
        return true;
    }
    try {
        std::string folder;
        if (!FileActionHelper::GetParentFolderPath(path, folder) ||
            !FileActionHelper::CreateFolderIfNotExists(folder, true)) {
            return false;
        }
        // The size is checked only at opening, so a file may outgrow the limit while in use; one
        // of exactly 9437184 bytes stays. The move's result is not looked at: a file still in
        // place is appended to.
        if (FileActionHelper::GetFileSize(path) > kRotateAboveBytes) {
            // One older generation at most: it replaces the previous one.
            FileActionHelper::MoveFileToPath(path, rotatedPath(path), true);
        }
        // No link is followed: the service writes its logs as root.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                              kLogFileMode);
        if (fd < 0) {
            return false;
        }
        auto* stream = new LogFileStream(fd);
        if (!stream->good()) {
            delete stream;
            return false;
        }
        file.stream = stream;
        file.mutex = new Mutex(true);
        _openFiles[path] = file;
        return true;
    } catch (...) {
        // An exception counts as a failure to open, so attachStream falls back to stdout and the
        // caller still gets its component.
        return false;
    }
}

void Logger::attachStream(LoggingComponent* component) {
    const std::string path = getLogPathForComponent(component->getName());
    OpenFile file{nullptr, nullptr};
    if (!path.empty() && openLogFile(path, file)) {
        component->setAndShareStream(file.stream, file.mutex);
    } else {
        component->setAndShareStream(&std::cout, &_consoleMutex);
    }
}

}  // namespace ZT
