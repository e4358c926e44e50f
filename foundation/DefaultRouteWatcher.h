#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace ZT {

// Tells whether this computer can reach beyond its own networks: whether some default route
// (IPv4 or IPv6) leaves through an interface that is up and has a link. Watches the kernel's
// routing and link tables over rtnetlink on a thread of its own.
class DefaultRouteWatcher {
  public:
    // One default route as far as it matters here: the interfaces it leaves through.
    struct DefaultRoute {
        std::vector<int> interfaces;
    };

    // Called with the first reading, then whenever the routing or link tables change (with the
    // value read then, which may equal the last one).
    using Callback = std::function<void(bool available)>;

    explicit DefaultRouteWatcher(Callback callback);
    // Stops the thread; safe inside the callback, as for InotifyWatcher.
    ~DefaultRouteWatcher();
    DefaultRouteWatcher(const DefaultRouteWatcher&) = delete;
    DefaultRouteWatcher& operator=(const DefaultRouteWatcher&) = delete;

    // Subscribes to the kernel's changes and starts the thread; false when rtnetlink cannot be
    // opened or read.
    bool start();
    // Ends the thread; no callback runs after it returns (unless called from inside one).
    void stop();

    // Reads the tables once; false when they cannot be read.
    static bool ReadOnce(bool& available);

    // The decision itself: some default route leaves through an interface whose flags say up
    // and running, and which is no loopback.
    static bool HasUsableDefaultRoute(const std::map<int, unsigned>& interfaceFlags,
                                      const std::vector<DefaultRoute>& routes);

  private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace ZT
