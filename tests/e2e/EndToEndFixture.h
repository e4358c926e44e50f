#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/RunProgram.h"
#include "testing/ServiceProcess.h"

namespace ZT {
namespace test {

// The whole system under the test's root, as processes: the web-services stand-in (which points
// the service at itself through the service's settings), "tarnby-service" and "stagehand". The
// test talks to them only through the socket protocol, qv1 and the files under the root.
class EndToEnd : public ::testing::Test {
  protected:
    // The sample user of the stand-in's catalogue.
    static constexpr const char* kUserName = "sam@example.invalid";
    static constexpr const char* kPassword = "sample-password";

    void TearDown() override;

    // Starts the stand-in with the faults ("digest-mismatch", ...) and waits until it answers.
    void startStandIn(const std::vector<std::string>& faults = {});
    // Waits until the stand-in's request log holds the text.
    bool waitForStandInOutput(const std::string& text);
    void stopStandIn();
    void startService();
    void startHelper();
    // Loads the helper into our launch layer as an installation has it: started by the layer on
    // its first client, its pid kept by the layer. Without the layer's throttle (10 s between two
    // starts by default), so that a helper the test killed starts again on its next client.
    void startHelperThroughLaunchLayer();
    // The launched helper's pid; 0 while it is not running.
    pid_t launchedHelperPid() const;
    // What the launched helper wrote to its standard streams.
    std::string launchedHelperOutput() const;
    // The three in order, each ready.
    void startSystem(const std::vector<std::string>& faults = {});

    ProgramResult qv1(const std::vector<std::string>& arguments);
    // Signs the stand-in's sample user in through qv1.
    void signIn();

    // Sends the helper one line of the deploy language and waits until the run it started is
    // over; the line's start result (0 when the run started).
    int runHelper(const std::string& line);

    // Lets other users pass through the root folder and the sockets' folders, so that a test can
    // act as another user against the service and the helper.
    static void openSocketsToOthers();

    // The line of "qv1 product list" that names the identifier; empty when none does.
    std::string listed(const std::string& identifier);

    // The stand-in's files: the deploy package and the installer archive of a release.
    std::string packagePath(const std::string& identifier, const std::string& version) const;
    std::string standInState() const;
    // A path under the root's applications folder.
    static std::string opt(const std::string& relative);
    static bool exists(const std::string& path);
    // Polls until the condition holds; false when it never did.
    static bool eventually(const std::function<bool()>& condition);
    static void writeFile(const std::string& path, const std::string& text);
    static std::string readFile(const std::string& path);
    // Every regular file under the root whose name is the given one.
    static std::vector<std::string> findFiles(const std::string& name);

    std::string _baseUrl;
    // Further arguments of the stand-in's next start ("--withhold", a release).
    std::vector<std::string> _standInArguments;
    std::unique_ptr<ServiceProcess> _standIn;
    std::unique_ptr<ServiceProcess> _service;
    std::unique_ptr<ServiceProcess> _helper;
    bool _helperLaunched = false;
};

}  // namespace test
}  // namespace ZT
