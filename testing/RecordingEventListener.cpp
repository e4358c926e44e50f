/*
 * Runs a local socket server that plays the receiving side of an event stream. start() runs the
 * server, a registration call sends a socket path to the service, and events then come in through
 * handleClientRequest, which records them and answers as setAnswer last chose. One mutex guards
 * the event list, the answer settings and the lists of late threads and held requests, which
 * stop() empties before it stops the server.
 */
#include "testing/RecordingEventListener.h"

#include "foundation/PlatformLocations.h"
#include "foundation/Url.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServicePaths.h"
#include "messaging/TesselConnection.h"

namespace ZT {
namespace test {

namespace {

const std::string kListenerCommand = ServicePaths::Tessel::EventStream::kListenerPath;

// The JSON text without the layout's white space, members in the order they came.
std::string compact(const std::string& text) {
    // Drops white space only outside string literals: {"a b": 1} becomes {"a b":1}. The input
    // isn't validated.
    std::string out;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            out.push_back(c);
            // The character after a backslash is taken as it is, so the quote in \" doesn't end
            // the string and a second backslash doesn't escape what follows it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
            out.push_back(c);
        } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

RecordingEventListener::RecordingEventListener(const std::string& name) {
    std::string folder;
    // Without a socket directory the channel falls back to the system path for /tmp.
    if (!PlatformLocations::getSocketDir(folder)) {
        folder = PlatformLocations::getSystemPath("/tmp");
    }
    _channelPath = folder + "/" + name;
    _server = std::make_unique<DomainSocketServer>(_channelPath);
    _server->setSocketFileMode(0600);
    // The server gets a plain pointer to this object, so the destructor has to stop it before the
    // members go.
    _server->setServerListener(this);
}

RecordingEventListener::~RecordingEventListener() {
    stop();
}

bool RecordingEventListener::start() {
    return _server->start();
}

void RecordingEventListener::stop() {
    std::vector<std::thread> late;
    std::vector<RefPtr<ServerRequest>> held;
    {
        // Both lists are moved out under the lock and handled after it, so an event arriving
        // meanwhile isn't blocked while the joins wait out their delays.
        std::lock_guard<std::mutex> lock(_mutex);
        late.swap(_late);
        held.swap(_held);
    }
    for (auto& thread : late) {
        // Destroying a std::thread that is still joinable ends the program, so each one is joined,
        // which can take as long as its remaining delay.
        thread.join();
    }
    // Answered while the server still runs, so that no reply is left queued on a stopped one.
    held.clear();
    _server->stop();
}

int RecordingEventListener::registerWith(const std::string& serviceSocketPath,
                                         int64_t requestId) {
    return registerChannel(serviceSocketPath, _channelPath, requestId);
}

int RecordingEventListener::registerChannel(const std::string& serviceSocketPath,
                                            const std::string& channelPath, int64_t requestId) {
    KXSerializableObj content;
    content.string("channelPath", channelPath).string("channelType", "local_ipc");
    if (requestId >= 1) {
        content.int64("eventStreamRequestId", requestId);
    }
    try {
        TesselConnection connection(serviceSocketPath);
        connection.connect();
        const auto reply =
            connection.send(TesselCommand(kListenerCommand), content, kx_action_post, nullptr,
                            false);
        {
            // Counted as soon as send() returns and before the reply is checked, so the number is
            // updated even when the reply turns out unusable.
            std::lock_guard<std::mutex> lock(_mutex);
            _eventsBeforeReply = _events.size();
        }
        picojson::value value;
        // picojson::parse returns an error text, empty on success. A reply that arrives but can't
        // be used gives -2, apart from the connection errors below.
        if (!picojson::parse(value, reply->getText()).empty() ||
            !value.is<picojson::object>()) {
            return -2;
        }
        const picojson::object& members = value.get<picojson::object>();
        const auto id = members.find("eventStreamRequestId");
        const auto uuid = members.find("eventStreamUuid");
        // Both members are checked before either field is set, so a bad reply leaves the id and
        // uuid of an earlier registration in place.
        if (id == members.end() || !id->second.is<double>() || uuid == members.end() ||
            !uuid->second.is<std::string>()) {
            return -2;
        }
        _requestId = static_cast<int64_t>(id->second.get<double>());
        _uuid = uuid->second.get<std::string>();
        return 0;
    } catch (const TesselConnectionException& error) {
        // An exception with code 0 would read as success, so it becomes -1.
        return error.getCode() != 0 ? error.getCode() : -1;
    }
}

int RecordingEventListener::unregister(const std::string& serviceSocketPath) {
    KXSerializableObj content;
    // Names the stream from the last successful registration, or 0 if there was none. The stored
    // id and uuid stay set afterwards.
    content.int64("eventStreamRequestId", _requestId);
    try {
        TesselConnection connection(serviceSocketPath);
        connection.connect();
        connection.send(TesselCommand(kListenerCommand), content, kx_action_delete, nullptr,
                        false);
        return 0;
    } catch (const TesselConnectionException& error) {
        return error.getCode() != 0 ? error.getCode() : -1;
    }
}

void RecordingEventListener::setAnswer(Answer answer, int16_t status,
                                       std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(_mutex);
    _answer = answer;
    _status = status;
    _delay = delay;
}

std::vector<RecordingEventListener::Event> RecordingEventListener::events() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _events;
}

bool RecordingEventListener::waitForEvents(size_t count, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(_mutex);
    // Counts everything recorded since construction, as events are never removed; enough earlier
    // events make it return at once. On a timeout it gives false unless the count was reached by
    // then.
    return _changed.wait_for(lock, wait, [&] { return _events.size() >= count; });
}

int16_t RecordingEventListener::handleClientRequest(const RefPtr<ServerRequest>& request) {
    Url url = request->getUrl();
    const std::string path = url.getPath();
    const size_t slash = path.rfind('/');
    std::lock_guard<std::mutex> lock(_mutex);
    // The event name is the last path segment: "/a/b/tessel.eventstream.connected" gives
    // "tessel.eventstream.connected", and a path without a slash is kept whole.
    _events.push_back({slash == std::string::npos ? path : path.substr(slash + 1),
                       compact(request->getContent())});
    _changed.notify_all();
    switch (_answer) {
        case Answer::kAtOnce:
            if (_status != 0) {
                request->getMessageWriter()->setError(_status);
            }
            break;
        case Answer::kLate: {
            // Status and delay are copied, so a later setAnswer() doesn't change a reply already
            // pending and the thread needs no lock.
            const int16_t status = _status;
            const std::chrono::milliseconds delay = _delay;
            // The thread's own reference keeps the request alive after this method returns.
            RefPtr<ServerRequest> held = request;
            _late.emplace_back([held, status, delay]() mutable {
                std::this_thread::sleep_for(delay);
                if (status != 0) {
                    held->getMessageWriter()->setError(status);
                }
                held.reset();  // the writer answers as it goes
            });
            break;
        }
        case Answer::kNever:
            // The stored reference keeps the request open, and so unanswered, until stop() drops
            // it.
            _held.push_back(request);
            break;
    }
    // Zero in every mode; an error status travels through the message writer instead.
    return 0;
}

}  // namespace test
}  // namespace ZT
