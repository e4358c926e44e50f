#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/json/Serializable.h"
#include "messaging/KXSerializable.h"
#include "messaging/TesselConnection.h"
#include "service/host/TesselEventStream.h"

namespace ZT {

// A Serializable as a payload of the client protocol: its JSON text read back as a picojson
// object; an empty object when that fails.
class KXSerializableAdapter : public KXSerializable {
  public:
    explicit KXSerializableAdapter(const Serializable& content);
    bool populateJsonObject(picojson::object& object) const override;

  private:
    picojson::object _object;
};

// A listener at a client's socket: one connection, opened once, carrying plain frames.
class TesselEventStreamIpcTransport : public TesselEventStreamListener {
  public:
    static constexpr const char* kConnectedEvent = "tessel.eventstream.connected";
    // How long a client may take to answer one frame before it counts as gone. The client
    // answers at once; anything slower would hold every later event on the strand. The time
    // runs from the send: the answers of one broadcast are awaited side by side, so silent
    // listeners together cost it one time-out, not one each.
    static constexpr int kDefaultReplyTimeoutMs = 2000;

    explicit TesselEventStreamIpcTransport(const std::string& channelPath,
                                           int replyTimeoutMs = kDefaultReplyTimeoutMs);
    ~TesselEventStreamIpcTransport() override;

    // Connects and sends the connected frame. When `requiredOwnerUid` is not kUnknownUid, the
    // process listening at the path must run as that user (SO_PEERCRED), else
    // std::runtime_error "channel owner mismatch" before anything is sent. Throws on failure.
    void connect(int64_t requiredOwnerUid = kUnknownUid);
    bool send(const std::string& eventName, const Serializable& content) override;
    bool sendsAhead() const override { return true; }
    bool startSend(TesselEventDelivery& event) override;
    void finishSend() override;

    const std::string& channelPath() const { return _channelPath; }

  private:
    void sendFrame(const std::string& resource, const KXSerializable& payload);

    std::string _channelPath;
    int _replyTimeoutMs;
    std::unique_ptr<TesselConnection> _connection;
    DomainSocketTransport<TesselConnectionException>::Timing _timing;
    std::chrono::steady_clock::time_point _answerDue;  // of the frame startSend sent
};

}  // namespace ZT
