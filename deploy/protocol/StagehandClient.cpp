/*
 * Turns each call into a dictionary naming its operation and sends it over a connection that is
 * opened on first use. Commands and progress queries wait for a reply, while a cancel is sent
 * without one. All three go through connection(), which replaces a connection that has become
 * invalid.
 */
#include "deploy/protocol/StagehandClient.h"

#include "platform/xpc/Connection.h"

namespace ZT {

namespace P = StagehandProtocol;

StagehandClient::StagehandClient(const std::string& serviceName) : _serviceName(serviceName) {}

StagehandClient::~StagehandClient() {
    if (_connection) {
        _connection->cancel();
    }
}

xpc::Connection& StagehandClient::connection() {
    if (!_connection || !_connection->isValid()) {
        if (_connection) {
            _connection->cancel();
        }
        _connection = xpc::Connection::createMachService(_serviceName);
        // Events outside a reply are ignored: failures show up in the reply itself or through
        // isValid() at the next call.
        _connection->setEventHandler([](const xpc::Event&) {});
        _connection->resume();
    }
    return *_connection;
}

bool StagehandClient::runCommand(const std::string& command, int& result,
                                 std::chrono::milliseconds timeout, bool* timedOut) {
    xpc::Dictionary request;
    request.setString(P::kOperationKey, P::kRunCommand);
    request.setString(P::kCommandKey, command);
    const xpc::Event reply = connection().sendMessageWithReplySync(request, timeout);
    // Set before the error return below, so the caller can read it after a failure; `result` then
    // keeps its old value.
    if (timedOut != nullptr) {
        *timedOut = reply.kind() == xpc::Event::Kind::kReplyTimedOut;
    }
    if (reply.isError()) {
        return false;
    }
    result = static_cast<int>(reply.message().getInt64(P::kResultKey));
    return true;
}

bool StagehandClient::getProgressMessage(std::string& json, bool& hasProgress,
                                         std::chrono::milliseconds timeout) {
    xpc::Dictionary request;
    request.setString(P::kOperationKey, P::kGetProgressMessage);
    const xpc::Event reply = connection().sendMessageWithReplySync(request, timeout);
    if (reply.isError()) {
        return false;
    }
    const std::string* progress = reply.message().getString(P::kProgressKey);
    // A reply without the progress string is still a success, with `json` cleared.
    hasProgress = progress != nullptr;
    json = hasProgress ? *progress : std::string();
    return true;
}

void StagehandClient::cancelCommand() {
    xpc::Dictionary request;
    request.setString(P::kOperationKey, P::kCancelCommand);
    connection().sendMessage(request);
}

}  // namespace ZT
