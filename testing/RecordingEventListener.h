#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RefPtr.h"
#include "messaging/ServerListener.h"

namespace ZT {

class DomainSocketServer;
class ServerRequest;

namespace test {

// A client of the service's event stream for tests: its own socket under the test root,
// registered with a service like the application's relay, keeping every event it receives in
// order. It answers each event at once with a chosen status, late, or never.
class RecordingEventListener : public ServerListener {
  public:
    enum class Answer { kAtOnce, kLate, kNever };

    struct Event {
        std::string name;         // "tessel.eventstream.connected"
        std::string contentJson;  // the frame's content, compact, members in their order
    };

    // The socket goes to <socket dir>/<name>.
    explicit RecordingEventListener(const std::string& name);
    ~RecordingEventListener() override;
    RecordingEventListener(const RecordingEventListener&) = delete;
    RecordingEventListener& operator=(const RecordingEventListener&) = delete;

    bool start();
    // Stops answering and closes the socket, as a client that went away.
    void stop();

    // POST "/tessel/v1/eventstream/listener" to the service's socket; `requestId` below 1 lets
    // the service choose. Answers the reply status (0 on success, then requestId() and uuid()
    // are set); an unreachable service gives -1.
    int registerWith(const std::string& serviceSocketPath, int64_t requestId = -1);
    // Registers a socket path other than its own (to test what the service accepts).
    int registerChannel(const std::string& serviceSocketPath, const std::string& channelPath,
                        int64_t requestId = -1);
    int unregister(const std::string& serviceSocketPath);

    // Status 0 answers normally; late answers wait `delay` first.
    void setAnswer(Answer answer, int16_t status = 0,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    std::vector<Event> events();
    bool waitForEvents(size_t count,
                       std::chrono::milliseconds wait = std::chrono::milliseconds(10000));
    // How many events had arrived when the registration reply came back.
    size_t eventsBeforeRegistrationReply() const { return _eventsBeforeReply; }
    int64_t requestId() const { return _requestId; }
    const std::string& uuid() const { return _uuid; }
    const std::string& channelPath() const { return _channelPath; }

    int16_t handleClientRequest(const RefPtr<ServerRequest>& request) override;

  private:
    std::string _channelPath;
    std::unique_ptr<DomainSocketServer> _server;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Event> _events;
    Answer _answer = Answer::kAtOnce;
    int16_t _status = 0;
    std::chrono::milliseconds _delay{0};
    // Requests held unanswered (never) and the threads answering late.
    std::vector<RefPtr<ServerRequest>> _held;
    std::vector<std::thread> _late;
    size_t _eventsBeforeReply = 0;
    int64_t _requestId = 0;
    std::string _uuid;
};

}  // namespace test
}  // namespace ZT
