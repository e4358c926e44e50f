#pragma once

#include <functional>
#include <string>

class Serializable;

namespace ZT {

// Something that pushes named events with a payload to its connected clients.
class RemoteEventDispatcher {
  public:
    using Dispatch = std::function<void(const std::string& event, const Serializable& payload)>;

    virtual ~RemoteEventDispatcher() = default;
    // The returned function holds the dispatcher without owning it.
    virtual Dispatch getRemoteDispatcher() = 0;
};

}  // namespace ZT
