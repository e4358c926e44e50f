/*
 * Registers an event stream channel with a fake service and checks when the registration counts as
 * holding. The answer comes from a validate request to the service, so the tests compare both the
 * result and the number of such requests the service recorded. A channel server has to be
 * listening first, because its path is what gets registered.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "messaging/DomainSocketServer.h"
#include "messaging/EventStreamRequests.h"
#include "messaging/ServerListener.h"
#include "messaging/TesselAddEventStreamListener_Response.h"
#include "testing/FakeEventStream.h"
#include "testing/FakeService.h"

namespace event_stream_requests_test {

using ZT::EventStreamRequests;
using ZT::test::FakeEventStream;
using ZT::test::FakeService;

// Accepts every client request and does nothing with it; the channel server only needs some
// listener.
class IgnoringListener : public ZT::ServerListener {
  public:
    int16_t handleClientRequest(const RefPtr<ZT::ServerRequest>&) override { return 0; }
};

// Counts over the whole log of the service, so callers compare a count from before a call with one
// from after it.
size_t validations(FakeService& service) {
    size_t n = 0;
    for (const auto& request : service.received()) {
        n += request.path == EventStreamRequests::kValidateCommand ? 1 : 0;
    }
    return n;
}

// Whether a registration still holds, as both subscribers of the event stream ask it.
TEST(EventStreamRegistration, HoldsOnlyWhileTheServiceKnowsItsUuid) {
    FakeService service;
    FakeEventStream stream(service);
    ASSERT_TRUE(service.start());

    // Declared before the server that gets its address, so it is destroyed after it.
    IgnoringListener listener;
    const std::string channel = EventStreamRequests::ChannelFolder() + "/esr_test";
    std::unique_ptr<ZT::DomainSocketServer> server =
        EventStreamRequests::StartChannelServer(channel, &listener, nullptr);
    ASSERT_NE(server, nullptr);
    ZT::TesselAddEventStreamListener_Response response;
    ASSERT_TRUE(EventStreamRequests::Register(channel, response));
    ASSERT_FALSE(response.eventStreamUuid.empty());

    // An empty uuid counts as holding without a request; a known and an unknown uuid each cost
    // exactly one.
    const struct {
        const char* name;
        std::string uuid;
        bool holds;
        size_t asked;  // validate requests it sends
    } cases[] = {
        {"not registered yet: nothing to ask", "", true, 0},
        {"registered", response.eventStreamUuid, true, 1},
        {"unknown to the service", "no-such-uuid", false, 1},
    };
    for (const auto& c : cases) {
        const size_t before = validations(service);
        EXPECT_EQ(EventStreamRequests::RegistrationHolds(c.uuid), c.holds) << c.name;
        EXPECT_EQ(validations(service) - before, c.asked) << c.name;
    }

    // After a restart of the service the same uuid no longer holds.
    stream.forgetAll();
    EXPECT_FALSE(EventStreamRequests::RegistrationHolds(response.eventStreamUuid));

    server->stop();
    EventStreamRequests::RemoveChannelFile(channel);
}

TEST(EventStreamRegistration, AServiceThatCannotBeReachedHoldsNoRegistration) {
    // No service listens: the request fails, which is an answer, not an error.
    EXPECT_FALSE(EventStreamRequests::RegistrationHolds("some-uuid"));
    // Still true with no service running, since an empty uuid is answered without asking.
    EXPECT_TRUE(EventStreamRequests::RegistrationHolds(""));
}

}  // namespace event_stream_requests_test
