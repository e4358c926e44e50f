// The agent in process: events handed straight to it on a driven clock, and the whole path from
// a fake service's event stream through the tap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "companions/qvnotify/QvNotify.h"
#include "companions/qvnotify/QvNotifyPrefs.h"
#include "companions/qvnotify/UpdatesAvailableEvent.h"
#include "foundation/Preferences.h"
#include "foundation/json/picojson.h"
#include "messaging/tap/QvTapRegistry.h"
#include "testing/FakeEventStream.h"
#include "testing/FakeService.h"
#include "testing/RecordingNotificationBridge.h"
#include "testing/TestRoot.h"

using ZT::QvNotify;
using ZT::QvNotifyPrefs;
using ZT::test::FakeEventStream;
using ZT::test::FakeService;
using ZT::test::RecordingNotificationBridge;
using UpdatesAvailableEvent = ::UpdatesAvailableEvent;

namespace {

const char kProduct[] = "tessel.product.updates-available";
const char kCombo[] = "tessel.service.combo-updates-available";
const char kConnected[] = "tessel.eventstream.connected";
// Seven days in seconds, 7 * 86400. The first-start test checks that the agent stores this same
// value as the throttle of both update events.
constexpr int64_t kWeek = 604800;

// Polls every 5 ms on the test's own thread and gives up after 60 seconds. The condition is tested
// before the deadline, so it runs at least once and a true result returns without sleeping.
bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The file as another reader sees it.
struct StoredPrefs {
    // The file is read once, here, so build a new StoredPrefs after the events whose traces it
    // should show.
    explicit StoredPrefs(const std::string& path) : prefs(path, "notifications", 1) {
        prefs.readPrefs();
    }
    bool has(const std::string& key) {
        ::RefPtr<ZT::Preference> value;
        return prefs.getPreferenceForKey(key, value);
    }
    int intValue(const std::string& key) { return prefs.getIntForKey(key, true, 0); }
    bool boolValue(const std::string& key) {
        return prefs.getBoolForKey(key, ZT::Preferences::Presence::kRequired, false);
    }
    ZT::Preferences prefs;
};

class QvNotifyAgent : public ::testing::Test {
  protected:
    QvNotifyAgent() : prefs(QvNotifyPrefs::defaultFilePath()) {}
    // The clock lambda captures the fixture, so an agent must be destroyed before it; the tests
    // keep theirs in a local variable. Agents made by one test share its bridge, clock and
    // preferences.
    std::unique_ptr<QvNotify> makeAgent(std::chrono::milliseconds retry = QvNotify::kRetryInterval) {
        QvNotify::Options options;
        options.clock = [this] { return now.load(); };
        options.retryInterval = retry;
        return std::make_unique<QvNotify>(bridge, prefs, options);
    }
    size_t shown() { return bridge->shown().size(); }

    // Atomic because the agent may read the clock on a thread other than the test's. Starting at 5
    // also catches an agent that takes "never shown" for time 0: 5 - 0 is less than 604800, so it
    // would hold back the very first event.
    std::atomic<int64_t> now{5};  // the boot clock starts near zero
    std::shared_ptr<RecordingNotificationBridge> bridge =
        std::make_shared<RecordingNotificationBridge>();
    QvNotifyPrefs prefs;
};

}  // namespace

TEST(QvNotifyPrefsFile, FirstStartWritesBothUpdateThrottles) {
    QvNotifyPrefs& prefs = QvNotifyPrefs::getInstance();
    // XDG_CONFIG_HOME must be set by the time this runs, since a std::string cannot be built from
    // a null pointer.
    const std::string path = std::string(getenv("XDG_CONFIG_HOME")) +
                             "/Veltro/Services/notifications.cfg";
    EXPECT_EQ(prefs.filePath(), path);
    {
        // Constructing and destroying the agent is enough to write the file: no connect() and no
        // event is needed. The scope ends its life before the file is read.
        QvNotify agent(std::make_shared<RecordingNotificationBridge>(), prefs);
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    picojson::value file;
    // The raw JSON is parsed first, so the header fields are checked without help from the
    // Preferences class that wrote them.
    ASSERT_TRUE(picojson::parse(file, text.str()).empty()) << text.str();
    EXPECT_EQ(file.get("preference").get<std::string>(), "notifications");
    EXPECT_EQ(file.get("version").get<double>(), 1.0);
    StoredPrefs stored(path);
    EXPECT_EQ(stored.intValue(std::string(kProduct) + "-throttle"), kWeek);
    EXPECT_EQ(stored.intValue(std::string(kCombo) + "-throttle"), kWeek);
    // The master switch is not written at start. It appears in the file only once events are
    // handled, as the throttle test shows.
    EXPECT_FALSE(stored.has("notifications.enabled"));
}

TEST(QvNotifyPrefsFile, ValuesOfTheWrongTypeReadAsDefaults) {
    const std::string path = QvNotifyPrefs::defaultFilePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        ZT::Preferences wrong(path, "notifications", 1);
        // Both switches get the integer 0, which would read as false if it were converted.
        // Expecting true below therefore proves the fallback, just as 77 can only come from the
        // caller's default.
        wrong.setIntForKey("notifications.enabled", 0);
        wrong.setTextForKey(std::string(kProduct) + "-throttle", "soon");
        wrong.setIntForKey("updates.products", 0);
        ASSERT_TRUE(wrong.storePrefs());
    }
    QvNotifyPrefs prefs(path);
    EXPECT_TRUE(prefs.allowsNotifications());
    EXPECT_EQ(prefs.getNotificationThrottle(kProduct, 77), 77);
    EXPECT_TRUE(prefs.shouldDisplayNotification("updates.products"));
}

TEST_F(QvNotifyAgent, ThrottlesEachEventNameOnTheDrivenClock) {
    auto agent = makeAgent();
    // The clock runs 5, 15, 15, 15, 604805, 1209605, 1209606, 1209606. The fifth step comes
    // exactly 604800 seconds after the first and shows, so a window is over at the full week, not
    // one second later. The sixth starts a new window although its payload is refused, which holds
    // back the seventh one second later.
    struct Step {
        const char* name;
        const char* payload;
        int64_t advance;  // seconds before the event
        size_t shownAfter;
    } steps[] = {
        {kProduct, "{}", 0, 1},
        {kProduct, "{}", 10, 1},           // inside the week
        {kCombo, R"({"v":1})", 0, 2},      // its own window
        {kConnected, "{}", 0, 2},          // no notification for it
        {kProduct, "{}", kWeek - 10, 3},   // the week is over
        {kProduct, "[1]", kWeek, 3},       // no object: nothing shown...
        {kProduct, "{}", 1, 3},            // ...but the window was used
        {"tessel.other", "{}", 0, 3},
    };
    for (const Step& step : steps) {
        now += step.advance;
        agent->_handleEvent(step.name, step.payload);
        EXPECT_EQ(shown(), step.shownAfter) << step.name << " at " << now;
    }
    const auto all = bridge->shown();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].title, "Product updates are available");
    EXPECT_EQ(all[0].body, "Use the Veltro App to update your software.");
    EXPECT_EQ(all[1].title, "Updates are available");
    EXPECT_EQ(all[1].body, "An updated version of the Veltro App is available.");
    // Three matches the notifications shown; it is neither one per agent nor one for each of the
    // eight events.
    EXPECT_EQ(bridge->registrations(), 3);

    StoredPrefs stored(prefs.filePath());
    // Names the agent shows nothing for leave nothing behind.
    EXPECT_FALSE(stored.has(std::string(kConnected) + "-throttle"));
    EXPECT_FALSE(stored.has("tessel.other-throttle"));
    // The test never set these three switches, so their presence as true means the agent stored
    // the defaults while handling events.
    EXPECT_TRUE(stored.boolValue("notifications.enabled"));
    EXPECT_TRUE(stored.boolValue("updates.products"));
    EXPECT_TRUE(stored.boolValue("updates.veltro.app"));
}

// The event stream may carry any number of names; the agent's memory and its settings file
// hold only the names it shows notifications for.
TEST_F(QvNotifyAgent, StateStaysBoundedWhateverNamesArrive) {
    auto agent = makeAgent();
    const auto fileSize = [&] { return std::filesystem::file_size(prefs.filePath()); };
    agent->_handleEvent(kProduct, "{}");
    agent->_handleEvent(kCombo, "{}");
    // Measured after both known names have been handled, so that their first-time entries are
    // already in the file and any growth must come from the fuzz names.
    const auto sizeBefore = fileSize();
    for (int i = 0; i < 2000; ++i) {
        // 2000 steps of 11 seconds make 22000, far less than a week, so the windows opened before
        // the loop are still running when it ends.
        now += 11;
        agent->_handleEvent("tessel.fuzz." + std::to_string(i), "{}");
    }
    EXPECT_EQ(agent->throttledNames(), 2u);
    EXPECT_EQ(fileSize(), sizeBefore);
    EXPECT_FALSE(StoredPrefs(prefs.filePath()).has("tessel.fuzz.7-throttle"));
    // The names it does show keep their windows.
    agent->_handleEvent(kProduct, "{}");
    EXPECT_EQ(shown(), 2u);
}

TEST_F(QvNotifyAgent, MasterSwitchOffRecordsNothing) {
    // The agent works on this same preferences object, which is why the switch turned on further
    // down reaches it without a restart.
    prefs.setShouldAllowNotifications(false);
    auto agent = makeAgent();
    agent->_handleEvent(kProduct, "{}");
    agent->_handleEvent(kConnected, "{}");
    EXPECT_EQ(shown(), 0u);
    StoredPrefs stored(prefs.filePath());
    EXPECT_FALSE(stored.has(std::string(kConnected) + "-throttle"));
    // A handled product event stores this switch's default, so its absence shows that the master
    // switch stops the event before the display switch is looked up.
    EXPECT_FALSE(stored.has("updates.products"));
    // Nothing was remembered either: switched on, the same moment shows.
    prefs.setShouldAllowNotifications(true);
    agent->_handleEvent(kProduct, "{}");
    EXPECT_EQ(shown(), 1u);
}

TEST_F(QvNotifyAgent, DisplaySwitchOffConsumesTheWindow) {
    // Unlike the master switch, this one hides the notification but still starts the throttle. The
    // product event at 5 is hidden and only the combo shows, at 15 the product is still held back,
    // and at 604815 its week is over and it shows.
    prefs.setShouldDisplayNotification("updates.products", false);
    auto agent = makeAgent();
    agent->_handleEvent(kProduct, "{}");
    agent->_handleEvent(kCombo, "{}");
    EXPECT_EQ(shown(), 1u);
    prefs.setShouldDisplayNotification("updates.products", true);
    now += 10;
    agent->_handleEvent(kProduct, "{}");
    EXPECT_EQ(shown(), 1u);
    now += kWeek;
    agent->_handleEvent(kProduct, "{}");
    EXPECT_EQ(shown(), 2u);
}

// An event needs both a handled name and a payload that parses to a JSON object; null, text, an
// empty string and cut-off JSON give a null pointer.
TEST_F(QvNotifyAgent, EventFactoryTable) {
    struct Case {
        const char* name;
        const char* payload;
        bool event;
    } cases[] = {
        {kProduct, "{}", true},         {kCombo, R"({"a":[1,2]})", true},
        {kProduct, "", false},          {kProduct, "null", false},
        {kProduct, "\"text\"", false},  {kProduct, "{", false},
        {kConnected, "{}", false},      {"", "{}", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdatesAvailableEvent::eventFromPayload(c.name, c.payload) != nullptr, c.event)
            << c.name << " " << c.payload;
        // This check goes by the name alone, so it stays true for kProduct with a bad payload.
        // That is how a refused payload can still use up a window.
        EXPECT_EQ(UpdatesAvailableEvent::handlesEventType(c.name),
                  std::string(c.name) == kProduct || std::string(c.name) == kCombo);
    }
}

class QvNotifyTap : public QvNotifyAgent {
  protected:
    // The stream is attached before any test starts the service, so it is in place when the first
    // client arrives.
    void SetUp() override { _stream = std::make_unique<FakeEventStream>(_service); }
    void TearDown() override {
        // The watch interval is a static setting that outlives the fixture, so the short values
        // some tests choose must be put back for the tests that follow.
        ZT::QvTapRegistry::setWatchInterval(ZT::QvTapRegistry::kWatchInterval);
    }
    // All three conditions are needed. The agent is also not connecting before connect() or while
    // a loss is still unnoticed, and asking for exactly one listener rules out a duplicate
    // registration.
    bool registered(QvNotify& agent) {
        uint64_t id = 0;
        return !agent.connecting() && _stream->listeners().size() == 1 &&
               QvTapGetConnectionId(agent.tap(), &id);
    }
    // Declared before the stream that is built on it: members are destroyed in reverse order, so
    // the stream goes first.
    FakeService _service;
    std::unique_ptr<FakeEventStream> _stream;
};

TEST_F(QvNotifyTap, EventsArriveThroughTheTap) {
    ASSERT_TRUE(_service.start());
    auto agent = makeAgent();
    agent->connect();
    ASSERT_TRUE(waitFor([&] { return registered(*agent); }));
    // The result is the number of listeners reached. Handling the event may take longer than this
    // call, hence the wait for the notification.
    EXPECT_EQ(_stream->sendEvent(kProduct, R"({"count":1})"), 1u);
    ASSERT_TRUE(waitFor([&] { return shown() == 1; }));
    // The stream's greeting shows nothing and leaves nothing in the settings.
    EXPECT_FALSE(StoredPrefs(prefs.filePath()).has(std::string(kConnected) + "-throttle"));
    // Destruction withdraws the registration before it returns, so the listener list is checked
    // without waiting.
    agent.reset();
    EXPECT_TRUE(_stream->listeners().empty());
}

TEST_F(QvNotifyTap, ALateServiceIsJoinedOnTheRetry) {
    auto agent = makeAgent(std::chrono::milliseconds(20));
    agent->connect();
    // At least one, because with a 20 ms retry several attempts may fail before the test looks.
    ASSERT_TRUE(waitFor([&] { return agent->failedAttempts() >= 1; }));
    EXPECT_TRUE(agent->connecting());
    ASSERT_TRUE(_service.start());
    ASSERT_TRUE(waitFor([&] { return registered(*agent); }));
}

TEST_F(QvNotifyTap, ALostRegistrationIsRemade) {
    // Set before the agent connects, so that its registration is watched at the short interval
    // from the start.
    ZT::QvTapRegistry::setWatchInterval(std::chrono::milliseconds(20));
    ASSERT_TRUE(_service.start());
    auto agent = makeAgent(std::chrono::milliseconds(20));
    agent->connect();
    ASSERT_TRUE(waitFor([&] { return registered(*agent); }));
    const std::string first = _stream->listeners().front().uuid;
    _stream->forgetAll();
    ASSERT_TRUE(waitFor([&] {
        // registered() must come first: it asks for one listener, which keeps front() off the list
        // that forgetAll() emptied. A different uuid proves a new registration.
        return registered(*agent) && _stream->listeners().front().uuid != first;
    }));
}

TEST_F(QvNotifyTap, HooksRacingConnectLoseNone) {
    ZT::QvTapRegistry::setWatchInterval(std::chrono::milliseconds(1));
    ASSERT_TRUE(_service.start());
    auto agent = makeAgent(std::chrono::milliseconds(1));
    for (int round = 0; round < 30; ++round) {
        // From the second round on this call lands on an agent that may still be reconnecting
        // after the previous round's losses, and it must do no harm there.
        agent->connect();
        ASSERT_TRUE(waitFor([&] { return registered(*agent); })) << round;
        // Losses reported by the watcher race connect() calls from elsewhere and the end of the
        // reconnect thread; whatever the order, the agent ends up registered.
        _stream->forgetAll();
        // Two threads report the same loss at once, one through the free hook with the agent's
        // pointer and one through the member. The join comes before the next round so that the
        // pointer is never used after the agent is gone.
        std::thread other([&] { OnQvTapLost(0, agent.get(), nullptr); });
        agent->onQvTapLostConnection();
        other.join();
    }
    // The last round ends with a loss, so recovery has to be awaited once more.
    ASSERT_TRUE(waitFor([&] { return registered(*agent); }));
}

TEST_F(QvNotifyTap, DestroyReturnsDuringARetryWait) {
    auto agent = makeAgent(std::chrono::hours(1));
    agent->connect();
    // Without a service the first attempt fails and the thread waits an hour; destroying the
    // agent wakes it (the test's time limit would catch a wait).
    ASSERT_TRUE(waitFor([&] { return agent->failedAttempts() == 1; }));
    // The agent counts as connecting during the wait between attempts too, not just while an
    // attempt runs. With an hour between them the failure count stays at 1.
    EXPECT_TRUE(agent->connecting());
    agent.reset();
    SUCCEED();
}
