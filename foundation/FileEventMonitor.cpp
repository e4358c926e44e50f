#include "foundation/FileEventMonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "foundation/CondVar.h"
#include "foundation/FileSet.h"
#include "foundation/InotifyWatcher.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Mutex.h"

namespace ZT {

// One watch of one folder: its watcher and a descriptor of the folder, through which the folder
// is found again after it moved.
class FileEventNotifier {
  public:
    FileEventNotifier(const std::string& path, FileEventMonitor* monitor, int latencyMs);
    // Stops the watcher: joined, or, inside its own callback, ended as soon as that returns.
    ~FileEventNotifier();
    FileEventNotifier(const FileEventNotifier&) = delete;
    FileEventNotifier& operator=(const FileEventNotifier&) = delete;

    bool _start();
    // Asks the kernel where the kept descriptor's folder is now; unchanged when it cannot tell.
    void _updatePath();
    std::string getPath() const;
    bool isStarted() const { return _started; }
    FileEventMonitor* getMonitor() const { return _monitor; }

  private:
    FileEventMonitor* const _monitor;
    mutable Mutex _pathMutex;
    std::string _path;
    std::unique_ptr<InotifyWatcher> _stream;
    bool _started;
    int _fd;
};

class FileEventMonitorPrivate {
  public:
    FileEventMonitorPrivate()
        : _log(Logger::getSharedInstance()->getLoggingComponent("FileEventMon")),
          _eventsMutex(true),
          _wake(false),
          _started(false),
          _latencyMs(InotifyWatcher::kDefaultLatencyMs) {}

    static void fileEventCallback(FileEventNotifier* notifier,
                                  const std::vector<InotifyWatcher::Change>& batch);
    static void replaceNotifier(FileEventMonitor* monitor, const std::string& oldPath,
                                const std::string& newPath);

    LoggingComponent* _log;
    std::map<std::string, RefPtr<FileEventNotifier>> _notifiers;
    FileEventList _pending;
    Mutex _eventsMutex;
    CondVar _wake;
    bool _started;
    int _latencyMs;
};

FileEventNotifier::FileEventNotifier(const std::string& path, FileEventMonitor* monitor,
                                     int latencyMs)
    : _monitor(monitor), _pathMutex(true), _path(path), _started(false), _fd(-1) {
    _stream.reset(new InotifyWatcher(
        path,
        [this](const std::vector<InotifyWatcher::Change>& batch) {
            FileEventMonitorPrivate::fileEventCallback(this, batch);
        },
        latencyMs));
}

FileEventNotifier::~FileEventNotifier() {
    _stream.reset();
    if (_fd >= 0) {
        close(_fd);
    }
}

bool FileEventNotifier::_start() {
    if (_started) {
        return true;
    }
    const std::string path = getPath();
    if (_fd < 0) {
        _fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    _started = _stream->start();
    return _started;
}

void FileEventNotifier::_updatePath() {
    std::string now;
    if (InotifyWatcher::GetPathOfDescriptor(_fd, now)) {
        ScopedLock lock(_pathMutex);
        _path = now;
    }
}

std::string FileEventNotifier::getPath() const {
    ScopedLock lock(_pathMutex);
    return _path;
}

void FileEventMonitorPrivate::fileEventCallback(FileEventNotifier* notifier,
                                                const std::vector<InotifyWatcher::Change>& batch) {
    if (notifier == nullptr || batch.empty()) {
        return;
    }
    FileEventMonitor* monitor = notifier->getMonitor();
    FileEventMonitorPrivate& pvt = *monitor->_pvt;
    // Replacing a moved folder's notifier releases the table's handle of the notifier running
    // this very callback: keep it until the batch is done. A notifier no longer in the table is
    // being destroyed by someone who waits for this callback to return.
    RefPtr<FileEventNotifier> keepAlive;
    {
        ScopedLock lock(pvt._eventsMutex);
        for (const auto& entry : pvt._notifiers) {
            if (entry.second.get() == notifier) {
                keepAlive = entry.second;
            }
        }
    }
    for (const auto& change : batch) {
        if (change.path.empty()) {
            continue;
        }
        FileEvent event(FileEvent::kRescanDirectory, change.path);
        if (change.kind == InotifyWatcher::Change::kRootChanged) {
            event.setType(FileEvent::kDirectoryRenamed);
            notifier->_updatePath();
            event.setDestPath(notifier->getPath());
            replaceNotifier(monitor, change.path, event.getDestPath());
        }
        monitor->addEvent(event);
    }
}

void FileEventMonitorPrivate::replaceNotifier(FileEventMonitor* monitor, const std::string& oldPath,
                                              const std::string& newPath) {
    FileEventMonitorPrivate& pvt = *monitor->_pvt;
    std::vector<RefPtr<FileEventNotifier>> released;
    {
        ScopedLock lock(pvt._eventsMutex);
        bool wasStarted = false;
        auto it = pvt._notifiers.find(oldPath);
        if (it != pvt._notifiers.end()) {
            wasStarted = it->second->isStarted();
            released.push_back(it->second);
            pvt._notifiers.erase(it);
        }
        RefPtr<FileEventNotifier> replacement(
            new FileEventNotifier(newPath, monitor, pvt._latencyMs));
        RefPtr<FileEventNotifier>& slot = pvt._notifiers[newPath];
        if (slot) {
            released.push_back(slot);
        }
        slot = replacement;
        if (wasStarted) {
            replacement->_start();
        }
    }
    // Released outside the lock: a notifier's destruction may wait for a callback that needs it.
    released.clear();
}

FileEventMonitor::FileEventMonitor() : _pvt(new FileEventMonitorPrivate()) {}

FileEventMonitor::FileEventMonitor(const RefPtr<FileSet>& paths) : FileEventMonitor() {
    if (!paths) {
        return;
    }
    // Nothing runs yet: a repeated path simply replaces the earlier notifier.
    while (paths->hasValues()) {
        std::string path;
        paths->pop(path);
        _pvt->_notifiers[path] =
            RefPtr<FileEventNotifier>(new FileEventNotifier(path, this, _pvt->_latencyMs));
    }
}

FileEventMonitor::~FileEventMonitor() {
    if (JobManager::hasInstance()) {
        JobManager::getInstance().deregisterShutdownTrigger(&_pvt->_wake);
    }
    // Stop every watch before the private part goes; a callback still running needs it, and
    // may be waiting for the lock, so the watches are stopped outside it.
    for (;;) {
        std::map<std::string, RefPtr<FileEventNotifier>> notifiers;
        {
            ScopedLock lock(_pvt->_eventsMutex);
            notifiers.swap(_pvt->_notifiers);
        }
        if (notifiers.empty()) {
            break;
        }
        notifiers.clear();
    }
}

bool FileEventMonitor::addMonitoredPath(const std::string& path) {
    logTo(_pvt->_log, kLogInfo, "Monitoring '" + path + "' for io activity");
    RefPtr<FileEventNotifier> old;
    {
        ScopedLock lock(_pvt->_eventsMutex);
        RefPtr<FileEventNotifier> notifier(new FileEventNotifier(path, this, _pvt->_latencyMs));
        old = _pvt->_notifiers[path];
        _pvt->_notifiers[path] = notifier;
        if (_pvt->_started) {
            notifier->_start();
        }
    }
    // Released outside the lock, as in replaceNotifier.
    old.reset();
    return true;
}

void FileEventMonitor::addEvent(const FileEvent& event) {
    {
        ScopedLock lock(_pvt->_eventsMutex);
        _pvt->_pending.push_back(RefPtr<FileEvent>(new FileEvent(event)));
    }
    _pvt->_wake.signal();
}

void FileEventMonitor::setLatencyMs(int latencyMs) {
    ScopedLock lock(_pvt->_eventsMutex);
    _pvt->_latencyMs = latencyMs;
}

eJobResult FileEventMonitor::executeJob() {
    logTo(_pvt->_log, kLogInfo, "Starting");
    {
        ScopedLock lock(_pvt->_eventsMutex);
        if (_pvt->_started) {
            logTo(_pvt->_log, kLogWarning,
                  "Warning: executeJob() called when job already started; returning failure");
            return eJobFailed;
        }
        for (auto& entry : _pvt->_notifiers) {
            entry.second->_start();
        }
        _pvt->_started = true;
    }
    JobManager::getInstance().registerShutdownTrigger(&_pvt->_wake);
    while (!isAborted()) {
        // Observers run without the events lock: one that replaces a watch waits for that
        // watch's thread, which may itself be waiting for the lock to queue its events.
        FileEventList round;
        {
            ScopedLock lock(_pvt->_eventsMutex);
            round.swap(_pvt->_pending);
        }
        if (!round.empty()) {
            notifyAll(round);
        }
        // Signals coalesce; events added after this point are picked up by the next round.
        _pvt->_wake.wait(kAbortCheckIntervalMs);
        _pvt->_wake.reset();
    }
    return eJobSuccess;
}

}  // namespace ZT
