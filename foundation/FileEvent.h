#pragma once

#include <cstdint>
#include <string>

#include "foundation/Mutex.h"

namespace ZT {

// One change reported by the file-event monitor. Every accessor takes the event's own mutex, so
// an event may be read and written from several threads.
class FileEvent {
  public:
    // A fixed 32-bit type: values outside the two names are representable and named "Unknown
    // Event".
    enum eEventType : int32_t {
        kRescanDirectory = 0,   // something changed in or under the source folder
        kDirectoryRenamed = 1,  // a watched folder moved from the source to the destination
    };

    FileEvent();
    explicit FileEvent(eEventType type);
    FileEvent(eEventType type, const std::string& sourcePath);
    FileEvent(eEventType type, const std::string& sourcePath, const std::string& destPath);
    FileEvent(const FileEvent& other);
    FileEvent& operator=(const FileEvent& other);

    eEventType getType() const;
    void setType(eEventType type);
    std::string getSourcePath() const;
    void setSourcePath(const std::string& path);
    std::string getDestPath() const;
    void setDestPath(const std::string& path);

    // "Event: type <name> source path <source> dest path <dest>"
    std::string str() const;
    // "kRescanDirectory", "kDirectoryRenamed", or "Unknown Event" for any other value.
    static const char* TypeName(int type);

  private:
    mutable Mutex _mutex;
    std::string _sourcePath;
    std::string _destPath;
    eEventType _type;
};

}  // namespace ZT
