#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "messaging/ServicePaths.h"

namespace ZT {

class DomainSocketServer;
class LoggingComponent;
class ServerListener;
class TesselAddEventStreamListener_Response;

// What every subscriber to the service's event stream shares: the listener's own socket server,
// the register, validate and unregister requests (each one frame on a fresh connection to the
// service), and the event name carried by an event frame's URL.
class EventStreamRequests {
  public:
    // The channel is its owner's alone, and only root (the service) or the owner's user may send
    // events on it.
    static constexpr mode_t kChannelFileMode = 0600;
    static constexpr const char* kListenerCommand =
        ServicePaths::Tessel::EventStream::kListenerPath;
    static constexpr const char* kValidateCommand =
        ServicePaths::Tessel::EventStream::kValidatePath;
    static const char kChannelType[];      // "local_ipc"
    // What a relay's start-up fails with.
    static const char kNoServerError[];       // the channel's server cannot listen
    static const char kNotRegisteredError[];  // the service gave no registration id

    // The folder of channel sockets ("/tmp" under the root).
    static std::string ChannelFolder();
    // A started server on the path that hands every frame to the listener, or null when it
    // cannot listen. Refused peers are logged to `log` when one is given.
    static std::unique_ptr<DomainSocketServer> StartChannelServer(const std::string& path,
                                                                  ServerListener* listener,
                                                                  LoggingComponent* log);
    // Removes what a stopped server left at the path, when it is still a socket.
    static void RemoveChannelFile(const std::string& path);

    // Registers the channel. False when the reply is no listener response; throws the
    // connection's exception when the service cannot be reached or refuses.
    static bool Register(const std::string& channelPath,
                         TesselAddEventStreamListener_Response& response);
    // Throws when the service no longer knows the registration.
    static void Validate(const std::string& uuid);
    // Whether a registration still holds: true for an empty uuid (none given yet, nothing to ask),
    // else whether the service still knows it; a request that fails in any way counts as no.
    static bool RegistrationHolds(const std::string& uuid);
    // Best effort: the service drops a listener it can no longer reach anyway.
    static void Unregister(int64_t requestId) noexcept;

    // The event name: what follows the last "/" of the URL's path. The scheme's "//" and the
    // host never count, so a resource without a leading "/" names no event.
    static bool EventNameOf(const std::string& url, std::string& name);
};

}  // namespace ZT
