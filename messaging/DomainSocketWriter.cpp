/*
 * Collects the text of one reply and hands it to the connection when the message closes. One mutex
 * guards the text, status and closed flag, so calls may come from different threads, but setError
 * and addToMessage must run before closeMessage to affect the reply. The destructor closes too, so
 * a writer left open still replies.
 */
#include "messaging/DomainSocketWriter.h"

#include "messaging/DSConnection.h"

namespace ZT {

const char DomainSocketWriter::kChannelKind[] = "unix.domain";

DomainSocketWriter::DomainSocketWriter(const std::shared_ptr<DSConnection>& connection,
                                       bool encrypted)
    : _connection(connection), _encrypted(encrypted) {}

DomainSocketWriter::~DomainSocketWriter() {
    closeMessage();
}

void DomainSocketWriter::setError(EServerError status) {
    std::lock_guard<std::mutex> lock(_mutex);
    _status = status;
}

void DomainSocketWriter::addToMessage(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_closed) {
        _message += text;
    }
}

void DomainSocketWriter::addToMessage(std::string&& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_closed) {
        return;
    }
    // The usual reply is one text: it becomes the message itself.
    if (_message.empty()) {
        _message = std::move(text);
    } else {
        _message += text;
    }
}

void DomainSocketWriter::closeMessage() {
    std::shared_ptr<DSConnection> connection;
    std::string message;
    EServerError status = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_closed) {
            return;
        }
        _closed = true;
        // Taking the state out under the lock lets sendReply run without it, and the swap also
        // ends the writer's own hold on the connection.
        connection.swap(_connection);
        message.swap(_message);
        status = _status;
    }
    if (connection) {
        connection->sendReply(std::move(message), status);
    }
}

void DomainSocketWriter::getChannelAttributes(ResponderChannelAttribs& attributes) {
    attributes.encrypted = _encrypted;
    attributes.channelKind = kChannelKind;
}

}  // namespace ZT
