/*
 * Sends events to one client over a local socket and waits a limited time for its answer to each.
 * connect has to succeed first: it opens the connection, can check who owns the socket, and sends
 * a first frame that tells the client its listener id. Each event is then split into startSend,
 * which writes the frame, and finishSend, which reads the reply in whatever remains of that
 * frame's time; send simply runs both. An exception leaving these calls tells the event stream to
 * drop the client, so errors that come from a client still answering are swallowed.
 */
#include "service/host/TesselEventStreamIpcTransport.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "foundation/LocalSocket.h"
#include "messaging/ConnectionException.h"

namespace ZT {

namespace {

const char kTesselVersion[] = "2024.0.0";
// The least wait for an answer whose time is up: long enough to read one already sent.
constexpr int64_t kMinAnswerWaitMs = 1;

// The kinds a client answers with when it is there but did not like the event: it stays.
bool clientIsStillThere(int32_t kind) {
    // The last comparison is strict, so kTimeout itself does not pass it: a client that stays
    // silent counts as gone.
    return kind == ConnectionErrorKinds::kBadParams ||
           kind == ConnectionErrorKinds::kNotImplemented ||
           kind == ConnectionErrorKinds::kServerError || kind > ConnectionErrorKinds::kTimeout;
}

// 1500 ms becomes 1 s and 500000 us. Zero in both fields would mean waiting without limit, which
// is why finishSend passes at least kMinAnswerWaitMs.
void setTimeouts(int socket, int milliseconds) {
    timeval timeout{};
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

}  // namespace

// The content goes through text because the two JSON libraries have unrelated types.
// picojson::parse returns an error text, empty on success; valid JSON that is not an object, such
// as an array, also leaves the payload as {}.
KXSerializableAdapter::KXSerializableAdapter(const Serializable& content) {
    try {
        picojson::value value;
        if (picojson::parse(value, content.toJson()).empty() && value.is<picojson::object>()) {
            _object = value.get<picojson::object>();
        }
    } catch (const std::exception&) {
        // Content that does not serialise is sent as {}.
    }
}

bool KXSerializableAdapter::populateJsonObject(picojson::object& object) const {
    object = _object;
    return true;
}

TesselEventStreamIpcTransport::TesselEventStreamIpcTransport(const std::string& channelPath,
                                                             int replyTimeoutMs)
    : _channelPath(channelPath), _replyTimeoutMs(replyTimeoutMs) {}

TesselEventStreamIpcTransport::~TesselEventStreamIpcTransport() = default;

// The listener's id must be set before this call, since the first frame carries it. The connection
// is kept in a local until it is open and the owner is checked, so a failure up to there leaves
// _connection as it was.
void TesselEventStreamIpcTransport::connect(int64_t requiredOwnerUid) {
    auto connection = std::make_unique<TesselConnection>(_channelPath);
    DomainSocketTransport<TesselConnectionException>::Timing timing;
    timing.waitMs = _replyTimeoutMs;
    timing.attempts = 1;
    timing.pauseMs = 0;
    timing.connectWaitMs = _replyTimeoutMs;
    timing.sendWaitMs = _replyTimeoutMs;
    connection->transport().setTiming(timing);
    // Kept so that finishSend can put these waits back after shortening them for one reply.
    _timing = timing;
    connection->connect();
    const int socket = connection->transport().nativeHandle();
    if (requiredOwnerUid != kUnknownUid) {
        SocketPeer owner;
        // A peer that cannot be read counts as a mismatch, so a required owner is never assumed.
        if (!ReadSocketPeer(socket, owner) || static_cast<int64_t>(owner.uid) != requiredOwnerUid) {
            throw std::runtime_error("channel owner mismatch");
        }
    }
    // A reply frame that starts and then stalls, or a client that stops reading, is bounded too.
    setTimeouts(socket, _replyTimeoutMs);
    _connection = std::move(connection);

    KXSerializableObj payload;
    payload.string("tesselVersion", kTesselVersion).int64("eventStreamRequestId", id);
    sendFrame(std::string("/") + kConnectedEvent, payload);
}

void TesselEventStreamIpcTransport::sendFrame(const std::string& resource,
                                              const KXSerializable& payload) {
    _connection->send(TesselCommand(resource), payload, kx_action_get, nullptr, false);
}

// A delivery of its own means a frame of its own, used once. The result is always true: this kind
// of listener never ends a broadcast.
bool TesselEventStreamIpcTransport::send(const std::string& eventName,
                                         const Serializable& content) {
    TesselEventDelivery event{eventName, content, {}};
    if (startSend(event)) {
        finishSend();
    }
    return true;
}

bool TesselEventStreamIpcTransport::startSend(TesselEventDelivery& event) {
    if (!_connection) {
        throw std::runtime_error("client connection does not exist");
    }
    // The first listener of a broadcast builds the frame and the others find it filled, so three
    // clients cost one serialisation. The header's length covers the body only, not the header.
    if (event.frame.empty()) {
        const std::string body = tessel_detail::buildEnvelope(
            TesselCommand("/" + event.name), KXSerializableAdapter(event.content), kx_action_get);
        const kx_ipc_hdr_s header = MakeIpcHeader(kIpcKindPlain, 0, body.size());
        event.frame.reserve(sizeof(header) + body.size());
        event.frame.assign(reinterpret_cast<const char*>(&header), sizeof(header));
        event.frame += body;
    }
    kx_ipc_hdr_s header;
    // The header is copied out because the bytes of a string need not be aligned for the struct.
    std::memcpy(&header, event.frame.data(), sizeof(header));
    try {
        // The deadline is set before the write, so time spent writing counts against the client as
        // well.
        _answerDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(_replyTimeoutMs);
        _connection->writeFrame(event.frame, header);
    } catch (const TesselConnectionException& error) {
        if (!clientIsStillThere(error.getKind())) {
            throw;
        }
        // The client refused the frame but is there: it stays registered, and false tells the
        // caller that no answer is to be awaited.
        return false;
    }
    return true;
}

void TesselEventStreamIpcTransport::finishSend() {
    // Only what is left of this frame's time: an answer already here is read at once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        _answerDue - std::chrono::steady_clock::now());
    // With a 2000 ms limit, a listener whose turn comes 1400 ms after its send gets 600 ms. One
    // whose turn comes after 2500 ms has -500 left and is given 1 ms, enough to pick up a reply
    // that has already arrived.
    DomainSocketTransport<TesselConnectionException>::Timing timing = _timing;
    timing.waitMs = static_cast<int>(std::max<int64_t>(left.count(), kMinAnswerWaitMs));
    const int socket = _connection->transport().nativeHandle();
    _connection->transport().setTiming(timing);
    setTimeouts(socket, timing.waitMs);
    try {
        _connection->receiveReply(nullptr);
    } catch (const TesselConnectionException& error) {
        // The full waits are restored on the error path as well as on success; otherwise the next
        // frame to a client that stays would be written under this reply's leftover time.
        _connection->transport().setTiming(_timing);
        setTimeouts(socket, _replyTimeoutMs);
        if (!clientIsStillThere(error.getKind())) {
            throw;
        }
        return;
    }
    _connection->transport().setTiming(_timing);
    setTimeouts(socket, _replyTimeoutMs);
}

}  // namespace ZT
