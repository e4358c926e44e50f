#pragma once

#include <string>

namespace ZT {

// The folders of the task controller that the catalogue needs to see: the task controller sits
// above the catalogue and registers its implementation in the interface store at start-up; tests
// register a fake.
class ITaskFolders {
  public:
    virtual ~ITaskFolders() = default;
    // The folder payloads are downloaded to, made when missing; empty when there is none.
    virtual std::string getDownloadsFolder() = 0;
};

}  // namespace ZT
