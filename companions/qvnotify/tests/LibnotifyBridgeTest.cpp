// The libnotify bridge against a stub notification service on a private session bus.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <glib.h>

#include "companions/qvnotify/LibnotifyBridge.h"
#include "testing/Log4CppCapture.h"
#include "testing/SessionBus.h"
#include "testing/StubNotificationServer.h"
#include "testing/TestRoot.h"

using ZT::LibnotifyBridge;
using ZT::test::SessionBus;
using ZT::test::StubNotificationServer;

namespace {

// Runs the main context (the bridge's thread) until the condition holds.
bool pumpUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class LibnotifyBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(bus.start()); }

    // Sent from another thread, as the tap's I/O thread does.
    void sendFromAnotherThread(const std::string& body, const std::string& title) {
        std::thread([&] { bridge.sendNotification(body, title); }).join();
    }

    SessionBus bus;
    std::vector<std::string> opened;
    LibnotifyBridge bridge{g_main_context_default(),
                           [this](const std::string& url) { opened.push_back(url); }};
};

}  // namespace

TEST_F(LibnotifyBridgeTest, NotifiesAndAClickOpensTheApplication) {
    StubNotificationServer server;
    ASSERT_TRUE(server.start());
    struct Case {
        const char* body;
        const char* title;
        const char* summary;
    } cases[] = {
        {"Use the Veltro App to update your software.", "Product updates are available",
         "Product updates are available"},
        {"body only", "", "Veltro App"},
    };
    for (const auto& c : cases) {
        const size_t before = server.notifications().size();
        sendFromAnotherThread(c.body, c.title);
        ASSERT_TRUE(pumpUntil([&] { return server.notifications().size() == before + 1; }));
        const auto n = server.notifications().back();
        EXPECT_EQ(n.appName, "qvnotify");
        EXPECT_EQ(n.summary, c.summary);
        EXPECT_EQ(n.body, c.body);
        EXPECT_EQ(n.actions, (std::vector<std::string>{"default", "Open Veltro App"}));
        EXPECT_EQ(n.boolHints.count("suppress-sound"), 1u);
        EXPECT_TRUE(n.boolHints.at("suppress-sound"));
        // The notice carries the application's picture, and names the agent's desktop entry.
        EXPECT_EQ(n.imageWidth, LibnotifyBridge::kIconSize);
        EXPECT_EQ(n.imageHeight, LibnotifyBridge::kIconSize);
        const auto entry = n.stringHints.find("desktop-entry");
        EXPECT_TRUE(entry != n.stringHints.end() && entry->second == "qvnotify");
    }

    const auto shown = server.notifications();
    server.invokeAction(shown[0].id, "default");
    ASSERT_TRUE(pumpUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0], "qvapp://");

    // A dismissal opens nothing. Signals arrive in order, so once the click that follows it
    // has opened the application, the dismissal has been handled too.
    server.close(shown[1].id, 2);
    sendFromAnotherThread("third", "t");
    ASSERT_TRUE(pumpUntil([&] { return server.notifications().size() == 3; }));
    server.invokeAction(server.notifications().back().id, "default");
    ASSERT_TRUE(pumpUntil([&] { return opened.size() >= 2; }));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(opened.size(), 2u);
}

// Some notification services report a clicked notice closed before they report the click: the
// click still opens the application, each notice's once, however many notices came before.
TEST_F(LibnotifyBridgeTest, AClickReportedAfterTheNoticeClosedStillOpens) {
    StubNotificationServer server;
    ASSERT_TRUE(server.start());
    for (size_t round = 1; round <= 2 * LibnotifyBridge::kKeptNotifications; ++round) {
        sendFromAnotherThread("body", "title");
        ASSERT_TRUE(pumpUntil([&] { return server.notifications().size() == round; }));
        const uint32_t id = server.notifications().back().id;
        server.close(id, 2);
        server.invokeAction(id, "default");
        ASSERT_TRUE(pumpUntil([&] { return opened.size() == round; })) << "notice " << round;
    }
    // Each click opened once.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(opened.size(), 2 * LibnotifyBridge::kKeptNotifications);
}

TEST_F(LibnotifyBridgeTest, WithoutANotificationServiceAWarningIsLogged) {
    ZT::test::Log4CppCapture log(LibnotifyBridge::kLogCategory);
    sendFromAnotherThread("body", "title");
    ASSERT_TRUE(pumpUntil([&] { return log.contains("Could not show the notification \"title\""); }));
    EXPECT_TRUE(opened.empty());
}

// Without a title of its own a notification takes the default title from the agent's string
// table in the user's language; a table without that text leaves the text itself.
TEST_F(LibnotifyBridgeTest, TheDefaultTitleComesFromTheStringTable) {
    StubNotificationServer server;
    ASSERT_TRUE(server.start());
    const char kTables[] = "/var/lib/Veltro/qvnotify/translations/";
    ZT::test::TestRoot::writeSystemFile(std::string(kTables) + "qvnotify_de_DE.json",
                                        R"({"Veltro App": "Veltro-Programm"})");
    ZT::test::TestRoot::writeSystemFile(std::string(kTables) + "qvnotify_fr_FR.json",
                                        R"({"another text": "autre"})");
    struct Case {
        const char* language;
        const char* summary;
    } const cases[] = {{"de_DE.UTF-8", "Veltro-Programm"}, {"fr_FR.UTF-8", "Veltro App"}};
    for (const Case& c : cases) {
        ::setenv("LANGUAGE", c.language, 1);
        LibnotifyBridge localised(g_main_context_default(), [](const std::string&) {});
        EXPECT_EQ(localised.defaultTitle(), c.summary) << c.language;
        const size_t before = server.notifications().size();
        std::thread([&] { localised.sendNotification("body", ""); }).join();
        ASSERT_TRUE(pumpUntil([&] { return server.notifications().size() == before + 1; }));
        EXPECT_EQ(server.notifications().back().summary, c.summary) << c.language;
        EXPECT_EQ(server.notifications().back().body, "body");
    }
    ::unsetenv("LANGUAGE");
}
