// Any event name and payload through the agent's event handling: the first line of the input is
// the name, the rest the payload. A counting bridge (a recording one would grow with the run)
// and settings in a temporary file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "companions/qvnotify/QvNotify.h"
#include "companions/qvnotify/QvNotifyPrefs.h"
#include "companions/qvnotify/NotificationBridge.h"

namespace {

class QvNotifyFuzzBridge : public ZT::NotificationBridge {
  public:
    void registerLocal() override {}
    void sendNotification(const std::string&, const std::string&) override { ++shown; }
    uint64_t shown = 0;
};

struct Agent {
    Agent() {
        char folder[] = "/tmp/qvnotify-fuzz.XXXXXX";
        _folder = ::mkdtemp(folder) ? folder : "/tmp";
        prefs = std::make_unique<ZT::QvNotifyPrefs>(_folder + "/notifications.cfg");
        ZT::QvNotify::Options options;
        options.clock = [this] { return now; };
        agent = std::make_unique<ZT::QvNotify>(bridge, *prefs, options);
    }
    ~Agent() {
        agent.reset();
        prefs.reset();
        ::unlink((_folder + "/notifications.cfg").c_str());
        ::rmdir(_folder.c_str());
    }
    std::string _folder;
    int64_t now = 0;
    std::shared_ptr<QvNotifyFuzzBridge> bridge = std::make_shared<QvNotifyFuzzBridge>();
    std::unique_ptr<ZT::QvNotifyPrefs> prefs;
    std::unique_ptr<ZT::QvNotify> agent;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Agent* agent = new Agent();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string name = input.substr(0, newline);
    const std::string payload = newline == std::string::npos ? "" : input.substr(newline + 1);
    // Far enough apart that every event passes its throttle window.
    agent->now += 700000;
    agent->agent->_handleEvent(name, payload);
    ZT::QvNotify::onQvTapEventReceived(name.c_str(), payload.data(), payload.size(),
                                       agent->agent.get());
    return 0;
}
