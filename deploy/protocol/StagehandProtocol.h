#pragma once

namespace ZT {

// The messages of the privileged helper on its service name. Each request is a dictionary whose
// "op" names the operation:
//   "runCommand"          {"command": text}  -> {"result": int64}  (400: turned down)
//   "getProgressMessage"  {}                 -> {"progress": text}, or {} when there is none
//   "cancelCommand"       {}                 -> no reply (an empty one when asked for)
namespace StagehandProtocol {

constexpr const char* kServiceName = "net.veltro.stagehand";

constexpr const char* kOperationKey = "op";
constexpr const char* kRunCommand = "runCommand";
constexpr const char* kGetProgressMessage = "getProgressMessage";
constexpr const char* kCancelCommand = "cancelCommand";

constexpr const char* kCommandKey = "command";
constexpr const char* kResultKey = "result";
constexpr const char* kProgressKey = "progress";

// The reply to a command that was turned down: empty, or a deploy already running.
constexpr int kTurnedDown = 400;

}  // namespace StagehandProtocol
}  // namespace ZT
