#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZT {
namespace test {

class FakeService;

// The service's event stream as canned handlers on a FakeService: "/tessel/v1/eventstream/
// listener" (POST registers a local_ipc listener, DELETE removes one) and ".../validate", and
// events sent to every registered listener the way the service sends them. A registration
// connects back to the listener's socket at once and sends "tessel.eventstream.connected"
// before it answers. Helper reports posted to ".../helper_progress" and
// ".../helper_completion" are passed on to every listener as "sys.helpertool.progress" and
// "sys.helpertool.completion".
class FakeEventStream {
  public:
    static const char kTesselVersion[];

    struct ListenerInfo {
        int64_t requestId;
        std::string uuid;
        std::string channelPath;
    };

    // Installs the handlers; they stay usable (and harmless) after this object is gone.
    explicit FakeEventStream(FakeService& service);
    ~FakeEventStream();
    FakeEventStream(const FakeEventStream&) = delete;
    FakeEventStream& operator=(const FakeEventStream&) = delete;

    // Sends the event to every listener, one plain frame each, and reads each reply; a listener
    // whose exchange fails is dropped. Answers how many listeners took it.
    size_t sendEvent(const std::string& name, const std::string& contentJson = "{}");
    std::vector<ListenerInfo> listeners();
    // As after a restart of the service: every registration is unknown from now on.
    void forgetAll();

  private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace test
}  // namespace ZT
