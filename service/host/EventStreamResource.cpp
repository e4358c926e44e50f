/*
 * Serves the event stream's HTTP-style paths by checking the request and its peer, then acting on
 * one shared stream object. A registration parses the body, checks ownership and quota, connects
 * back to the client's socket and only then enters the stream. Removal checks the same ownership,
 * validation looks up the uuid that registration handed out, and the helper relays pass their body
 * on as a named event. Refusals are returned as status codes, and 0 means the request was
 * accepted.
 */
#include "service/host/EventStreamResource.h"

#include <exception>
#include <stdexcept>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Uuid.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServicePaths.h"
#include "service/host/RequestPeer.h"
#include "service/host/TesselEventStream.h"
#include "service/host/TesselEventStreamIpcTransport.h"

namespace ZT {

namespace {

const char kLogComponent[] = "events";
const char kRequestLogComponent[] = "TesselEventStream";
const char kParseError[] = "Could not parse product";
const char kChannelType[] = "local_ipc";
const char kOwnerMismatch[] = "channel owner mismatch";

}  // namespace

bool TesselEventStreamListenerAddRequest::initWithJsonObject(const json::Object& object) {
    if (!GetJsonType<json::String>("channelPath", channelPath, object)) {
        throw std::runtime_error(kParseError);
    }
    // The results for these two are ignored because both are optional: without them the id stays
    // -1, which asks for a fresh one, and the type stays "local_ipc", which addListener accepts.
    GetJsonType<json::Number>("eventStreamRequestId", eventStreamRequestId, object);
    GetJsonType<json::String>("channelType", channelType, object);
    return true;
}

bool TesselEventStreamListenerRemoveRequest::initWithJsonObject(const json::Object& object) {
    if (!GetJsonType<json::Number>("eventStreamRequestId", eventStreamRequestId, object)) {
        throw std::runtime_error(kParseError);
    }
    return true;
}

// The handlers registered here capture a bare `this`, so they must not run after the resource is
// destroyed. A null `stream` selects the process-wide one; a given stream is held by reference and
// must outlive the resource.
EventStreamResource::EventStreamResource(TesselEventStream* stream)
    : _stream(stream != nullptr ? *stream : TesselEventStream::getInstance()),
      _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)),
      _replyTimeoutMs(TesselEventStreamIpcTransport::kDefaultReplyTimeoutMs) {
    RefPtr<BasicServerHandlerPart> listener(
        new BasicServerHandlerPart(ServicePaths::Tessel::EventStream::kListener));
    listener->setPostHandler([this](const RefPtr<ServerRequest>& r) { return addListener(r); });
    listener->setDeleteHandler(
        [this](const RefPtr<ServerRequest>& r) { return removeListener(r); });
    addHandler(listener);
    RefPtr<BasicServerHandlerPart> validator(
        new BasicServerHandlerPart(ServicePaths::Tessel::EventStream::kValidate));
    validator->setPostHandler([this](const RefPtr<ServerRequest>& r) { return validate(r); });
    addHandler(validator);
    RefPtr<BasicServerHandlerPart> progress(
        new BasicServerHandlerPart(ServicePaths::Tessel::EventStream::kHelperProgress));
    progress->setPostHandler([this](const RefPtr<ServerRequest>& r) {
        return relayHelperEvent(r, kHelperProgressEvent);
    });
    addHandler(progress);
    RefPtr<BasicServerHandlerPart> completion(
        new BasicServerHandlerPart(ServicePaths::Tessel::EventStream::kHelperCompletion));
    completion->setPostHandler([this](const RefPtr<ServerRequest>& r) {
        return relayHelperEvent(r, kHelperCompletionEvent);
    });
    addHandler(completion);
    logTo(_log, kLogInfo, "EventStreamResource resource initialized");
}

EventStreamResource::~EventStreamResource() = default;

// The checks run from cheap to costly: body, channel type, known peer, ownership of a requested
// id, quota, and last the connection itself. Any exception on the way, a missing "channelPath"
// included, ends as 400.
int16_t EventStreamResource::addListener(const RefPtr<ServerRequest>& request) {
    json::Object content;
    if (!request->getJsonContent(content)) {
        return kBadRequest;  // nothing to register: say so rather than answer an empty 0
    }
    try {
        logTo(Logger::getSharedInstance()->getLoggingComponent(kRequestLogComponent), kLogDebug,
              "Rx: " + _JSON_BUILDER().object("request", content).toJson());
        TesselEventStreamListenerAddRequest add;
        add.initWithJsonObject(content);
        if (add.channelType != kChannelType) {
            return kBadRequest;
        }
        const RequestPeer peer(*request);
        if (!peer.isKnown()) {
            return kForbidden;  // the channel's owner cannot be checked against nobody
        }
        bool replacesOwn = false;
        // Ids below 1 mean that the client leaves the choice to the stream, so there is no
        // existing listener to look for.
        if (add.eventStreamRequestId >= 1) {
            const RefPtr<TesselEventStreamListener> held =
                _stream.findListener(add.eventStreamRequestId);
            if (!held.isNull()) {
                if (held->ownerUid != peer.getUid()) {
                    return kForbidden;  // another user's listener keeps its id
                }
                replacesOwn = true;
            }
        }
        // Replacing a listener of one's own does not raise the count, so it is allowed at the
        // limit. With 32 held, a request for a new id gets 503, while one naming an id the user
        // already holds goes on.
        if (!replacesOwn && _stream.listenerCountForUid(peer.getUid()) >= kMaxListenersPerUid) {
            return kUnavailable;
        }

        // The timeout is copied into the listener here, so setReplyTimeoutMs affects later
        // registrations and not those already made.
        RefPtr<TesselEventStreamIpcTransport> listener(
            new TesselEventStreamIpcTransport(add.channelPath, _replyTimeoutMs));
        listener->id = add.eventStreamRequestId < 1 ? _stream.nextListenerId()
                                                    : add.eventStreamRequestId;
        listener->uuid = GenerateUUIDString();
        // Taken from the transport's peer and not from the body. Later replace and remove requests
        // are compared with this value, and the quota counts by it.
        listener->ownerUid = peer.getUid();
        try {
            // The root service connects where the client says: only to the client's own
            // socket, unless the client is privileged itself.
            listener->connect(peer.isPrivileged() ? TesselEventStreamListener::kUnknownUid
                                                  : peer.getUid());
        } catch (const std::runtime_error& error) {
            // The mismatch is recognised by its exact message, so kOwnerMismatch must stay equal
            // to the text the transport throws. Any other runtime error is rethrown to the outer
            // handler and becomes 400 instead of 403.
            if (std::string(error.what()) == kOwnerMismatch) {
                return kForbidden;
            }
            throw;
        }
        // Added after connect has succeeded, so a listener whose socket could not be reached never
        // gets into the stream.
        _stream.addListener(listener);
        // Without a writer the listener stays registered, but the client is not told its id or
        // uuid.
        if (request->getMessageWriter()) {
            request->respond(_JSON_BUILDER()
                                 .int64("eventStreamRequestId", listener->id)
                                 .string("eventStreamUuid", listener->uuid)
                                 .string("resource", "/eventstream/listener")
                                 .string("ack", "listener registered"));
        }
        return 0;
    } catch (const std::exception&) {
        return kBadRequest;
    }
}

int16_t EventStreamResource::removeListener(const RefPtr<ServerRequest>& request) {
    json::Object content;
    if (!request->getJsonContent(content)) {
        return kBadRequest;
    }
    try {
        TesselEventStreamListenerRemoveRequest remove;
        remove.initWithJsonObject(content);
        const RefPtr<TesselEventStreamListener> held =
            _stream.findListener(remove.eventStreamRequestId);
        const RequestPeer peer(*request);
        // An id that nobody holds skips the ownership refusal and goes on to the removal, so
        // repeating a removal is not refused here. For a held id, an unknown peer is refused just
        // as another user is.
        if (!held.isNull() && (!peer.isKnown() || held->ownerUid != peer.getUid())) {
            return kForbidden;
        }
        _stream.removeListener(remove.eventStreamRequestId);
        return 0;
    } catch (const std::exception&) {
        return kBadRequest;
    }
}

int16_t EventStreamResource::validate(const RefPtr<ServerRequest>& request) {
    json::Object content;
    std::string uuid;
    if (!request->getJsonContent(content) ||
        !GetJsonType<json::String>("eventStreamUuid", uuid, content)) {
        return kBadRequest;
    }
    // The uuid is generated anew at each registration, so a client that asks with the uuid of a
    // replaced listener can learn that it has to register again, even if the numeric id is still
    // in use.
    return _stream.hasListenerWithUuid(uuid) ? 0 : kNotFound;
}

int16_t EventStreamResource::relayHelperEvent(const RefPtr<ServerRequest>& request,
                                              const char* eventName) {
    // Checked before the body is looked at, so an unprivileged peer gets 403 whatever it sent.
    if (!RequestPeer(*request).isPrivileged()) {
        return kForbidden;  // only the deploy helper reports its progress
    }
    json::Object content;
    if (!request->getJsonContent(content)) {
        return kBadRequest;
    }
    try {
        // The content is forwarded as received, without checking its members; the event name comes
        // from the path's handler and not from the request.
        _stream.broadcast(eventName, SerializableJsonObject(content));
        return 0;
    } catch (const std::exception&) {
        return kBadRequest;
    }
}

}  // namespace ZT
