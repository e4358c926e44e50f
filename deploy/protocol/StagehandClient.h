#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "deploy/protocol/StagehandProtocol.h"

namespace ZT {

namespace xpc {
class Connection;
}

// A client of the privileged helper for the desktop application and the installer wizard: one
// connection, opened at the first call and kept; each call waits for its reply.
class StagehandClient {
  public:
    // A reply slower than this counts as none; a "qv1" run or an uninstall may take a while.
    static constexpr std::chrono::milliseconds kDefaultTimeout{10 * 60 * 1000};

    explicit StagehandClient(const std::string& serviceName = StagehandProtocol::kServiceName);
    ~StagehandClient();
    StagehandClient(const StagehandClient&) = delete;
    StagehandClient& operator=(const StagehandClient&) = delete;

    // False when no reply came (the helper is unreachable, refused the connection, or timed
    // out, which `timedOut` tells apart); otherwise `result` is the command's result, 400 when
    // turned down.
    bool runCommand(const std::string& command, int& result,
                    std::chrono::milliseconds timeout = kDefaultTimeout,
                    bool* timedOut = nullptr);
    // False when no reply came; `hasProgress` false when the helper answered nil.
    bool getProgressMessage(std::string& json, bool& hasProgress,
                            std::chrono::milliseconds timeout = kDefaultTimeout);
    // Sends the request without waiting.
    void cancelCommand();

  private:
    xpc::Connection& connection();

    std::string _serviceName;
    std::shared_ptr<xpc::Connection> _connection;
};

}  // namespace ZT
