#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/controller/TesselEventStreamRelay.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Mutex.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselConnection.h"
#include "service/host/EventStreamResource.h"
#include "service/host/TesselEventStream.h"
#include "service/host/TesselEventStreamIpcTransport.h"
#include "testing/ExecedChild.h"
#include "testing/FakeService.h"
#include "testing/RecordingAppNotifier.h"
#include "testing/RecordingEventListener.h"
#include "testing/RecordingWriter.h"
#include "testing/TestRoot.h"

using namespace ZT;
using ZT::test::RecordingEventListener;
using namespace std::chrono_literals;
using Answer = RecordingEventListener::Answer;

namespace {

// The event stream resource under "/tessel/v1" of a real socket server, with its own stream and
// the delivery strand of the service.
class EventStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        JobManager::getInstance().addStrandToPool(TesselEventStream::kDeliveryPool,
                                                  TesselEventStream::kDeliveryStrand, 2);
        resource = RefPtr<EventStreamResource>(new EventStreamResource(&stream));
        service.addHandler("/tessel/v1", resource);
        ASSERT_TRUE(service.start());
        LoggingComponent* log = Logger::getSharedInstance()->getLoggingComponent("EventStream");
        log->setMinLogLevel(kLogDebug);
        log->setAndShareStream(&logText, &logMutex);
    }
    void TearDown() override {
        service.stop();
        JobManager::destroyInstance();  // no delivery job outlives the stream
        Logger::getSharedInstance()->getLoggingComponent("EventStream")->detachStream();
    }

    std::unique_ptr<RecordingEventListener> registered(const std::string& name,
                                                       int64_t requestId = -1) {
        auto listener = std::make_unique<RecordingEventListener>(name);
        EXPECT_TRUE(listener->start());
        EXPECT_EQ(listener->registerWith(service.socketPath(), requestId), 0) << name;
        return listener;
    }
    // Through the tree as a peer of another user would reach it.
    int16_t requestAs(int64_t uid, const std::string& path, _zt_server_request_methods action,
                      const std::string& content) {
        RefPtr<ServerRequest> request(new ServerRequest(
            Url::CreateFromAbsoluteURL("ds://localhost" + path), action, content));
        if (uid >= 0) {
            request->setHeader("zt.peer.uid", std::to_string(uid));
            request->setHeader("zt.peer.pid", std::to_string(::getpid()));
        }
        auto* writer = new test::RecordingWriter();
        auto record = writer->record();
        request->setMessageWriter(RefPtr<MessageWriter>(writer));
        service.handleClientRequest(request);
        request.reset();
        return static_cast<int16_t>(record->status);
    }
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds wait = 10s) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    std::string log() {
        ScopedLock lock(logMutex);
        return logText.str();
    }

    TesselEventStream stream;
    RefPtr<EventStreamResource> resource;
    test::FakeService service;
    std::ostringstream logText;
    Mutex logMutex;
};

// The page's copy of an event without its layout (no event here has spaces in its values).
std::string compact(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return std::isspace(c); }),
               text.end());
    return text;
}

SerializableJsonObject numbered(int n) {
    SerializableJsonObject content;
    content.int32("n", n);
    return content;
}

}  // namespace

TEST_F(EventStreamTest, TheRelayHearsConnectedBeforeItsReplyThenEveryEventInOrder) {
    RefPtr<test::RecordingAppNotifier> notifier(new test::RecordingAppNotifier());
    TesselEventStreamRelay relay;
    relay.initWithNotifier(notifier);
    // The connected frame came in before the registration reply returned.
    ASSERT_EQ(notifier->names(), std::vector<std::string>{"tessel.eventstream.connected"});
    EXPECT_EQ(relay.getRequestId(), 101);
    EXPECT_EQ(compact(notifier->events()[0].second),
              "{\"eventStreamRequestId\":101,\"tesselVersion\":\"2024.0.0\"}");
    EXPECT_TRUE(relay.hasActiveConnection());  // validate knows the uuid

    for (int n = 0; n < 20; ++n) {
        stream.broadcast("tessel.activity.progress", numbered(n));
    }
    ASSERT_TRUE(waitUntil([&] { return notifier->events().size() == 21; }));
    for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(notifier->events()[n + 1].first, "tessel.activity.progress");
        EXPECT_EQ(compact(notifier->events()[n + 1].second), "{\"n\":" + std::to_string(n) + "}");
    }

    relay.reset();  // DELETE
    EXPECT_TRUE(stream.listenerIds().empty());
}

TEST_F(EventStreamTest, CounterIdsSkipIdsThatClientsChose) {
    auto chosen = registered("chosen", 102);
    auto first = registered("first");
    auto second = registered("second");
    EXPECT_EQ(chosen->requestId(), 102);
    EXPECT_EQ(first->requestId(), 101);
    EXPECT_EQ(second->requestId(), 103);  // 102 is taken and keeps its listener
    EXPECT_EQ(chosen->eventsBeforeRegistrationReply(), 1u);

    // A client registering its own id again replaces its listener.
    auto again = std::make_unique<RecordingEventListener>("again");
    ASSERT_TRUE(again->start());
    ASSERT_EQ(again->registerWith(service.socketPath(), 102), 0);
    stream.postEvent("tessel.only", numbered(1), 102);
    ASSERT_TRUE(again->waitForEvents(2));
    EXPECT_EQ(again->events()[1].name, "tessel.only");
    stream.postEvent("tessel.nobody", numbered(2), 999);  // dropped
    stream.broadcast("tessel.all", numbered(3));
    ASSERT_TRUE(first->waitForEvents(2));
    EXPECT_EQ(first->events()[1].name, "tessel.all");  // never the posted ones
    EXPECT_EQ(chosen->events().size(), 1u);            // replaced: hears nothing more
    EXPECT_EQ(stream.listenerIds(), (std::vector<int64_t>{101, 102, 103}));
}

// The silent listener's reply time is longer than the test, so that the delivery still waits on
// it when the next registration is answered, however slowly a loaded machine runs. Then it goes
// away and the next event removes it. (Removal once the reply time is up: EventDeliveryTest.)
TEST_F(EventStreamTest, ASilentListenerIsRemovedWhileRegistrationsGoOn) {
    resource->setReplyTimeoutMs(60000);
    auto silent = registered("silent");
    silent->setAnswer(Answer::kNever);
    resource->setReplyTimeoutMs(1500);
    stream.broadcast("tessel.first", numbered(1));
    ASSERT_TRUE(silent->waitForEvents(2));  // delivery now waits on the silent one

    auto meanwhile = registered("meanwhile");
    EXPECT_EQ(meanwhile->requestId(), 102);
    // Answered while the delivery still waited on the silent one.
    EXPECT_EQ(stream.listenerIds(), (std::vector<int64_t>{101, 102}));

    silent->stop();
    stream.broadcast("tessel.second", numbered(2));
    ASSERT_TRUE(waitUntil([&] { return stream.listenerIds() == std::vector<int64_t>{102}; }));
    EXPECT_NE(log().find("[WRN] EventStream: Removing listener [101] due to: "), std::string::npos)
        << log();
    ASSERT_TRUE(meanwhile->waitForEvents(2));
    EXPECT_EQ(meanwhile->events()[1].name, "tessel.second");
}

TEST_F(EventStreamTest, WhatAListenerAnswersDecidesWhetherItStays) {
    struct Case {
        int16_t status;
        bool stays;
    } cases[] = {{401, false}, {404, true}, {400, true}, {500, true}, {501, true}, {403, false}};
    std::vector<std::unique_ptr<RecordingEventListener>> listeners;
    for (const auto& c : cases) {
        listeners.push_back(registered("answers" + std::to_string(c.status)));
        listeners.back()->setAnswer(Answer::kAtOnce, c.status);
    }
    auto gone = registered("gone");
    gone->stop();
    stream.broadcast("tessel.check", numbered(1));
    auto last = registered("last");
    stream.broadcast("tessel.fence", numbered(2));
    ASSERT_TRUE(last->waitForEvents(2));  // both deliveries are done

    std::vector<int64_t> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const int64_t id = listeners[i]->requestId();
        EXPECT_EQ(listeners[i]->events()[1].name, "tessel.check");
        if (cases[i].stays) {
            expected.push_back(id);
        } else {
            EXPECT_NE(log().find("Removing listener [" + std::to_string(id) + "] due to: "),
                      std::string::npos)
                << cases[i].status;
        }
    }
    expected.push_back(last->requestId());
    EXPECT_EQ(stream.listenerIds(), expected);  // "gone" went too
}

TEST_F(EventStreamTest, RequestsThatCannotBeServedAreRefused) {
    const std::string path = "/tessel/v1/eventstream/listener";
    const std::string channel = test::TestRoot::path() + "/nobody-listens";
    const int64_t me = ::getuid();
    struct Case {
        const char* what;
        std::string content;
        int16_t status;
    } cases[] = {
        {"not JSON", "[1", 400},
        {"no channel path", "{\"channelType\":\"local_ipc\"}", 400},
        {"channel path a number", "{\"channelPath\":5}", 400},
        {"another channel type", "{\"channelPath\":\"" + channel + "\",\"channelType\":\"tcp\"}",
         400},
        {"nobody listens", "{\"channelPath\":\"" + channel + "\"}", 400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(requestAs(me, path, eServerRequestPost, c.content), c.status) << c.what;
    }
    EXPECT_EQ(requestAs(me, path, eServerRequestDelete, "{}"), 400);
    EXPECT_EQ(requestAs(me, path, eServerRequestDelete, "{\"eventStreamRequestId\":77}"), 0);
    EXPECT_EQ(requestAs(me, "/tessel/v1/eventstream/validate", eServerRequestPost, "{}"), 400);
    EXPECT_TRUE(stream.listenerIds().empty());

    auto client = registered("client");
    const std::string validate = "{\"eventStreamUuid\":\"" + client->uuid() + "\"}";
    EXPECT_EQ(requestAs(me, "/tessel/v1/eventstream/validate", eServerRequestPost, validate), 0);
    EXPECT_EQ(client->unregister(service.socketPath()), 0);
    EXPECT_EQ(requestAs(me, "/tessel/v1/eventstream/validate", eServerRequestPost, validate), 404);
}

TEST_F(EventStreamTest, AnotherUsersListenerCannotBeTakenOrRemoved) {
    auto mine = registered("mine", 7);
    const int64_t other = ::getuid() + 1;
    const std::string path = "/tessel/v1/eventstream/listener";
    const std::string take =
        "{\"channelPath\":\"" + mine->channelPath() + "\",\"eventStreamRequestId\":7}";
    EXPECT_EQ(requestAs(other, path, eServerRequestPost, take), 403);
    EXPECT_EQ(requestAs(other, path, eServerRequestDelete, "{\"eventStreamRequestId\":7}"), 403);
    // A peer the transport could not name registers nothing.
    EXPECT_EQ(requestAs(-1, path, eServerRequestPost, take), 403);
    EXPECT_EQ(stream.listenerIds(), std::vector<int64_t>{7});
    EXPECT_EQ(stream.findListener(7)->uuid, mine->uuid());
}

TEST_F(EventStreamTest, HelperProgressComesOnlyFromAPrivilegedPeer) {
    auto a = registered("a");
    auto b = registered("b");
    KXSerializableObj progress;
    progress.int32("a", 1);
    TesselConnection connection(service.socketPath());
    connection.connect();  // this process is the service's own user: privileged
    connection.send(TesselCommand("/tessel/v1/eventstream/helper_progress"), progress,
                    kx_action_post, nullptr, false);
    for (auto* listener : {a.get(), b.get()}) {
        ASSERT_TRUE(listener->waitForEvents(2));
        EXPECT_EQ(listener->events()[1].name, "sys.helpertool.progress");
        EXPECT_EQ(listener->events()[1].contentJson, "{\"a\":1}");
    }
    const int64_t other = ::getuid() == 0 ? 4321 : ::getuid() + 1;
    for (const char* part : {"helper_progress", "helper_completion"}) {
        EXPECT_EQ(requestAs(other, std::string("/tessel/v1/eventstream/") + part,
                            eServerRequestPost, "{\"a\":2}"),
                  403);
    }
    EXPECT_EQ(
        requestAs(::getuid(), "/tessel/v1/eventstream/helper_completion", eServerRequestPost, "[]"),
        400);
}

// The registering client of the test below, as another user: 0 when the service refused it.
TARNBY_EXECED_CHILD(RegisterAnotherUsersChannel) {
    RecordingEventListener client("unused");
    return client.registerChannel(arguments.at(0), arguments.at(1)) == 403 ? 0 : 1;
}

// The root service connects where a client says: a socket that another user listens on is
// refused. Needs two users, so it runs as root (as in CI): the registering client is another
// user in a process of its own.
TEST_F(EventStreamTest, AChannelOfAnotherUserIsRefused) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    constexpr uid_t kNobody = 65534;
    auto rootOwned = std::make_unique<RecordingEventListener>("root-owned");
    ASSERT_TRUE(rootOwned->start());
    // The child, as another user, must reach the service's socket.
    ::chmod(test::TestRoot::path().c_str(), 0755);
    ::chmod(service.socketPath().substr(0, service.socketPath().rfind('/')).c_str(), 0755);

    EXPECT_EQ(test::RunExecedChild("RegisterAnotherUsersChannel",
                                   {service.socketPath(), rootOwned->channelPath()}, kNobody),
              0);
    EXPECT_TRUE(stream.listenerIds().empty());
    EXPECT_TRUE(rootOwned->events().empty());  // not even the connected frame was sent
}

TEST_F(EventStreamTest, OneUserHoldsAtMostTheCapOfListeners) {
    service.setPassStatusesThrough(true);
    std::vector<std::unique_ptr<RecordingEventListener>> listeners;
    for (size_t i = 0; i < EventStreamResource::kMaxListenersPerUid; ++i) {
        listeners.push_back(registered("cap" + std::to_string(i)));
    }
    RecordingEventListener extra("extra");
    ASSERT_TRUE(extra.start());
    EXPECT_EQ(extra.registerWith(service.socketPath()), 503);
    // Re-registering one's own id is a replacement, not one more.
    EXPECT_EQ(extra.registerWith(service.socketPath(), listeners[0]->requestId()), 0);
    EXPECT_EQ(stream.listenerIds().size(), EventStreamResource::kMaxListenersPerUid);
}

namespace {

bool readAll(int fd, char* data, size_t size) {
    size_t have = 0;
    while (have < size) {
        const ssize_t n = ::recv(fd, data + have, size - have, 0);
        if (n <= 0) {
            return false;
        }
        have += static_cast<size_t>(n);
    }
    return true;
}

// A client's event socket served by a plain thread, so that what the stream writes is seen as
// bytes: it keeps every frame (header and body) and answers each with a bare header once
// `mayAnswer` says so for the count of frames it has read.
class RawChannel {
  public:
    using MayAnswer = std::function<bool(size_t framesRead)>;

    RawChannel(const std::string& path, MayAnswer mayAnswer)
        : _path(path), _mayAnswer(std::move(mayAnswer)) {
        _listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(_listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(_listening, 1), 0);
        _thread = std::thread([this] { serve(); });
    }
    ~RawChannel() {
        ::shutdown(_listening, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_connection >= 0) {
                ::shutdown(_connection, SHUT_RDWR);
            }
        }
        _thread.join();
        ::close(_listening);
        ::unlink(_path.c_str());
    }

    std::vector<std::string> frames() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _frames;
    }

  private:
    void serve() {
        const int fd = ::accept(_listening, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _connection = fd;
        }
        kx_ipc_hdr_s header;
        while (fd >= 0 && readAll(fd, reinterpret_cast<char*>(&header), sizeof(header))) {
            std::string frame(reinterpret_cast<const char*>(&header), sizeof(header));
            std::string body(header.bodyLength, '\0');
            if (!readAll(fd, &body[0], body.size())) {
                break;
            }
            size_t count = 0;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _frames.push_back(frame + body);
                count = _frames.size();
            }
            if (!_mayAnswer(count)) {
                break;
            }
            header.bodyLength = 0;
            ::send(fd, &header, sizeof(header), MSG_NOSIGNAL);
        }
        std::lock_guard<std::mutex> lock(_mutex);
        if (fd >= 0) {
            ::close(fd);
        }
        _connection = -1;
    }

    std::string _path;
    MayAnswer _mayAnswer;
    int _listening = -1;
    int _connection = -1;
    std::mutex _mutex;
    std::vector<std::string> _frames;
    std::thread _thread;
};

std::string plainFrame(const std::string& body) {
    const kx_ipc_hdr_s header = MakeIpcHeader(kIpcKindPlain, 0, body.size());
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + body;
}

// An in-process listener that says whether the broadcast goes on past it.
class DecidingListener : public TesselEventStreamListener {
  public:
    explicit DecidingListener(bool goOn) : _goOn(goOn) {}
    bool send(const std::string& eventName, const Serializable&) override {
        names.push_back(eventName);
        return _goOn;
    }
    std::vector<std::string> names;

  private:
    bool _goOn;
};

// Client sockets with their listeners (ids 1, 2, ...) in a stream of the test's own; delivery
// is called directly, as the strand would.
class EventDeliveryTest : public ::testing::Test {
  protected:
    void add(RawChannel::MayAnswer mayAnswer,
             int replyTimeoutMs = TesselEventStreamIpcTransport::kDefaultReplyTimeoutMs) {
        const std::string path =
            test::TestRoot::path() + "/channel" + std::to_string(channels.size());
        channels.push_back(std::make_unique<RawChannel>(path, std::move(mayAnswer)));
        RefPtr<TesselEventStreamIpcTransport> listener(
            new TesselEventStreamIpcTransport(path, replyTimeoutMs));
        listener->id = static_cast<int64_t>(channels.size() + inProcess);
        listener->connect();
        stream.addListener(listener);
    }
    void addInProcess(const RefPtr<DecidingListener>& listener) {
        ++inProcess;
        listener->id = static_cast<int64_t>(channels.size() + inProcess);
        stream.addListener(listener);
    }

    std::vector<std::unique_ptr<RawChannel>> channels;
    size_t inProcess = 0;
    TesselEventStream stream;  // closes the connections before the channels go
};

SerializableJsonObject progress() {
    SerializableJsonObject content;
    content.string("activityId", "a1").int32("percent", 42);
    return content;
}

}  // namespace

// The resource's slash goes out escaped, as the clients have always been sent it.
TEST_F(EventDeliveryTest, EveryListenerIsSentTheSameFrameBytes) {
    for (int i = 0; i < 3; ++i) {
        add([](size_t) { return true; });
    }
    stream.deliverToAll("tessel.activity.progress", progress());
    for (size_t i = 0; i < channels.size(); ++i) {
        const std::vector<std::string> frames = channels[i]->frames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0],
                  plainFrame("{\"actionType\":1,\"content\":{\"eventStreamRequestId\":" +
                             std::to_string(i + 1) +
                             ",\"tesselVersion\":\"2024.0.0\"},"
                             "\"resource\":\"\\/tessel.eventstream.connected\"}"));
        EXPECT_EQ(frames[1], plainFrame("{\"actionType\":1,\"content\":{\"activityId\":\"a1\","
                                        "\"percent\":42},\"resource\":\"\\/tessel.activity."
                                        "progress\"}"));
    }
}

// No listener waits for another's answer to be sent the event: here each holds its answer until
// all of them have it, which a listener-by-listener delivery would take for silence.
TEST_F(EventDeliveryTest, EveryListenerHasTheEventBeforeAnyAnswerIsAwaited) {
    constexpr int kChannels = 3;
    // Shared with the channels' threads, which may outlive this body.
    struct Gate {
        std::mutex mutex;
        std::condition_variable arrived;
        int eventsIn = 0;
    };
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < kChannels; ++i) {
        add(
            [gate](size_t framesRead) {
                if (framesRead < 2) {
                    return true;  // the connected frame
                }
                std::unique_lock<std::mutex> lock(gate->mutex);
                ++gate->eventsIn;
                gate->arrived.notify_all();
                gate->arrived.wait_for(lock, 10s, [&] { return gate->eventsIn % kChannels == 0; });
                return true;
            },
            1000);
    }
    for (int event = 0; event < 2; ++event) {
        stream.deliverToAll("tessel.activity.progress", progress());
        EXPECT_EQ(stream.listenerIds(), (std::vector<int64_t>{1, 2, 3})) << event;
    }
    for (const auto& channel : channels) {
        EXPECT_EQ(channel->frames().size(), 3u);
    }
}

// A listener that ends the broadcast ends it there: those before it have been sent the event
// and answered, those after it are not sent it; nobody is removed.
TEST_F(EventDeliveryTest, AListenerThatEndsTheBroadcastStopsItAtItself) {
    add([](size_t) { return true; });
    RefPtr<DecidingListener> stop(new DecidingListener(false));
    addInProcess(stop);
    add([](size_t) { return true; });
    RefPtr<DecidingListener> after(new DecidingListener(true));
    addInProcess(after);

    stream.deliverToAll("tessel.first", progress());
    EXPECT_EQ(channels[0]->frames().size(), 2u);
    EXPECT_EQ(stop->names, std::vector<std::string>{"tessel.first"});
    EXPECT_EQ(channels[1]->frames().size(), 1u);  // the connected frame only
    EXPECT_TRUE(after->names.empty());
    EXPECT_EQ(stream.listenerIds(), (std::vector<int64_t>{1, 2, 3, 4}));
}

// Listeners that take the connected frame and then never answer an event (as many as two users
// may hold) cost a broadcast one reply time-out in all, not one each: the others, root's among
// them, have the event at once and the next event without waiting; the silent ones are dropped.
TEST_F(EventDeliveryTest, SilentListenersCostABroadcastOneReplyTimeOutInAll) {
    constexpr int kSilent = 2 * static_cast<int>(EventStreamResource::kMaxListenersPerUid);
    // The service's own: a listener that answers at once must answer within it also on a loaded
    // machine, its connected frame too, or it counts as silent.
    constexpr int kReplyTimeoutMs = TesselEventStreamIpcTransport::kDefaultReplyTimeoutMs;
    // Half the silent listeners' time-outs one after the other: many times what one time-out in
    // all takes, so that load does not reach it.
    constexpr auto kBroadcastBound = std::chrono::milliseconds(kReplyTimeoutMs * kSilent / 2);
    struct Hold {
        std::mutex mutex;
        std::condition_variable released;
        bool over = false;
    };
    auto hold = std::make_shared<Hold>();
    for (int i = 0; i < kSilent; ++i) {
        add(
            [hold](size_t framesRead) {
                if (framesRead < 2) {
                    return true;  // the connected frame
                }
                std::unique_lock<std::mutex> lock(hold->mutex);
                hold->released.wait_for(lock, 60s, [&] { return hold->over; });
                return false;
            },
            kReplyTimeoutMs);
    }
    add([](size_t) { return true; }, kReplyTimeoutMs);  // root's
    const int64_t roots = kSilent + 1;

    for (const char* event : {"tessel.first", "tessel.second"}) {
        const auto start = std::chrono::steady_clock::now();
        stream.deliverToAll(event, progress());
        EXPECT_LT(std::chrono::steady_clock::now() - start, kBroadcastBound) << event;
    }
    EXPECT_EQ(stream.listenerIds(), std::vector<int64_t>{roots});
    EXPECT_EQ(channels.back()->frames().size(), 3u);
    {
        std::lock_guard<std::mutex> lock(hold->mutex);
        hold->over = true;
    }
    hold->released.notify_all();
}
