/*
 * Holds one change event whose type and two paths are guarded by a mutex of its own. The shorter
 * constructors delegate to the one taking all three values, and copies take the other event's lock
 * while reading it. Each accessor locks for a single field, so a reader who needs fields that
 * belong together should take a copy or call str(), which read them under one lock.
 */
#include "foundation/FileEvent.h"

namespace ZT {

FileEvent::FileEvent() : FileEvent(kRescanDirectory, std::string(), std::string()) {}

FileEvent::FileEvent(eEventType type) : FileEvent(type, std::string(), std::string()) {}

FileEvent::FileEvent(eEventType type, const std::string& sourcePath)
    : FileEvent(type, sourcePath, std::string()) {}

FileEvent::FileEvent(eEventType type, const std::string& sourcePath, const std::string& destPath)
    : _mutex(true), _sourcePath(sourcePath), _destPath(destPath), _type(type) {}

// The mutex is not copied; the new event gets its own. The fields are assigned in the body because
// the source's lock has to be held first, so the type set in the initializer list is only a
// placeholder.
FileEvent::FileEvent(const FileEvent& other) : _mutex(true), _type(kRescanDirectory) {
    ScopedLock lock(other._mutex);
    _sourcePath = other._sourcePath;
    _destPath = other._destPath;
    _type = other._type;
}

FileEvent& FileEvent::operator=(const FileEvent& other) {
    if (this == &other) {
        return *this;
    }
    // Copy out under the source's lock, then in under ours: never both locks at once, so two
    // events assigned to each other on two threads cannot deadlock.
    std::string source;
    std::string dest;
    eEventType type;
    {
        ScopedLock lock(other._mutex);
        source = other._sourcePath;
        dest = other._destPath;
        type = other._type;
    }
    ScopedLock lock(_mutex);
    _sourcePath = source;
    _destPath = dest;
    _type = type;
    return *this;
}

FileEvent::eEventType FileEvent::getType() const {
    ScopedLock lock(_mutex);
    return _type;
}

void FileEvent::setType(eEventType type) {
    ScopedLock lock(_mutex);
    _type = type;
}

std::string FileEvent::getSourcePath() const {
    // Returned by value: the copy is made while the lock is held, so a later setSourcePath cannot
    // change it.
    ScopedLock lock(_mutex);
    return _sourcePath;
}

void FileEvent::setSourcePath(const std::string& path) {
    ScopedLock lock(_mutex);
    _sourcePath = path;
}

std::string FileEvent::getDestPath() const {
    ScopedLock lock(_mutex);
    return _destPath;
}

void FileEvent::setDestPath(const std::string& path) {
    ScopedLock lock(_mutex);
    _destPath = path;
}

std::string FileEvent::str() const {
    // One lock spans all three fields, so the text never mixes values from before and after an
    // assignment.
    ScopedLock lock(_mutex);
    return std::string("Event: type <") + TypeName(_type) + "> source path <" + _sourcePath +
           "> dest path <" + _destPath + ">";
}

const char* FileEvent::TypeName(int type) {
    switch (type) {
        case kRescanDirectory:
            return "kRescanDirectory";
        case kDirectoryRenamed:
            return "kDirectoryRenamed";
        default:
            return "Unknown Event";
    }
}

}  // namespace ZT
