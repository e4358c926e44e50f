/*
 * Runs the relay that listens on a local socket for the service's events and routes them to the
 * page, the application controller or the deployment manager. Starting it opens the socket,
 * registers its path with the service and keeps the request id and uuid from the reply; resetting
 * it unregisters, removes the socket and forgets both. The fixture puts fakes at all these ends,
 * so tests either send events through the fake stream or write raw frames to the socket, then
 * compare what each end recorded. Since a successful start already brings a connected event, tests
 * that look at the page's events expect that one first.
 */
#include "app/controller/TesselEventStreamRelay.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/controller/ReadyInstallers.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "messaging/SerializableCajunJsonObj.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselAddEventStreamListener_Response.h"
#include "messaging/TesselConnection.h"
#include "testing/FakeAppController.h"
#include "testing/FakeDeploymentManager.h"
#include "testing/FakeEventStream.h"
#include "testing/FakeService.h"
#include "testing/RawFrameClient.h"
#include "testing/RecordingAppNotifier.h"
#include "testing/TestRoot.h"

using ZT::TesselAddEventStreamListener_Response;
using ZT::TesselEventStreamRelay;
using ZT::test::CannedReply;
using ZT::test::FakeEventStream;
using ZT::test::FakeService;
using ZT::test::RawFrameClient;
using ZT::test::RecordingAppNotifier;

namespace {

const char kListenerPath[] = "/tessel/v1/eventstream/listener";
const char kValidatePath[] = "/tessel/v1/eventstream/validate";
const char kConnected[] = "tessel.eventstream.connected";
// The text of the relay's own exception, which tells an unusable reply apart from a failed
// request.
const char kNotRegistered[] = "eventStreamListener: Could not connect to Tessel";

// Lets tests compare parsed objects instead of text, so spacing does not matter.
json::Object parse(const std::string& text) {
    json::Object object;
    json::Reader::Read(object, text);
    return object;
}

// A missing name or a value of another type is a non-fatal failure that prints the whole text, so
// the calling test goes on with whatever value then holds.
std::string stringIn(const std::string& text, const std::string& name) {
    std::string value;
    EXPECT_TRUE(GetJsonType<json::String>(name, value, parse(text))) << name << " in " << text;
    return value;
}

int64_t numberIn(const std::string& text, const std::string& name) {
    int64_t value = 0;
    EXPECT_TRUE(GetJsonType<json::Number>(name, value, parse(text))) << name << " in " << text;
    return value;
}

// Keeps the order of arrival and does not filter by action. A registration and its later removal
// share one path, so after both the result holds the POST at index 0 and the DELETE at index 1.
std::vector<ZT::test::ReceivedRequest> requestsTo(FakeService& service, const std::string& path) {
    std::vector<ZT::test::ReceivedRequest> found;
    for (const auto& request : service.received()) {
        if (request.path == path) {
            found.push_back(request);
        }
    }
    return found;
}

// Does not follow links. An existing entry has its type bits set, so 0 can only mean that the
// lookup failed, which the reset test uses to show that the socket file is gone.
mode_t fileMode(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// The process id is part of the name: process 1234 gets "zta_1234" in the test root's tmp folder.
std::string expectedChannel() {
    return ZT::test::TestRoot::path() + "/tmp/zta_" + std::to_string(::getpid());
}

// Test names may not contain dots, slashes or spaces, which the case data is full of, so the index
// is used and SCOPED_TRACE prints the data instead.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return "case" + std::to_string(info.index);
}

// The fake service with its event stream, the page's notifier, the application controller and
// the deployment manager, around one relay.
class RelayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        startService();
        notifier = RefPtr<RecordingAppNotifier>(new RecordingAppNotifier());
    }

    // Also called in mid-test to bring up a fresh service. The old stream is dropped first because
    // it was built on the service about to be replaced, and the new one is attached before the
    // start so that it is in place for the first request.
    void startService() {
        stream.reset();
        service = std::make_unique<FakeService>();
        stream = std::make_unique<FakeEventStream>(*service);
        ASSERT_TRUE(service->start());
    }

    // A failed ASSERT leaves only this helper, not the calling test, which then continues with a
    // relay that is not registered.
    void registerRelay() {
        ASSERT_NO_THROW(relay.initWithNotifier(notifier));
        ASSERT_EQ(stream->listeners().size(), 1u);
    }

    // Replaces the event stream's registration handler with a canned answer.
    void answerRegistrationWith(int16_t status, const std::string& reply) {
        service->addReply(CannedReply{kListenerPath, ZT::eServerRequestPost, status, reply});
    }

    // Nothing hands these two to the relay, yet its events show up in them.
    // RelayWithoutApplication covers the relay when neither exists.
    ZT::test::FakeAppController app;
    ZT::test::FakeDeploymentManager deployments;
    std::unique_ptr<FakeService> service;
    std::unique_ptr<FakeEventStream> stream;
    RefPtr<RecordingAppNotifier> notifier;
    // Declared last, so it is reset before the service and the targets go.
    TesselEventStreamRelay relay;
};

TEST_F(RelayTest, RegistersAnOwnerOnlySocketAndPassesTheConnectedEventToThePage) {
    registerRelay();

    const std::string channel = expectedChannel();
    EXPECT_EQ(relay.getChannelPath(), channel);
    EXPECT_TRUE(S_ISSOCK(fileMode(channel)));
    // The mask removes the file type and leaves the permission and special bits, so set-id or
    // sticky bits would fail the comparison too.
    EXPECT_EQ(fileMode(channel) & 07777, 0600u);

    const auto registrations = requestsTo(*service, kListenerPath);
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].action, ZT::eServerRequestPost);
    EXPECT_EQ(stringIn(registrations[0].content, "channelPath"), channel);
    EXPECT_EQ(stringIn(registrations[0].content, "channelType"), "local_ipc");

    const FakeEventStream::ListenerInfo listener = stream->listeners()[0];
    EXPECT_GE(relay.getRequestId(), 1);
    EXPECT_EQ(relay.getRequestId(), listener.requestId);
    // Checked before the comparison below, which two empty strings would also satisfy.
    EXPECT_FALSE(relay.getUuid().empty());
    EXPECT_EQ(relay.getUuid(), listener.uuid);

    // No event was sent by the test: the connected event came in as part of the registration.
    const auto events = notifier->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, kConnected);
    EXPECT_EQ(stringIn(events[0].second, "tesselVersion"), FakeEventStream::kTesselVersion);
    EXPECT_EQ(numberIn(events[0].second, "eventStreamRequestId"), relay.getRequestId());

    // Asks the service, sending the uuid. The single validation found below therefore belongs to
    // this call and shows that registering does not validate.
    EXPECT_TRUE(relay.hasActiveConnection());
    const auto validations = requestsTo(*service, kValidatePath);
    ASSERT_EQ(validations.size(), 1u);
    EXPECT_EQ(stringIn(validations[0].content, "eventStreamUuid"), relay.getUuid());
}

// One event and the full set of its effects, so a case also fails when an event reaches a place it
// should not.
struct RoutingCase {
    const char* event;
    const char* content;
    // Whether the deployment manager takes a completion report; it has no bearing on the other
    // events.
    bool managerAccepts;
    bool reachesPage;
    // The reasons passed on, one per shutdown request: {""} is one termination without a reason,
    // {} is no termination.
    std::vector<std::string> terminations;
    int reloads;
    size_t progressReports;
    // Counts reports offered to the manager, whether or not it accepts them.
    size_t completionReports;
};

class EventRouting : public RelayTest, public ::testing::WithParamInterface<RoutingCase> {};

// Drives one event from the stream through the socket to its destination, then checks every
// destination, including those that must stay untouched.
TEST_P(EventRouting, SystemEventsStayHereEverythingElseReachesThePage) {
    const RoutingCase& c = GetParam();
    SCOPED_TRACE(std::string(c.event) + " " + c.content);
    deployments.setAcceptCompletions(c.managerAccepts);
    registerRelay();

    // The result is the number of listeners that took the event, so a handled event and a
    // forwarded one both count as delivered.
    EXPECT_EQ(stream->sendEvent(c.event, c.content), 1u);

    const auto events = notifier->events();
    // Index 0 is the connected event, so a forwarded event makes two and one kept here leaves a
    // single entry.
    ASSERT_EQ(events.size(), c.reachesPage ? 2u : 1u);
    if (c.reachesPage) {
        EXPECT_EQ(events[1].first, c.event);
        EXPECT_EQ(parse(events[1].second), parse(c.content));
    }
    EXPECT_EQ(app.terminationReasons(), c.terminations);
    EXPECT_EQ(app.reloads(), c.reloads);
    ASSERT_EQ(deployments.progressReports().size(), c.progressReports);
    ASSERT_EQ(deployments.completionReports().size(), c.completionReports);
    for (const std::string& report : deployments.progressReports()) {
        EXPECT_EQ(parse(report), parse(c.content));
    }
    for (const std::string& report : deployments.completionReports()) {
        EXPECT_EQ(parse(report), parse(c.content));
    }
}

// Names in the order the service writes them.
const char kReport[] = "{\"tool_hasFailed\":\"0\",\"tool_taskId\":\"7\"}";

// A shutdown reason that is absent or not a string becomes an empty one and the shutdown still
// happens. The product event carries the same content as the helper tool reports yet leaves the
// manager alone, so the name decides and not the content. The last two cases differ from a known
// name by letter case and by a trailing space, and are treated as unknown.
INSTANTIATE_TEST_SUITE_P(
    Relay, EventRouting,
    ::testing::Values(
        RoutingCase{"sys.tessel.request-shutdown",
                    "{\"reason\":\"update\"}",
                    true,
                    false,
                    {"update"},
                    0,
                    0,
                    0},
        RoutingCase{"sys.tessel.request-shutdown", "{}", true, false, {""}, 0, 0, 0},
        RoutingCase{"sys.tessel.request-shutdown", "{\"reason\":3}", true, false, {""}, 0, 0, 0},
        RoutingCase{"sys.tessel.reload", "{}", true, false, {}, 1, 0, 0},
        RoutingCase{"sys.helpertool.progress", kReport, true, false, {}, 0, 1, 0},
        RoutingCase{"sys.helpertool.completion", kReport, true, false, {}, 0, 0, 1},
        // A report the manager does not take (unknown task, unreadable) goes to the page.
        RoutingCase{"sys.helpertool.completion", kReport, false, true, {}, 0, 0, 1},
        RoutingCase{"tessel.product.changed", kReport, true, true, {}, 0, 0, 0},
        // Names compare exactly.
        RoutingCase{"SYS.TESSEL.RELOAD", "{}", true, true, {}, 0, 0, 0},
        RoutingCase{"sys.tessel.reload ", "{}", true, true, {}, 0, 0, 0}),
    caseName<RoutingCase>);

// Uses no fixture, so there is neither an application controller nor a deployment manager, and the
// relay was never started. True means the event stops here; false means the caller should pass it
// to the page.
TEST(RelayWithoutApplication, ConsumesControlEventsAndForwardsUntakenCompletions) {
    TesselEventStreamRelay relay;
    const ZT::SerializableCajunJsonObj content{json::Object()};
    // Consumed even though nobody can act on it, so a control event does not leak to the page.
    EXPECT_TRUE(relay.handleSystemEvent("sys.tessel.request-shutdown", content));
    EXPECT_TRUE(relay.handleSystemEvent("sys.tessel.reload", content));
    EXPECT_TRUE(relay.handleSystemEvent("sys.helpertool.progress", content));
    // Unlike progress, a completion counts as handled only when a manager takes it, and here there
    // is none.
    EXPECT_FALSE(relay.handleSystemEvent("sys.helpertool.completion", content));
    EXPECT_FALSE(relay.handleSystemEvent("anything.else", content));
}

struct ResourceCase {
    std::string resource;
    std::vector<std::string> names;  // what reaches the page after the connected event
};

class EventNames : public RelayTest, public ::testing::WithParamInterface<ResourceCase> {};

// Writes the frame by hand, because the resource must take shapes such as an empty string or a
// path without a slash.
TEST_P(EventNames, AreWhatFollowsTheLastSlashOfThePath) {
    SCOPED_TRACE("resource \"" + GetParam().resource + "\"");
    registerRelay();
    RawFrameClient client(relay.getChannelPath());
    ASSERT_TRUE(client.connected());
    const std::string body =
        "{\"resource\":\"" + GetParam().resource + "\",\"actionType\":1,\"content\":{\"k\":\"v\"}}";
    ASSERT_TRUE(client.write(RawFrameClient::frame(ZT::kIpcKindPlain, 0, body)));
    // Ignored or not, every event is answered, so the sender goes on.
    kx_ipc_hdr_s header;
    std::string reply;
    // Reading the reply before looking at the names keeps the test from checking before the relay
    // has dealt with the event.
    ASSERT_TRUE(client.readReply(header, reply));
    EXPECT_EQ(header.status, 0);

    std::vector<std::string> names = notifier->names();
    ASSERT_FALSE(names.empty());
    // Removes the connected event. The check above is needed because erasing from an empty vector
    // is undefined.
    names.erase(names.begin());
    EXPECT_EQ(names, GetParam().names);
}

// "/a/b/deep.event" gives "deep.event". "/ends/" and "/" leave nothing after the last slash, and
// "" and "noslash" have no slash at all; none of these four produces an event.
INSTANTIATE_TEST_SUITE_P(Relay, EventNames,
                         ::testing::Values(ResourceCase{"/custom.event", {"custom.event"}},
                                           ResourceCase{"/a/b/deep.event", {"deep.event"}},
                                           ResourceCase{"/ends/", {}}, ResourceCase{"/", {}},
                                           ResourceCase{"", {}}, ResourceCase{"noslash", {}}),
                         caseName<ResourceCase>);

// One event has two effects: the path is recorded for its product, and the page still hears of it.
// The record is static, so it is cleared before and after to keep tests independent.
TEST_F(RelayTest, AnAnnouncedInstallerIsKeptAndPassedToThePage) {
    ZT::ReadyInstallers::clear();
    registerRelay();
    RawFrameClient client(relay.getChannelPath());
    ASSERT_TRUE(client.connected());
    const std::string body =
        "{\"resource\":\"/tessel.deploy.installer.ready\",\"actionType\":1,\"content\":"
        "{\"identifier\":\"net.veltro.halcyon\",\"pathToInstaller\":\"/nowhere/setup\"}}";
    ASSERT_TRUE(client.write(RawFrameClient::frame(ZT::kIpcKindPlain, 0, body)));
    kx_ipc_hdr_s header;
    std::string reply;
    ASSERT_TRUE(client.readReply(header, reply));

    const std::vector<std::string> names = notifier->names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "tessel.deploy.installer.ready");
    // Announced: what is left to refuse is the missing file itself.
    EXPECT_EQ(ZT::ReadyInstallers::Refusal("net.veltro.halcyon", "/nowhere/setup"),
              "the installer does not exist");
    // The same path under another identifier is refused, so an announcement counts for its own
    // product and not for the path in general.
    EXPECT_EQ(ZT::ReadyInstallers::Refusal("net.veltro.other", "/nowhere/setup"),
              "the service announced no such installer");
    ZT::ReadyInstallers::clear();
}

// Hands the relay a reload request directly, without a socket. Once the relay is started, the same
// event name gives one reload, so 0 shows that it was dropped.
TEST_F(RelayTest, RequestsBeforeInitialisationAreIgnored) {
    RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(
        ZT::Url("ds://localhost/sys.tessel.reload"), ZT::eServerRequestGet, "{}"));
    relay.handleClientRequest(request);
    EXPECT_EQ(app.reloads(), 0);
}

// Covers both ways a validation can fail, a refusal by a living service and no service at all.
// Either answers false without throwing and leaves id and uuid as they were.
TEST_F(RelayTest, ValidationFailureReportsNoConnectionAndKeepsTheRegistration) {
    registerRelay();
    const int64_t requestId = relay.getRequestId();
    const std::string uuid = relay.getUuid();

    // The service forgot the listener: validation answers 404.
    {
        // A separate connection removes the listener behind the relay's back, so the relay still
        // believes that it is registered.
        TesselConnection connection(ZT::ServiceSocketPath());
        connection.connect();
        connection.send(TesselCommand(kListenerPath),
                        _JSON_BUILDER_KX().int64("eventStreamRequestId", requestId),
                        kx_action_delete, nullptr, false);
    }
    EXPECT_FALSE(relay.hasActiveConnection());
    EXPECT_EQ(relay.getRequestId(), requestId);
    EXPECT_EQ(relay.getUuid(), uuid);

    // The service is gone altogether.
    service->stop();
    EXPECT_FALSE(relay.hasActiveConnection());
    EXPECT_EQ(relay.getRequestId(), requestId);
}

// A relay that was never started answers from its own state; the service sees no request.
TEST_F(RelayTest, NoServerMeansNoConnection) {
    EXPECT_FALSE(relay.hasActiveConnection());
    EXPECT_TRUE(service->received().empty());
}

// The uuid is optional, and without one there is nothing to validate, so the running server alone
// counts as a connection. The id is enough to unregister.
TEST_F(RelayTest, ReplyWithoutUuidRegistersAndIsTrustedWithoutValidation) {
    answerRegistrationWith(0, "{\"eventStreamRequestId\":5}");
    ASSERT_NO_THROW(relay.initWithNotifier(notifier));
    EXPECT_EQ(relay.getRequestId(), 5);
    EXPECT_EQ(relay.getUuid(), "");
    EXPECT_TRUE(relay.hasActiveConnection());
    EXPECT_TRUE(requestsTo(*service, kValidatePath).empty());

    relay.reset();
    const auto removals = requestsTo(*service, kListenerPath);
    // The POST from the start and the DELETE from the reset, which carries the 5 from the canned
    // reply.
    ASSERT_EQ(removals.size(), 2u);
    EXPECT_EQ(removals[1].action, ZT::eServerRequestDelete);
    EXPECT_EQ(numberIn(removals[1].content, "eventStreamRequestId"), 5);
}

// One answer to the registration that must not count as success, with the kind of exception it
// leads to.
struct FailedRegistration {
    int16_t status;
    std::string reply;
    bool connectionError;  // the connection's own exception rather than the relay's
};

class RegistrationFailures : public RelayTest,
                             public ::testing::WithParamInterface<FailedRegistration> {};

// A failed start is not rolled back entirely: id and uuid stay empty, but the socket remains open
// under its path. The caller can therefore try again or reset.
TEST_P(RegistrationFailures, LeaveTheServerListeningUnregistered) {
    SCOPED_TRACE(std::to_string(GetParam().status) + " " + GetParam().reply);
    answerRegistrationWith(GetParam().status, GetParam().reply);
    if (GetParam().connectionError) {
        EXPECT_THROW(relay.initWithNotifier(notifier), TesselConnectionException);
    } else {
        // Caught by hand rather than with EXPECT_THROW because the message is checked too;
        // ADD_FAILURE covers a start that does not throw.
        try {
            relay.initWithNotifier(notifier);
            ADD_FAILURE() << "registration did not fail";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), kNotRegistered);
        }
    }
    EXPECT_EQ(relay.getRequestId(), 0);
    EXPECT_EQ(relay.getUuid(), "");
    EXPECT_EQ(relay.getChannelPath(), expectedChannel());
    EXPECT_TRUE(S_ISSOCK(fileMode(relay.getChannelPath())));
    // A running server without a uuid counts as connected, without asking the service.
    EXPECT_TRUE(relay.hasActiveConnection());
    EXPECT_TRUE(requestsTo(*service, kValidatePath).empty());

    // Nothing was registered, so nothing is unregistered.
    relay.reset();
    // Still just the POST: with an id of 0 there is no listener to remove, so reset sends no
    // DELETE.
    EXPECT_EQ(requestsTo(*service, kListenerPath).size(), 1u);
    // False now, in contrast to the same question above, because reset stopped the server.
    EXPECT_FALSE(relay.hasActiveConnection());
}

// With status 0 the id decides: it must be a number above zero, so 0, -4, a missing id and the
// string "5" all fail, as does text that is no object. In the -4 case the uuid "u" must not be
// kept either. With status 400 or 500 the connection throws first, and even a usable id of 5 in
// the body is not read.
INSTANTIATE_TEST_SUITE_P(
    Relay, RegistrationFailures,
    ::testing::Values(FailedRegistration{0, "{\"eventStreamRequestId\":0}", false},
                      FailedRegistration{
                          0, "{\"eventStreamRequestId\":-4,\"eventStreamUuid\":\"u\"}", false},
                      FailedRegistration{0, "{\"eventStreamUuid\":\"u\"}", false},
                      FailedRegistration{0, "{\"eventStreamRequestId\":\"5\"}", false},
                      FailedRegistration{0, "[5]", false}, FailedRegistration{0, "not json", false},
                      FailedRegistration{0, "", false}, FailedRegistration{400, "{}", true},
                      FailedRegistration{500, "{\"eventStreamRequestId\":5}", true}),
    caseName<FailedRegistration>);

// The first attempt leaves the server listening, so the second one starts on a relay that is
// already half way up and must cope with that.
TEST_F(RelayTest, StartUpCanBeRetriedAfterTheServiceWasUnreachable) {
    service->stop();
    try {
        relay.initWithNotifier(notifier);
        ADD_FAILURE() << "registration did not fail";
    } catch (const TesselConnectionException& error) {
        // The kind separates a failed connect from an error status, which throws the same
        // exception type.
        EXPECT_EQ(error.getKind(), TesselConnectionException::kConnect);
    }
    EXPECT_EQ(relay.getRequestId(), 0);
    EXPECT_TRUE(relay.hasActiveConnection());

    startService();
    registerRelay();
    EXPECT_GE(relay.getRequestId(), 1);
    // A single connected event: the failed attempt told the page nothing.
    EXPECT_EQ(notifier->names(), std::vector<std::string>{kConnected});
}

// Id and channel are copied first, since reset clears both and the checks need the old values.
TEST_F(RelayTest, ResetUnregistersStopsAndForgetsEverything) {
    registerRelay();
    const int64_t requestId = relay.getRequestId();
    const std::string channel = relay.getChannelPath();

    relay.reset();
    const auto requests = requestsTo(*service, kListenerPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].action, ZT::eServerRequestDelete);
    EXPECT_EQ(numberIn(requests[1].content, "eventStreamRequestId"), requestId);
    EXPECT_TRUE(stream->listeners().empty());
    // A mode of 0 means the lookup failed: the socket file has been removed, not just closed.
    EXPECT_EQ(fileMode(channel), 0u);
    EXPECT_EQ(relay.getRequestId(), 0);
    EXPECT_EQ(relay.getUuid(), "");
    EXPECT_EQ(relay.getChannelPath(), "");
    EXPECT_FALSE(relay.hasActiveConnection());

    // A second reset has no id left to unregister, so the number of requests stays the same.
    const size_t before = service->received().size();
    relay.reset();
    EXPECT_EQ(service->received().size(), before);
    EXPECT_EQ(notifier->names(), std::vector<std::string>{kConnected});
}

// The removal cannot be sent here, but that must not escape as an exception or keep the local
// state from being cleared.
TEST_F(RelayTest, ResetCompletesWhenTheServiceIsGone) {
    registerRelay();
    service->stop();
    EXPECT_NO_THROW(relay.reset());
    EXPECT_EQ(relay.getRequestId(), 0);
    EXPECT_FALSE(relay.hasActiveConnection());
}

TEST_F(RelayTest, EventsAfterResetReachNobody) {
    registerRelay();
    // The service keeps its side of the registration when the removal is lost.
    service->addReply(CannedReply{kListenerPath, ZT::eServerRequestDelete, 500, "{}"});
    relay.reset();
    // The refused removal leaves the listener on the service's side, which is what makes the send
    // below a real attempt.
    ASSERT_EQ(stream->listeners().size(), 1u);
    // Nobody listens on the socket any more, so no listener takes the event, and the stream then
    // drops the dead one.
    EXPECT_EQ(stream->sendEvent("tessel.product.changed"), 0u);
    EXPECT_TRUE(stream->listeners().empty());
    EXPECT_EQ(notifier->names(), std::vector<std::string>{kConnected});
}

// Uses a relay of its own in an inner scope, without calling reset, so the removal can only come
// from the destructor.
TEST_F(RelayTest, DestructionUnregisters) {
    {
        TesselEventStreamRelay scoped;
        ASSERT_NO_THROW(scoped.initWithNotifier(notifier));
        ASSERT_EQ(stream->listeners().size(), 1u);
    }
    EXPECT_TRUE(stream->listeners().empty());
}

// Connects to `path` as uid/gid `unprivileged` and sends one event frame. Exit status: 0 when
// the relay closed the connection unanswered, 2 when the connect itself was refused with
// EACCES, 1 when the relay answered, 3 on any other failure. Only system calls run after fork.
pid_t sendAsOtherUser(const std::string& path, uid_t unprivileged) {
    // Built before the fork because it allocates: in the child of a process with several threads,
    // the heap's lock may be held by a thread that no longer exists.
    const std::string frame = RawFrameClient::frame(
        ZT::kIpcKindPlain, 0,
        "{\"resource\":\"/sys.tessel.reload\",\"actionType\":1,\"content\":{}}");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and one byte is left out of the copy, so the path stays
    // terminated even if it is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    // The order matters: groups and group id must change while the process is still root, because
    // giving up the user id takes away the right to do so. Clearing the supplementary groups keeps
    // root's groups from granting access.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(unprivileged, unprivileged, unprivileged) ||
        ::setresuid(unprivileged, unprivileged, unprivileged) != 0) {
        ::_exit(3);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Limits the wait to 10 seconds. If the relay neither answers nor closes, recv fails with
    // another error and the child exits with 3 instead of hanging the test.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::_exit(errno == EACCES ? 2 : 3);
    }
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char byte;
    // A close shows up as 0 or as ECONNRESET; the latter can happen when the peer closes with the
    // frame still unread. Both count as closed unanswered.
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : (got > 0 ? 1 : 3));
}

// A child ended by a signal gives -1, which is none of the statuses the child itself uses.
int exitStatusOf(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST_F(RelayTest, RefusesEventsFromAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    const uid_t nobody = 65534;
    registerRelay();
    // Let the other user reach the folder, so only the socket itself can refuse it.
    ASSERT_EQ(::chmod(ZT::test::TestRoot::path().c_str(), 0711), 0);
    // Mode 0711 lets others pass through the folder without listing it, which is enough to reach a
    // socket whose path is known.
    ASSERT_EQ(::chmod((ZT::test::TestRoot::path() + "/tmp").c_str(), 0711), 0);

    // The owner-only socket turns the connection away.
    EXPECT_EQ(exitStatusOf(sendAsOtherUser(relay.getChannelPath(), nobody)), 2);

    // Even through a socket opened to everyone, the relay closes it before reading anything.
    ASSERT_EQ(::chmod(relay.getChannelPath().c_str(), 0777), 0);
    // The mode no longer stops the connect, so a status of 0 means that the relay itself turned
    // the sender away.
    EXPECT_EQ(exitStatusOf(sendAsOtherUser(relay.getChannelPath(), nobody)), 0);

    // Both frames asked for a reload, so a count of 0 shows that neither was acted on.
    EXPECT_EQ(app.reloads(), 0);
    EXPECT_EQ(notifier->names(), std::vector<std::string>{kConnected});
    // The service's own events still arrive.
    EXPECT_EQ(stream->sendEvent("sys.tessel.reload"), 1u);
    // Exactly one reload, from the service's event, so the refusals did not stop the relay from
    // serving its own user.
    EXPECT_EQ(app.reloads(), 1);
}

struct ResponseCase {
    std::string text;
    // The expected result of reading; id and uuid are compared only when it is true.
    bool read;
    int64_t requestId;
    std::string uuid;
};

class ListenerResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ListenerResponse, ReadsTheIdAndTheOptionalUuid) {
    SCOPED_TRACE(GetParam().text);
    TesselAddEventStreamListener_Response response;
    // A reused object must not keep an old uuid: when the text has none, the field has to end up
    // empty.
    response.eventStreamUuid = "left over";
    EXPECT_EQ(response.initWithJson(GetParam().text), GetParam().read);
    if (GetParam().read) {
        EXPECT_EQ(response.eventStreamRequestId, GetParam().requestId);
        EXPECT_EQ(response.eventStreamUuid, GetParam().uuid);

        // Writes the response out and reads it back, which also covers a response whose uuid is
        // empty.
        TesselAddEventStreamListener_Response copy;
        ASSERT_TRUE(copy.initWithJson(response.toJson()));
        EXPECT_EQ(copy.eventStreamRequestId, response.eventStreamRequestId);
        EXPECT_EQ(copy.eventStreamUuid, response.eventStreamUuid);
    }
}

// A uuid of the wrong type, such as 7, is treated like an absent one, whereas a missing or quoted
// id makes the reading fail. The large id is 2 to the power of 52, far beyond 32 bits, and must
// come through exactly.
INSTANTIATE_TEST_SUITE_P(
    Relay, ListenerResponse,
    ::testing::Values(
        ResponseCase{"{\"eventStreamRequestId\":12,\"eventStreamUuid\":\"A-B\"}", true, 12, "A-B"},
        ResponseCase{"{\"eventStreamRequestId\":12}", true, 12, ""},
        ResponseCase{"{\"eventStreamRequestId\":12,\"eventStreamUuid\":7}", true, 12, ""},
        ResponseCase{"{\"eventStreamRequestId\":4503599627370496}", true, 4503599627370496LL, ""},
        ResponseCase{"{\"eventStreamUuid\":\"A-B\"}", false, 0, ""},
        ResponseCase{"{\"eventStreamRequestId\":\"12\"}", false, 0, ""}),
    caseName<ResponseCase>);

}  // namespace
