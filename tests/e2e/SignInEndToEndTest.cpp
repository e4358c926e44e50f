// Signing in as a person does: the page's "Sign in" opens the identity service's pages in the
// application's login view, the person types e-mail and password and allows access, and the
// application exchanges the code and signs the account in at the service. No token, code or
// secret reaches the page or a log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "testing/AppProcess.h"
#include "testing/IdentityServiceStandIn.h"
#include "testing/RemotePageDriver.h"
#include "testing/ServiceProcess.h"
#include "testing/TestRoot.h"
#include "tests/e2e/AppEndToEndFixture.h"

using ZT::test::AppEndToEnd;
using ZT::test::IdentityServiceStandIn;
using ZT::test::RemotePageDriver;
using ZT::test::ServiceProcess;
using ZT::test::TestRoot;

namespace {
namespace sign_in_end_to_end {

// What the identity stand-in hands out: tokens, codes and the browser session, and the
// client's secret.
const std::regex kSecret(std::string("access-[0-9]+|refresh-[0-9]+|code-[0-9]+-|") +
                         IdentityServiceStandIn::kSessionCookie + "=|" +
                         IdentityServiceStandIn::kClientSecret);

// The identity stand-in's pages are the only ones served over plain loopback http; the
// application's own page comes from its own scheme.
constexpr const char* kIdentityPages = "http://127.0.0.1:";

// The stand-in's sample account, by the name its profile gives.
constexpr const char* kFullName = "Sam Sample";
constexpr int kFocusClicks = 3;
constexpr int kPaintMilliseconds = 500;
constexpr int kFocusMilliseconds = 2000;

class AppSignIn : public AppEndToEnd {
  protected:
    // The desktop's handler of "qvapp:" URLs, as an installation registers it: the identity
    // service's redirect reaches the running application through a second start of the
    // program. That start gets no page driver of its own.
    void registerApplicationAsUrlHandler() {
        const std::string launcher = TestRoot::path() + "/veltro-app-url-handler";
        writeFile(launcher,
                  std::string("#!/bin/sh\nunset GTK_MODULES TARNBY_PAGE_DRIVER_SOCKET\n") +
                      "exec '" + VELTRO_APP_PROGRAM + "' \"$@\"\n");
        ::chmod(launcher.c_str(), 0755);
        const char* data = std::getenv("XDG_DATA_HOME");
        const char* config = std::getenv("XDG_CONFIG_HOME");
        ASSERT_TRUE(data != nullptr && config != nullptr);
        std::filesystem::create_directories(std::string(data) + "/applications");
        writeFile(std::string(data) + "/applications/veltro-app-test.desktop",
                  "[Desktop Entry]\nType=Application\nName=Veltro App\nExec=" + launcher +
                      " %u\nMimeType=x-scheme-handler/qvapp;\n");
        std::filesystem::create_directories(config);
        writeFile(std::string(config) + "/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/qvapp=veltro-app-test.desktop\n");
    }
};

TEST_F(AppSignIn, TheLoginViewCompletesTheCodeFlowAndThePageShowsTheAccount) {
    ASSERT_NO_FATAL_FAILURE(startStandIn());
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(registerApplicationAsUrlHandler());
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(page().click("#sign-in")) << page().error() << "\n" << page().text();

    // The login view shows the identity service's sign-in form (plain loopback http).
    page().useView(kIdentityPages);
    ASSERT_TRUE(page().waitFor("document.querySelector('#email')", kPageWaitMilliseconds))
        << page().error() << "\n"
        << app().log();
    screenshot("app-sign-in-form.png");
    for (const auto& field : {std::make_pair("#email", std::string(kUserName)),
                              std::make_pair("#password", std::string(kPassword))}) {
        // The first click into the view may only give the view itself the keyboard.
        const std::string focused =
            "document.activeElement === document.querySelector('" + std::string(field.first) + "')";
        bool hasFocus = false;
        for (int click = 0; click < kFocusClicks && !hasFocus; ++click) {
            ASSERT_TRUE(page().click(field.first)) << page().error();
            hasFocus = page().waitFor(focused, kFocusMilliseconds);
        }
        ASSERT_TRUE(hasFocus) << field.first;
        ASSERT_TRUE(page().type(field.second));
        EXPECT_TRUE(page().waitFor("document.querySelector('" + std::string(field.first) +
                                   "').value === " + RemotePageDriver::literal(field.second)))
            << page().error();
    }
    ASSERT_TRUE(page().click("#submit")) << page().error();

    // Back on the authorize page, signed in: the person allows access.
    ASSERT_TRUE(page().waitFor("document.querySelector('#allow')", kPageWaitMilliseconds))
        << page().error() << "\n"
        << page().text() << "\n"
        << _standIn->output();
    ASSERT_TRUE(page().click("#allow")) << page().error();

    // The main page names the account once the service has signed it in.
    page().useView("");
    ASSERT_TRUE(pageShows(kFullName)) << app().log();
    EXPECT_TRUE(page().waitFor(std::string("document.querySelector('#account-name') && "
                                           "document.querySelector('#account-name').title === '") +
                               kUserName + "' && document.querySelector('#sign-in') === null"))
        << page().text();
    // The display shows what the page rendered once it has painted.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPaintMilliseconds));
    screenshot("app-signed-in.png");
    EXPECT_TRUE(waitForStandInOutput("POST /idp/oauth2/access 200")) << _standIn->output();

    // Nothing secret in what the page holds, nor in the application's or the service's log.
    const std::string pageData = page().run(
        "return document.documentElement.outerHTML + JSON.stringify(window.localStorage) + "
        "JSON.stringify(window.sessionStorage) + document.cookie;");
    EXPECT_FALSE(std::regex_search(pageData, kSecret)) << pageData;
    EXPECT_FALSE(std::regex_search(app().log(), kSecret)) << app().log();
    EXPECT_FALSE(std::regex_search(ServiceProcess::serviceLog(), kSecret))
        << ServiceProcess::serviceLog();
}

}  // namespace sign_in_end_to_end
}  // namespace
