/*
 * Interface for taking an answer inside the process: an implementation supplies the delivery of a
 * body or an error, while the MIME type is merely remembered here.
 */
#pragma once

#include <string>

#include "messaging/MessageWriter.h"

namespace ZT {

// Receives a response completed in this process.
class LocalResponseHandler {
  public:
    LocalResponseHandler() = default;
    virtual ~LocalResponseHandler() = default;
    LocalResponseHandler(const LocalResponseHandler&) = delete;
    LocalResponseHandler& operator=(const LocalResponseHandler&) = delete;

    virtual void sendMessage(const std::string& body) = 0;
    virtual void sendError(EServerError error) = 0;
    virtual void setMimeType(const std::string& mimeType) { _mimeType = mimeType; }

  protected:
    // Empty until setMimeType is called.
    std::string _mimeType;
};

}  // namespace ZT
