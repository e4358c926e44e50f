#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/RefPtr.h"
#include "messaging/ServerListener.h"

namespace ZT {

class DomainSocketServer;

namespace test {

class TestRendererHost;

// A stand-in for the renderer server of remote views; not part of the system. It serves the host
// API on the renderer socket (0600, same-user peers only). Each host gets a private folder with
// its two FIFOs and its surface link, a channel, and paint and input servers. There is no web
// engine: a loaded URL names a cairo scene:
//   sxtest:solid?rgba=RRGGBBAA                 a whole frame of one colour
//   sxtest:partial?rgba=RRGGBBAA&x=&y=&w=&h=   that rectangle repainted over the last frame
//   sxtest:popup?rgba=RRGGBBAA&x=&y=&w=&h=     a popup shown, sized and painted
//   sxtest:cursor?name=N                       a cursor change
//   sxtest:console?text=T                      a console line
//   sxtest:api?to=ID&msg=TEXT                  a bridge message relayed to the application
// Every request and message is logged as one JSON line to the log file. Failure modes come from
// the options (or the environment, for the program).
class TestRenderer : public ServerListener {
  public:
    static constexpr int kIdleExitSeconds = 30;
    static constexpr int kDefaultWidth = 600;
    static constexpr int kDefaultHeight = 400;
    // Environment variables of the program.
    static constexpr const char* kLogEnv = "TARNBY_TEST_RENDERER_LOG";
    static constexpr const char* kRefuseHostEnv = "TARNBY_TEST_RENDERER_REFUSE_HOST";
    static constexpr const char* kActivationStatusEnv = "TARNBY_TEST_RENDERER_ACTIVATION_STATUS";
    static constexpr const char* kSilentEnv = "TARNBY_TEST_RENDERER_SILENT";
    static constexpr const char* kExitAfterFramesEnv = "TARNBY_TEST_RENDERER_EXIT_AFTER_FRAMES";
    static constexpr const char* kIdleExitEnv = "TARNBY_TEST_RENDERER_IDLE_EXIT_SECONDS";
    static constexpr const char* kCookiesEnv = "TARNBY_TEST_RENDERER_COOKIES";
    static constexpr const char* kOmitKeyEnv = "TARNBY_TEST_RENDERER_OMIT_KEY";
    static constexpr const char* kBadPipesEnv = "TARNBY_TEST_RENDERER_BAD_PIPES";

    struct Options {
        std::string socketPath;  // the system's renderer socket when empty
        std::string logPath;     // no log when empty
        bool refuseHost = false;
        int activationStatus = 0;
        bool silent = false;      // never answers "clearCookies" nor "getCurrentUrl"
        int exitAfterFrames = 0;  // 0: never
        int idleExitSeconds = kIdleExitSeconds;
        std::string cookies = "0";  // a count to report, or an error text
        bool holdCookies = false;   // answers "clearCookies" just before the next "currentUrl"
        std::string omitKey;        // a key left out of the create reply
        bool badPipes = false;      // names plain files where the FIFOs should be
        static Options FromEnvironment();
    };

    explicit TestRenderer(const Options& options);
    ~TestRenderer() override;
    TestRenderer(const TestRenderer&) = delete;
    TestRenderer& operator=(const TestRenderer&) = delete;

    bool start();
    void stop();
    // Serves the main thread until asked to stop, a channel drops, enough frames were painted
    // or no host came for the idle time. The reason, for the log.
    std::string run(const std::atomic<bool>& terminate);

    int16_t handleClientRequest(const RefPtr<ServerRequest>& request) override;

    void log(const std::string& line);
    void onFramePainted();
    void onDrop();
    const Options& options() const { return _options; }
    size_t hostCount();

  private:
    int16_t createHost(const RefPtr<ServerRequest>& request);

    Options _options;
    std::unique_ptr<DomainSocketServer> _server;
    std::mutex _mutex;
    std::map<int, std::shared_ptr<TestRendererHost>> _hosts;
    int _nextHostId = 1;
    std::mutex _logMutex;
    std::atomic<int> _frames{0};
    std::atomic<bool> _dropped{false};
};

}  // namespace test
}  // namespace ZT
