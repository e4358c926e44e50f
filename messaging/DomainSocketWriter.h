#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "messaging/MessageWriter.h"

namespace ZT {

class DSConnection;

// The reply channel of one domain-socket request. The reply goes out once: on the first
// closeMessage, or when the last handle to the writer is released.
class DomainSocketWriter : public MessageWriter {
  public:
    static const char kChannelKind[];  // "unix.domain"

    DomainSocketWriter(const std::shared_ptr<DSConnection>& connection, bool encrypted);
    ~DomainSocketWriter() override;

    using MessageWriter::addToMessage;
    void setError(EServerError status) override;
    void addToMessage(const std::string& text) override;
    void addToMessage(std::string&& text) override;
    bool isValid() override { return true; }
    void closeMessage() override;
    void getChannelAttributes(ResponderChannelAttribs& attributes) override;

  private:
    std::mutex _mutex;
    std::shared_ptr<DSConnection> _connection;
    bool _encrypted;
    std::string _message;
    bool _closed = false;
    EServerError _status = 0;
};

}  // namespace ZT
