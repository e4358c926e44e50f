#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/EndToEndFixture.h"

namespace ZT {
namespace test {

class AppProcess;
class RemotePageDriver;
class SessionBus;

// The whole system and the desktop application: the end-to-end fixture's processes, and
// "veltro-app" on a display (Xvfb) and a session bus of the test's own. The test acts only
// through the window: the page driver clicks, types and waits for what the page shows; the
// screenshots land in the build folder's test-screenshots/.
class AppEndToEnd : public EndToEnd {
  protected:
    // Long enough for a sanitizer build on a busy machine; waits end as soon as the page shows it.
    static constexpr int kPageWaitMilliseconds = 90000;

    AppEndToEnd();
    ~AppEndToEnd() override;
    void TearDown() override;

    // The stand-in (with the faults), the service, the helper installed as the application
    // installs it, the sample user signed in, and the application showing the catalogue.
    void startSystemWithApp(const std::vector<std::string>& faults = {});
    // Installs the helper that ships beside the program into the root, as the application's
    // first use of it does, and loads it: started by the launch layer on its first client.
    void installHelper();
    // Starts the application (with the arguments: addresses it was opened for) and waits until
    // its page has asked the service for the catalogue.
    void startApp(const std::vector<std::string>& arguments = {});
    // Has the application's later starts check the service's health every `seconds` instead of
    // its default 20: for tests that wait until it sees the service stop or come back.
    void checkServiceHealthEvery(int seconds);
    // Has a quit wait no longer than this for the page's answer whether the window may close
    // (5 s by default): for tests that leave a page in the window that cannot answer.
    void answerCloseWithin(int milliseconds);
    // Has the page's requests, and its update checks, wait no longer than `seconds` for an answer
    // (30 s and 120 s by default): for tests of a part that does not answer.
    void requestDeadlines(int seconds);
    // Ends the application as a person does (a request to quit), and waits for its exit.
    void quitApp();

    RemotePageDriver& page() { return *_page; }
    AppProcess& app() { return *_app; }

    // Waits until the page shows the text somewhere; false (with what it shows) when it never did.
    ::testing::AssertionResult pageShows(const std::string& text,
                                         int milliseconds = kPageWaitMilliseconds);
    // The CSS selector of a product's card, and of a button of it ("install", "update",
    // "uninstall", "cancel").
    static std::string card(const std::string& identifier);
    static std::string button(const std::string& identifier, const std::string& action);
    // The card's text (its name, version, state and task); empty when there is no such card.
    std::string cardText(const std::string& identifier);
    // Clicks a button of the page's own confirmation dialog ("yes" or "no").
    void answerDialog(bool yes);
    // The tails of the application's and the service's logs, for a failure's message.
    std::string logs();
    // Saves the display as test-screenshots/<name>.
    void screenshot(const std::string& name);

  private:
    // A number in the application's client preferences, which it reads at start.
    void setClientPreference(const std::string& key, int value);

    bool _helperInstalled = false;
    std::unique_ptr<SessionBus> _bus;
    std::unique_ptr<AppProcess> _app;
    std::unique_ptr<RemotePageDriver> _page;
};

}  // namespace test
}  // namespace ZT
