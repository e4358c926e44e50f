/*
 * Plays the sending side of an event stream: it answers registration, removal and validation
 * requests and pushes events to each listener over that listener's own connection. The constructor
 * hangs the handlers on the service, and they all work on one shared State, whose mutex guards the
 * listener list and the id counter. A listener enters the list once it is connected, greeted and
 * answered. From then on broadcast reaches it, both for sendEvent and for relayed helper reports,
 * until a removal, a failed exchange, forgetAll or the destructor takes it out.
 */
#include "testing/FakeEventStream.h"

#include <mutex>

#include "foundation/Uuid.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServicePaths.h"
#include "messaging/TesselConnection.h"
#include "testing/FakeService.h"

namespace ZT {
namespace test {

const char FakeEventStream::kTesselVersion[] = "9.9.9";

namespace {

constexpr const char* kEventStreamPath = ServicePaths::Tessel::EventStream::kPath;
const char kConnectedEvent[] = "tessel.eventstream.connected";
constexpr int16_t kBadRequest = 400;
constexpr int16_t kNotFound = 404;

// An event's content given as JSON text.
class JsonTextPayload : public KXSerializable {
  public:
    explicit JsonTextPayload(const std::string& text) {
        picojson::value value;
        // picojson::parse returns its error text, so empty means success. Text that fails, or that
        // holds something other than an object, leaves the payload without fields: "[1]" goes out
        // as an empty object.
        if (picojson::parse(value, text).empty() && value.is<picojson::object>()) {
            _object = value.get<picojson::object>();
        }
    }
    bool populateJsonObject(picojson::object& object) const override {
        object = _object;
        return true;
    }

  private:
    picojson::object _object;
};

}  // namespace

// Each handler holds this by shared_ptr too, so a request that comes after the destructor still
// finds a live mutex and list.
struct FakeEventStream::State {
    struct Listener {
        ListenerInfo info;
        std::unique_ptr<TesselConnection> connection;
    };

    std::mutex mutex;
    std::vector<Listener> listeners;
    // Not reset by forgetAll: when 1 and 2 have been given and forgotten, the next is 3.
    int64_t nextRequestId = 1;

    // Call with the mutex held. Exceptions pass through: add lets them fail the registration,
    // broadcast catches them and drops the listener.
    static void send(Listener& listener, const std::string& name, const KXSerializable& content) {
        listener.connection->send(TesselCommand("/" + name), content, kx_action_get, nullptr,
                                  false);
    }

    int16_t add(const RefPtr<ServerRequest>& request) {
        json::Object body;
        std::string channelPath;
        std::string channelType;
        if (!request->getJsonContent(body) ||
            !GetJsonType<json::String>("channelPath", channelPath, body) ||
            !GetJsonType<json::String>("channelType", channelType, body) ||
            channelType != "local_ipc") {
            return kBadRequest;
        }
        // Held through the exchange with the listener until it is in the list, so a broadcast on
        // another thread can neither overtake the connected event nor miss a listener that was
        // already answered.
        std::lock_guard<std::mutex> lock(mutex);
        int64_t requestId = 0;
        // An id that is missing, not a number or below 1 is replaced from the counter; one the
        // request brings is kept and does not move the counter. The first two registrations
        // without an id get 1 and 2, while one that sends 7 keeps 7.
        if (!GetJsonType<json::Number>("eventStreamRequestId", requestId, body) || requestId < 1) {
            requestId = nextRequestId++;
        }
        Listener listener{{requestId, GenerateBoostUUIDString(), channelPath},
                          std::make_unique<TesselConnection>(channelPath)};
        // A listener that cannot be reached fails the registration (the tree answers 500).
        listener.connection->connect();
        send(listener, kConnectedEvent,
             _JSON_BUILDER_KX()
                 .string("tesselVersion", kTesselVersion)
                 .int64("eventStreamRequestId", requestId));
        request->respond(_JSON_BUILDER()
                             .int64("eventStreamRequestId", requestId)
                             .string("eventStreamUuid", listener.info.uuid)
                             .string("resource", "/eventstream/listener")
                             .string("ack", "listener registered"));
        // Moved last because the answer above still reads the uuid. If connecting, sending or
        // answering throws, the list is unchanged.
        listeners.push_back(std::move(listener));
        return 0;
    }

    // An id that is not registered gets the same answer as a removal that found its listener.
    int16_t remove(const RefPtr<ServerRequest>& request) {
        json::Object body;
        int64_t requestId = 0;
        if (!request->getJsonContent(body) ||
            !GetJsonType<json::Number>("eventStreamRequestId", requestId, body)) {
            return kBadRequest;
        }
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = listeners.begin(); it != listeners.end(); ++it) {
            if (it->info.requestId == requestId) {
                listeners.erase(it);
                break;
            }
        }
        request->respond("{}");
        return 0;
    }

    // Sends to every listener; one whose exchange fails is dropped. Answers how many took it.
    size_t broadcast(const std::string& name, const KXSerializable& content) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t delivered = 0;
        for (auto it = listeners.begin(); it != listeners.end();) {
            try {
                send(*it, name, content);
                ++delivered;
                ++it;
            } catch (const std::exception&) {
                // erase gives the next position, so the iterator is advanced by hand only after a
                // success. With three listeners of which the second fails, the result is 2 and two
                // remain.
                it = listeners.erase(it);
            }
        }
        return delivered;
    }

    // A helper tool's report, passed on to every listener as a system event.
    int16_t relayHelperReport(const RefPtr<ServerRequest>& request, const std::string& event) {
        json::Object body;
        if (!request->getJsonContent(body)) {
            return kBadRequest;
        }
        // The answer does not depend on how many listeners take the event. The mutex is not held
        // here, since broadcast locks it and a std::mutex cannot be locked twice by one thread.
        request->respond("{}");
        broadcast(event, JsonTextPayload(request->getContent()));
        return 0;
    }

    // A uuid is valid as long as its listener is in the list, so one dropped by a failed broadcast
    // or by forgetAll gets 404.
    int16_t validate(const RefPtr<ServerRequest>& request) {
        json::Object body;
        std::string uuid;
        if (!request->getJsonContent(body) ||
            !GetJsonType<json::String>("eventStreamUuid", uuid, body)) {
            return kBadRequest;
        }
        std::lock_guard<std::mutex> lock(mutex);
        for (const Listener& listener : listeners) {
            if (listener.info.uuid == uuid) {
                request->respond("{}");
                return 0;
            }
        }
        return kNotFound;
    }
};

FakeEventStream::FakeEventStream(FakeService& service) : _state(std::make_shared<State>()) {
    // The handlers capture this copy, since naming _state in them would capture `this` and leave a
    // dangling pointer once the object is gone.
    std::shared_ptr<State> state = _state;
    RefPtr<BasicServerHandlerPart> listener(
        new BasicServerHandlerPart(ServicePaths::Tessel::EventStream::kListener));
    listener->setPostHandler([state](const RefPtr<ServerRequest>& r) { return state->add(r); });
    listener->setDeleteHandler(
        [state](const RefPtr<ServerRequest>& r) { return state->remove(r); });
    service.addHandler(kEventStreamPath, listener);
    RefPtr<BasicServerHandlerPart> validate(
        new BasicServerHandlerPart(ServicePaths::Tessel::EventStream::kValidate));
    validate->setPostHandler(
        [state](const RefPtr<ServerRequest>& r) { return state->validate(r); });
    service.addHandler(kEventStreamPath, validate);
    const std::pair<const char*, const char*> helperReports[] = {
        {ServicePaths::Tessel::EventStream::kHelperProgress, "sys.helpertool.progress"},
        {ServicePaths::Tessel::EventStream::kHelperCompletion, "sys.helpertool.completion"},
    };
    for (const auto& report : helperReports) {
        RefPtr<BasicServerHandlerPart> part(new BasicServerHandlerPart(report.first));
        const std::string event = report.second;
        part->setPostHandler([state, event](const RefPtr<ServerRequest>& r) {
            return state->relayHelperReport(r, event);
        });
        service.addHandler(kEventStreamPath, part);
    }
}

FakeEventStream::~FakeEventStream() {
    // The handlers may keep State alive after this, so the list is cleared here to destroy the
    // connections now.
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->listeners.clear();
}

size_t FakeEventStream::sendEvent(const std::string& name, const std::string& contentJson) {
    return _state->broadcast(name, JsonTextPayload(contentJson));
}

std::vector<FakeEventStream::ListenerInfo> FakeEventStream::listeners() {
    std::lock_guard<std::mutex> lock(_state->mutex);
    std::vector<ListenerInfo> result;
    for (const State::Listener& listener : _state->listeners) {
        result.push_back(listener.info);
    }
    return result;
}

void FakeEventStream::forgetAll() {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->listeners.clear();
}

}  // namespace test
}  // namespace ZT
