/*
 * Serves string properties by name: reads, stores or removes one property per request and answers
 * with a small JSON object. A request passes through startRequest, which takes the name from the
 * path and the rest from the query, lets checkRequest refuse it, builds the store key and the
 * writer's rights, and then calls the store. The store answers later through promise callbacks,
 * which write the reply and, after a successful change, notify the observers. Refusals and results
 * share one reply function, so the HTTP status travels on the message writer and not in the return
 * value.
 */
#include "service/resources/qvo/KeyValueResource.h"

#include <map>

#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"
#include "model/Utils.h"
#include "service/database/Properties.h"
#include "service/host/RequestPeer.h"

namespace Plenora {

namespace {

constexpr int16_t kBadRequest = 400;
constexpr int16_t kKeyValueForbidden = 403;
constexpr int16_t kKeyValueNotFound = 404;
constexpr int16_t kKeyValueTooMany = 503;
constexpr const char* kJsonMimeType = "application/json";

// What one request is about, kept by the reply handlers.
struct PropertyRequest {
    // The callbacks copy this struct, so the reference keeps the request alive until the store has
    // answered. The name stays as the client sent it, without the user prefix of the store key,
    // because replies echo it.
    RefPtr<ZT::ServerRequest> request;
    std::string name;
    std::string machineUser;
};

// Writes the single reply when the request still has a writer; a status other than 0 marks a
// JSON failure body.
void reply(const PropertyRequest& property, int16_t status, const SerializableJsonObject& body) {
    const RefPtr<ZT::MessageWriter>& writer = property.request->getMessageWriter();
    if (!writer) {
        return;
    }
    // Status 0 leaves the writer's own status and MIME type untouched. Closing ends the message,
    // so each path through a request may call this only once.
    if (status != 0) {
        writer->setError(status);
        writer->setMimeType(kJsonMimeType);
    }
    writer->addToMessage(body);
    writer->closeMessage();
}

SerializableJsonObject valueBody(const PropertyRequest& property, const std::string& value) {
    SerializableJsonObject body;
    body.string("key", property.name)
        .string("value", value)
        .string("machineUser", property.machineUser);
    return body;
}

SerializableJsonObject errorBody(const PropertyRequest& property, const std::string& error) {
    SerializableJsonObject body;
    body.string("key", property.name)
        .string("error", error)
        .string("machineUser", property.machineUser);
    return body;
}

// The owner of a key made by a peer without credentials: no user's, so only privileged peers
// change it afterwards.
constexpr int64_t kUnknownWriter = -1;

// A store failure's status: 403 when the key is another user's, 503 when the user keeps its
// bound of keys, else 400.
int16_t statusOf(const ZT::PromiseError& failure) {
    // The whole message text is compared with the store's constants. A store failure that added
    // detail to either text would no longer match and would fall back to 400.
    if (failure.message == ZTL::Properties::kTooManyKeys) {
        return kKeyValueTooMany;
    }
    return failure.message == ZTL::Properties::kNotOwner ? kKeyValueForbidden : kBadRequest;
}

// The refusal of a request before the store sees it: a status and its text, or 0.
int16_t checkRequest(const PropertyRequest& property, const std::string& value,
                     std::string& error) {
    // Lengths are in bytes and the limit itself is allowed: a name of 256 bytes passes, one of 257
    // is refused.
    if (property.name.size() > KeyValueResource::kMaxPropertyNameBytes) {
        error = "property name too long";
        return kBadRequest;
    }
    // The separator would let a global name reach a user's key: "bob!color" without a machine user
    // equals the store key of "color" for bob, and the peer check below would be skipped. As names
    // never hold it, the last '!' of a user's key is where its name begins.
    if (property.name.find(KeyValueResource::kUserSeparator) != std::string::npos) {
        error = "property name must not contain '!'";
        return kBadRequest;
    }
    if (property.machineUser.size() > KeyValueResource::kMaxMachineUserBytes) {
        error = "machine user too long";
        return kBadRequest;
    }
    // The value is measured for GET and DELETE too, although only UPDATE stores it.
    if (value.size() > KeyValueResource::kMaxPropertyValueBytes) {
        error = "property value too long";
        return kBadRequest;
    }
    const ZT::RequestPeer peer(*property.request);
    // An empty machine user means a global key, whose ownership is left to the store to judge.
    if (!property.machineUser.empty() && !peer.mayActFor(property.machineUser)) {
        error = "not permitted for another user";
        return kKeyValueForbidden;
    }
    // The bare name is tested, so the prefix is protected under a machine user as well: bob may
    // read his own "kx_a", but needs a privileged peer to change it.
    const ZT::_zt_server_request_methods action = property.request->getAction();
    if ((action == ZT::eServerRequestUpdate || action == ZT::eServerRequestDelete) &&
        ZTL::Utils::StringStartsWith(property.name, KeyValueResource::kServicePropertyPrefix) &&
        !peer.isPrivileged()) {
        error = "service properties are read-only";
        return kKeyValueForbidden;
    }
    return 0;
}

}  // namespace

KeyValueResource::KeyValueResource(std::shared_ptr<ZTL::Properties> store)
    : _store(store ? std::move(store) : std::make_shared<ZTL::Properties>()) {}

KeyValueResource::~KeyValueResource() = default;

int16_t KeyValueResource::handleRequest(const RefPtr<ZT::ServerRequest>& request) {
    try {
        // Only what is thrown while the request is being started becomes a status here; callbacks
        // that run later on the database strand are outside this try.
        return startRequest(request);
    } catch (...) {
        return statusForCurrentException();
    }
}

int16_t KeyValueResource::startRequest(const RefPtr<ZT::ServerRequest>& request) {
    PropertyRequest property;
    property.request = request;
    if (!request->atPathComponent(property.name)) {
        return 0;
    }
    ZT::Url url = request->getUrl();
    std::map<std::string, std::string> params;
    url.getQueryParams(params, true);
    // Indexing the map yields an empty string for an absent parameter. A missing "machineUser"
    // therefore means a global key, and UPDATE without "value" stores an empty string.
    property.machineUser = params["machineUser"];
    const std::string value = params["value"];

    const ZT::_zt_server_request_methods action = request->getAction();
    if (action != ZT::eServerRequestGet && action != ZT::eServerRequestUpdate &&
        action != ZT::eServerRequestDelete) {
        return 0;
    }
    std::string error;
    const int16_t refusal = checkRequest(property, value, error);
    if (refusal != 0) {
        reply(property, refusal, errorBody(property, error));
        return 0;
    }
    const std::string storeKey = property.machineUser.empty()
                                     ? property.name
                                     : property.machineUser + kUserSeparator + property.name;
    // A key a user creates stays that user's: others read it, but only its creator, root or
    // the service's user change or remove it. A machine user's own keys are checked above.
    const ZT::RequestPeer peer(*request);
    ZTL::Properties::PropertyWriter writer;
    // Widening to 64 bits keeps the highest 32-bit uid, 4294967295, distinct from the -1 of an
    // unknown peer.
    writer.uid = peer.isKnown() ? static_cast<int64_t>(peer.getUid()) : kUnknownWriter;
    // A machine user's key needs no owner check in the store, because checkRequest has already
    // established that the peer may act for that user.
    writer.mayChangeAny = peer.isPrivileged() || !property.machineUser.empty();
    writer.maxOwnedKeys = peer.isPrivileged() ? 0 : kMaxPropertiesPerUser;

    if (action == ZT::eServerRequestGet) {
        _store->queryValue(storeKey)
            ->then([property](const std::string& stored) {
                reply(property, 0, valueBody(property, stored));
            })
            ->failure([property](const ZT::PromiseError&) {
                // Any failure of a read is answered as 404, with neither a "value" nor an "error"
                // member.
                SerializableJsonObject body;
                body.string("key", property.name).string("machineUser", property.machineUser);
                reply(property, kKeyValueNotFound, body);
            });
    } else if (action == ZT::eServerRequestUpdate) {
        _store->setValueForKey(storeKey, value, writer)
            ->then([this, property, value](const std::string& key) {
                reply(property, 0, valueBody(property, value));
                // Observers are told only after the store has succeeded, and they get the key the
                // store hands back, not the client's bare name.
                notifyService(
                    RefPtr<KeyValueNotification>(new KeyValueChangedNotification(key, value)));
            })
            ->failure([property](const ZT::PromiseError& failure) {
                reply(property, statusOf(failure), errorBody(property, failure.message));
            });
    } else {
        _store->removeValueForKey(storeKey, writer)
            ->then([this, property](const std::string& key) {
                // A removed key is confirmed with an empty "value", so the reply has the same
                // shape as that of a read or an update.
                reply(property, 0, valueBody(property, std::string()));
                notifyService(RefPtr<KeyValueNotification>(new KeyValueRemovedNotification(key)));
            })
            ->failure([property](const ZT::PromiseError& failure) {
                reply(property, statusOf(failure), errorBody(property, failure.message));
            });
    }
    return 0;
}

}  // namespace Plenora
