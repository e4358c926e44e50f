#pragma once

#include "foundation/json/Serializable.h"

namespace ZT {

// A file described as JSON: "path", "extension", "filesize_human", "filesize", "modtime" and
// "createTime" (see FileActionHelper::getFileDetails).
class FileDetails : public SerializableJsonObject {
  public:
    FileDetails() = default;
    ~FileDetails() override = default;
    Serializable* clone() const override { return new FileDetails(*this); }
};

}  // namespace ZT
