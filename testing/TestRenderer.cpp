/*
 * Plays the remote end of a view for tests: requests on a Unix socket create and delete hosts, and
 * each host answers channel messages and paints simple scenes. A create request passes from
 * handleClientRequest to createHost, which builds the host's FIFOs, link socket and servers before
 * its paths go into the reply. From then on the client's messages reach onMessage, and a "load"
 * leads to playScene and out through the paint server. Hosts report back through log,
 * onFramePainted and onDrop, and run polls the resulting flags. The host map is guarded by _mutex,
 * but hosts are destroyed outside it, because that joins a thread.
 */
#include "testing/TestRenderer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Url.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "platform/surface/SurfaceLink.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxScopedBuffer.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/remote/SxChannelNamedPipe.h"
#include "sorrel/remote/SxRemoteInteractionServer.h"
#include "sorrel/remote/SxRemotePaintServer.h"
#include "sorrel/view/SxClientConnection.h"
#include "sorrel/view/SxInteractionListener.h"
#include "testing/CompactJson.h"

namespace ZT {
namespace test {

namespace {

using SX_2_3::SxChannel;
using SX_2_3::SxRect;

// Also bounds how long destroy waits for the link thread, which looks at _stopping once per poll.
constexpr int kLinkAcceptPollMs = 50;
constexpr int kMainLoopSleepMs = 2;

// A variable set to empty text counts as set and gives "", unlike in envInt, where it gives the
// fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : fallback;
}

// Text that is no number reads as 0, not as the fallback, so a flag set to "yes" stays off while
// "1" turns it on.
int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

std::string methodName(int method) {
    switch (method) {
        case eServerRequestDelete:
            return "DELETE";
        case eServerRequestGet:
            return "GET";
        case eServerRequestPost:
            return "POST";
        case eServerRequestUpdate:
            return "UPDATE";
    }
    return std::to_string(method);
}

// "%41b" becomes "Ab". An escape cut short at the end, such as "%4", is copied as it stands, and
// so is a plus sign. Digits that are not hexadecimal decode to a NUL byte.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "sxtest:name?k=v&k=v": the scene's name and its parameters (percent-encoded values).
std::string parseScene(const std::string& url, std::map<std::string, std::string>& params) {
    const std::string prefix = "sxtest:";
    // The empty name matches no scene in playScene, so loading any other URL paints nothing.
    if (url.compare(0, prefix.size(), prefix) != 0) {
        return std::string();
    }
    const std::string rest = url.substr(prefix.size());
    const size_t question = rest.find('?');
    std::stringstream query(question == std::string::npos ? "" : rest.substr(question + 1));
    std::string pair;
    while (std::getline(query, pair, '&')) {
        // Only the first '=' splits, so a value may hold more of them; a pair without one is
        // dropped. Decoding comes after the split, which lets a value carry "%26" for an
        // ampersand. When a key is repeated, the last value wins.
        const size_t equals = pair.find('=');
        if (equals != std::string::npos) {
            params[pair.substr(0, equals)] = percentDecoded(pair.substr(equals + 1));
        }
    }
    // Without a query, question is npos and substr returns the whole rest.
    return rest.substr(0, question);
}

// RRGGBBAA into cairo's premultiplied ARGB32 word.
uint32_t colourOf(const std::string& rgba) {
    // "ff000080" has red 255 and alpha 128; red becomes 255 * 128 / 255 = 128, so the word is
    // 0x80800000. All eight digits are needed: "ff0000" is read as 0x00ff0000, whose alpha is 0,
    // and yields a fully transparent 0.
    const uint32_t value = uint32_t(std::strtoul(rgba.c_str(), nullptr, 16));
    const uint32_t r = (value >> 24) & 0xff;
    const uint32_t g = (value >> 16) & 0xff;
    const uint32_t b = (value >> 8) & 0xff;
    const uint32_t a = value & 0xff;
    return (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
}

// The fallback covers only a missing key; "x=" with no value gives 0.
int intParam(const std::map<std::string, std::string>& params, const char* name, int fallback) {
    auto it = params.find(name);
    return it != params.end() ? std::atoi(it->second.c_str()) : fallback;
}

}  // namespace

// One remote page: its folder, FIFOs, surface link, channel and servers.
class TestRendererHost : public SX_2_3::SxInteractionListener {
  public:
    TestRendererHost(TestRenderer& renderer, int id) : _renderer(renderer), _id(id) {}
    ~TestRendererHost() override { destroy(); }

    // Returns false at the first step that fails and leaves what was made so far to destroy, which
    // the destructor runs and which copes with a half-built host.
    bool create(const std::string& parent) {
        std::string pattern = parent + "/sxhost.XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs a writable,
        // NUL-terminated copy. The folder it makes is open to its owner only.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) {
            return false;
        }
        folder = buffer.data();
        toClient = folder + "/to_client";
        fromClient = folder + "/from_client";
        linkPath = folder + "/link";
        if (mkfifo(toClient.c_str(), 0600) != 0 || mkfifo(fromClient.c_str(), 0600) != 0) {
            return false;
        }
        _listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path is a small fixed array; a path that would leave no room for the closing NUL is
        // refused rather than cut short.
        if (linkPath.size() >= sizeof address.sun_path) {
            return false;
        }
        std::strncpy(address.sun_path, linkPath.c_str(), sizeof address.sun_path - 1);
        // The socket listens before create returns, so a client that connects as soon as it has
        // the reply is queued even if the link thread is not polling yet.
        if (bind(_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(_listenFd, 1) != 0) {
            return false;
        }
        SxChannel::Config config;
        config.sender = RefPtr<SxChannel::Sender>(new SX_2_3::SxChannelNamedPipeSender(false));
        config.receiver =
            RefPtr<SxChannel::Receiver>(new SX_2_3::SxChannelNamedPipeReceiver(false));
        // Directions are the host's own: it writes to_client and reads from_client. createHost
        // hands the same two paths to the client the other way round.
        config.senderPath = toClient;
        config.receiverPath = fromClient;
        SX_2_3::SxChannelFactory::CreateChannel(_channel);
        // The handlers and servers are attached before initWithConfig, so that a message arriving
        // once the channel starts finds them in place.
        _channel->addHandler([this](const SxChannel::Msg& message) { return onMessage(message); });
        _lane = RefPtr<SX_2_3::SxFastLane>(
            new SX_2_3::SxFastLane(SX_2_3::SxFastLane::eFastLaneServer, _channel));
        _paint.reset(new SX_2_3::SxRemotePaintServer(_channel));
        _input.reset(new SX_2_3::SxRemoteInteractionServer(_channel));
        _input->setInteractionListener(this);
        _channel->addConnectionDropHandler([this] {
            // destroy sets _stopping first, so a drop caused by the host's own teardown does not
            // make run end with "drop".
            if (!_stopping) {
                _renderer.onDrop();
            }
        });
        if (!_channel->initWithConfig(config)) {
            return false;
        }
        // Started last: the thread uses _paint and _listenFd, and no failure exit follows that
        // would have to stop it.
        _linkThread = std::thread([this] { acceptLink(); });
        return true;
    }

    // The order matters. The flag ends the link thread's loop, and the join must come before
    // _paint and _listenFd go, since the thread uses both. The channel is shut down before the
    // servers and the lane are released, because its message handler reaches into them.
    void destroy() {
        _stopping = true;
        if (_linkThread.joinable()) {
            _linkThread.join();
        }
        if (_channel) {
            _channel->shutdown();
        }
        _input.reset();
        _paint.reset();
        _lane.reset();
        if (_listenFd != -1) {
            close(_listenFd);
            _listenFd = -1;
        }
        // An empty folder name means mkdtemp never succeeded, so there is nothing on disk to
        // remove.
        if (folder.empty()) {
            return;
        }
        // rmdir removes only an empty folder, so any new file a host puts there needs its name in
        // this list. The plain files exist only with badPipes; unlink simply fails for names that
        // are absent.
        for (const char* name : {"to_client", "from_client", "link", "plain_out", "plain_in"}) {
            unlink((folder + "/" + name).c_str());
        }
        rmdir(folder.c_str());
        folder.clear();
    }

    // Input replayed by the interaction server, logged as records.
    void onMouseClickEvent(const MouseClickEvent& event) override { logInput("click", event); }
    void onMouseMoveEvent(const MouseMoveEvent& event) override { logInput("move", event); }
    void onMouseWheelEvent(const MouseWheelEvent& event) override { logInput("wheel", event); }
    void onKeyEvent(const KeyEvent& event) override { logInput("key", event); }

    std::string folder;
    std::string toClient;
    std::string fromClient;
    std::string linkPath;

  private:
    void logInput(const char* kind, const Serializable& record) {
        _JSON_BUILDER line;
        line.string("event", "input").int32("host", _id).string("kind", kind);
        line.object("record", record);
        _renderer.log(CompactJson(line.toJson()));
    }

    // Runs on _linkThread until one peer of the same user has connected or the host is stopping.
    // Later connections are not accepted.
    void acceptLink() {
        while (!_stopping) {
            pollfd ready{_listenFd, POLLIN, 0};
            if (poll(&ready, 1, kLinkAcceptPollMs) == 1) {
                const int fd = accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd == -1) {
                    continue;
                }
                ucred peer{};
                socklen_t length = sizeof peer;
                // A peer running as another user, or one whose credentials cannot be read, is
                // closed and the wait goes on.
                if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
                    peer.uid != getuid()) {
                    close(fd);
                    continue;
                }
                _paint->setSurfaceLink(RefPtr<SurfaceLink>(new SurfaceLink(fd)));
                _renderer.log("{\"event\":\"link\",\"host\":" + std::to_string(_id) + "}");
                return;
            }
        }
    }

    // Logs every message, handled or not, before acting on it. Returns true for the ones it took;
    // with the silent option "clearCookies" and "getCurrentUrl" fall through to false like an
    // unknown action.
    bool onMessage(const SxChannel::Msg& message) {
        {
            _JSON_BUILDER line;
            line.string("event", "message").int32("host", _id).object("msg", message);
            _renderer.log(CompactJson(line.toJson()));
        }
        const std::string& action = message.getAction();
        if (action == "load") {
            std::string url;
            GetJsonType<json::String, std::string>("url", url, message);
            // Kept even when the URL names no scene, since "getCurrentUrl" reports it.
            _lastUrl = url;
            playScene(url);
            return true;
        }
        if (action == "viewProps") {
            double w = 0, h = 0, s = 1;
            GetJsonType<json::Number, double>("w", w, message);
            GetJsonType<json::Number, double>("h", h, message);
            GetJsonType<json::Number, double>("s", s, message);
            // The range is checked on the doubles, before the casts, because converting an
            // out-of-range double to int is undefined. NaN fails these comparisons too. Properties
            // out of range are ignored, though the message still counts as handled.
            if (w > 0 && h > 0 && w <= SX_2_3::kMaxRemoteFrameDimension &&
                h <= SX_2_3::kMaxRemoteFrameDimension) {
                _paint->setViewProperties(int(w), int(h), float(s));
            }
            return true;
        }
        if (action == "clearCookies" && !_renderer.options().silent) {
            const std::string& cookies = _renderer.options().cookies;
            SxChannel::Msg answer("cookiesCleared");
            // The option doubles as count and error text: "12" reports success with count 12,
            // while "disk full" reports failure with that text and count 0. An empty option is a
            // failure with an empty error.
            const bool counted =
                !cookies.empty() && cookies.find_first_not_of("0123456789") == std::string::npos;
            answer.boolean("success", counted);
            answer.string("error", counted ? "" : cookies);
            answer.int32("count", counted ? std::atoi(cookies.c_str()) : 0);
            if (_renderer.options().holdCookies) {
                // Only one answer is held: a second "clearCookies" replaces the first, and the
                // client then gets a single reply.
                _heldCookies.reset(new SxChannel::Msg(answer));
            } else {
                _channel->send(answer);
            }
            return true;
        }
        if (action == "sxTp") {
            takeFromFastLane(message);
            return true;
        }
        if (action == "getCurrentUrl" && !_renderer.options().silent) {
            // The held answer must go out first, so that the client sees it directly before
            // "currentUrl".
            if (_heldCookies) {
                _channel->send(*_heldCookies);
                _heldCookies.reset();
            }
            _channel->send(SxChannel::Msg("currentUrl").string("url", _lastUrl));
            return true;
        }
        return false;
    }

    // A bridge message whose payload lies in the lane: read it (which frees the other side's
    // copy) and log its size.
    void takeFromFastLane(const SxChannel::Msg& message) {
        // The "msg" field is itself JSON text, and its "fastLane" object describes the lane entry.
        // If any layer is missing or malformed nothing is read or logged, yet onMessage still
        // reports the message as handled.
        std::string text;
        json::Object bridgeMessage;
        json::Object record;
        if (!GetJsonType<json::String, std::string>("msg", text, message) ||
            !ParseJsonObject(text, bridgeMessage) ||
            !GetJsonType<json::Object, json::Object>("fastLane", record, bridgeMessage)) {
            return;
        }
        SX_2_3::SxFastLane::Entry entry;
        if (!entry.initWithJsonObject(record)) {
            return;
        }
        RefPtr<SX_2_3::SxScopedBuffer> payload = _lane->retrieve(entry, true);
        // A payload that could not be retrieved is logged as 0 bytes.
        _renderer.log("{\"event\":\"fastLane\",\"host\":" + std::to_string(_id) +
                      ",\"bytes\":" + std::to_string(payload ? payload->getBufferSize() : 0) + "}");
    }

    // Passes the whole of _frame along with the changed rectangles; the "solid" scene passes an
    // empty list for a full repaint. Each call counts towards exitAfterFrames.
    void paintFrame(const std::vector<SxRect>& dirty) {
        SX_2_3::SxPaintListener::PaintInfo info;
        info.pixels = reinterpret_cast<const uint8_t*>(_frame.data());
        info.width = _frameWidth;
        info.height = _frameHeight;
        _paint->onPaint(info, dirty);
        _renderer.onFramePainted();
    }

    void playScene(const std::string& url) {
        std::map<std::string, std::string> params;
        const std::string scene = parseScene(url, params);
        // Without "rgba" the colour is opaque white.
        const uint32_t colour = colourOf(params.count("rgba") ? params["rgba"] : "ffffffff");
        if (scene == "solid") {
            _paint->getViewSize(_frameWidth, _frameHeight);
            // The frame takes the view size current at this load and is kept for later "partial"
            // scenes. Widening to size_t first keeps the product from overflowing int.
            _frame.assign(size_t(_frameWidth) * _frameHeight, colour);
            paintFrame({});
        } else if (scene == "partial" && !_frame.empty()) {
            SxRect rect;
            // Clips the rectangle to the frame: at width 600, x=580 and w=50 leave w=20. A
            // negative x moves to 0 without shortening w. A start beyond the edge makes the size
            // negative, and the scene is then dropped.
            rect.x = std::max(0, intParam(params, "x", 0));
            rect.y = std::max(0, intParam(params, "y", 0));
            rect.w = std::min(intParam(params, "w", 0), _frameWidth - rect.x);
            rect.h = std::min(intParam(params, "h", 0), _frameHeight - rect.y);
            if (rect.w <= 0 || rect.h <= 0) {
                return;
            }
            for (int y = rect.y; y < rect.y + rect.h; ++y) {
                for (int x = rect.x; x < rect.x + rect.w; ++x) {
                    _frame[size_t(y) * _frameWidth + x] = colour;
                }
            }
            paintFrame({rect});
        } else if (scene == "popup") {
            SxRect rect;
            rect.x = intParam(params, "x", 10);
            rect.y = intParam(params, "y", 10);
            rect.w = std::max(1, intParam(params, "w", 50));
            rect.h = std::max(1, intParam(params, "h", 30));
            // The popup has pixels of its own, so _frame stays as it was, and as paintFrame is
            // bypassed it does not count as a painted frame.
            std::vector<uint32_t> popup(size_t(rect.w) * rect.h, colour);
            _paint->showPopup();
            _paint->sizePopup(rect);
            SX_2_3::SxPaintListener::PaintInfo info;
            info.pixels = reinterpret_cast<const uint8_t*>(popup.data());
            info.width = rect.w;
            info.height = rect.h;
            info.popup = true;
            _paint->onPaint(info, {});
        } else if (scene == "cursor") {
            _paint->onCursorChanged(params["name"]);
        } else if (scene == "console") {
            _paint->onConsoleMessage(params["text"], "sxtest", 1);
        } else if (scene == "api") {
            _channel->send(SxChannel::Msg("sxTp")
                               .string("from", "sxtest")
                               .string("to", params["to"])
                               .string("msg", params["msg"]));
        }
    }

    TestRenderer& _renderer;
    const int _id;
    int _listenFd = -1;
    // Set by destroy and read by the link thread and the drop handler, hence atomic.
    std::atomic<bool> _stopping{false};
    std::thread _linkThread;
    RefPtr<SxChannel> _channel;
    RefPtr<SX_2_3::SxFastLane> _lane;
    std::unique_ptr<SX_2_3::SxRemotePaintServer> _paint;
    std::unique_ptr<SX_2_3::SxRemoteInteractionServer> _input;
    std::string _lastUrl;
    // Null unless holdCookies is set and a "clearCookies" still waits for its answer.
    std::unique_ptr<SxChannel::Msg> _heldCookies;
    // Premultiplied ARGB words, row by row without padding: pixel (x, y) is at y * _frameWidth +
    // x. Empty until the first "solid" scene, and "partial" does nothing before that.
    std::vector<uint32_t> _frame;
    int _frameWidth = 0;
    int _frameHeight = 0;
};

// socketPath and holdCookies have no variable and keep their defaults; only code that builds
// Options itself can set them.
TestRenderer::Options TestRenderer::Options::FromEnvironment() {
    Options options;
    options.logPath = envOr(kLogEnv, "");
    options.refuseHost = envInt(kRefuseHostEnv, 0) != 0;
    options.activationStatus = envInt(kActivationStatusEnv, 0);
    options.silent = envInt(kSilentEnv, 0) != 0;
    options.exitAfterFrames = envInt(kExitAfterFramesEnv, 0);
    options.idleExitSeconds = envInt(kIdleExitEnv, kIdleExitSeconds);
    options.cookies = envOr(kCookiesEnv, "0");
    options.omitKey = envOr(kOmitKeyEnv, "");
    options.badPipes = envInt(kBadPipesEnv, 0) != 0;
    return options;
}

TestRenderer::TestRenderer(const Options& options) : _options(options) {
    // Resolved into _options because stop and createHost need the real path as well: one unlinks
    // it, the other puts the host folders beside it.
    if (_options.socketPath.empty()) {
        _options.socketPath = SX_2_3::SxClientConnection::GetSocketPath();
    }
    _server.reset(new DomainSocketServer(_options.socketPath));
    _server->setSocketFileMode(0600);
    const uid_t self = getuid();
    _server->setPeerFilter(
        [self](const DomainSocketServer::PeerCredentials& peer) { return peer.uid == self; });
    _server->setServerListener(this);
}

TestRenderer::~TestRenderer() {
    stop();
}

bool TestRenderer::start() {
    return _server->start();
}

// The server stops first, so that requests do not add hosts while the map is emptied. The hosts
// are swapped out under the lock but destroyed after it, as each one may wait a poll interval for
// its link thread. A second call, as from the destructor after an explicit stop, finds an empty
// map.
void TestRenderer::stop() {
    _server->stop();
    std::map<int, std::shared_ptr<TestRendererHost>> hosts;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        hosts.swap(_hosts);
    }
    hosts.clear();
    unlink(_options.socketPath.c_str());
}

size_t TestRenderer::hostCount() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _hosts.size();
}

void TestRenderer::log(const std::string& line) {
    if (_options.logPath.empty()) {
        return;
    }
    // Lines come from the hosts' link threads as well as from request handling, so a lock of its
    // own keeps them whole. Opening the file per line means each line is written out by the time
    // log returns.
    std::lock_guard<std::mutex> lock(_logMutex);
    std::ofstream out(_options.logPath, std::ios::app);
    out << line << "\n";
}

void TestRenderer::onFramePainted() {
    ++_frames;
}

void TestRenderer::onDrop() {
    _dropped = true;
}

// When several reasons hold at once the first check wins: terminate, then drop, then frames, then
// idle.
std::string TestRenderer::run(const std::atomic<bool>& terminate) {
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        if (terminate) {
            return "terminated";
        }
        if (_dropped) {
            return "drop";
        }
        if (_options.exitAfterFrames > 0 && _frames >= _options.exitAfterFrames) {
            return "frames";
        }
        // The idle clock restarts on every pass that sees a host, so the idle time runs from the
        // last host's removal, or from the start if none came.
        if (hostCount() != 0) {
            idleSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - idleSince >=
                   std::chrono::seconds(_options.idleExitSeconds)) {
            return "idle";
        }
        // Jobs queued for the main thread run only as this loop turns, so it must keep polling
        // rather than block.
        JobManager::processMainThreadWorkIfAlive();
        std::this_thread::sleep_for(std::chrono::milliseconds(kMainLoopSleepMs));
    }
}

// Returns 0 once the request has been answered, otherwise an error status that is also set on the
// writer. Anything not matched below, including a wrong method on a known host, keeps the initial
// 404.
int16_t TestRenderer::handleClientRequest(const RefPtr<ServerRequest>& request) {
    Url url = request->getUrl();
    const std::string path = url.getPath();
    {
        _JSON_BUILDER line;
        line.string("event", "request").string("method", methodName(request->getAction()));
        line.string("path", path);
        json::Object body;
        if (ParseJsonObject(request->getContent(), body)) {
            line.object("body", body);
        } else {
            line.string("body", request->getContent());
        }
        log(CompactJson(line.toJson()));
    }
    const std::string hostPrefix = SX_2_3::SxClientConnection::kHostApiPath;
    const RefPtr<MessageWriter>& writer = request->getMessageWriter();
    int16_t status = 404;
    if (path == hostPrefix && request->getAction() == eServerRequestPost) {
        status = createHost(request);
    } else if (path.compare(0, hostPrefix.size() + 1, hostPrefix + "/") == 0) {
        // After the prefix, "/7/channel" leaves "7/channel" and id 7, while "/7" has no slash and
        // is the host itself. Text that is no number gives id 0, which no host has, since ids
        // start at 1.
        const std::string rest = path.substr(hostPrefix.size() + 1);
        const size_t slash = rest.find('/');
        const int id = std::atoi(rest.substr(0, slash).c_str());
        std::shared_ptr<TestRendererHost> host;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            auto it = _hosts.find(id);
            if (it != _hosts.end()) {
                // The copied pointer keeps the host alive after the lock is released, even if
                // another request erases it meanwhile.
                host = it->second;
            }
        }
        if (!host) {
            status = 404;
        } else if (slash != std::string::npos && rest.substr(slash) == "/channel" &&
                   request->getAction() == eServerRequestUpdate) {
            // Zero means success and is answered here; any other configured value goes back to the
            // client as the error status.
            status = int16_t(_options.activationStatus);
            if (status == 0) {
                request->respond("{}");
            }
        } else if (slash == std::string::npos && request->getAction() == eServerRequestDelete) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                // Drops only the map's reference; the local one keeps the destructor, with its
                // thread join, from running under the lock.
                _hosts.erase(id);
            }
            host.reset();  // shut down here, off the lock
            request->respond("{}");
            status = 0;
        }
    }
    if (status != 0 && writer) {
        writer->setError(status);
    }
    return status;
}

int16_t TestRenderer::createHost(const RefPtr<ServerRequest>& request) {
    if (_options.refuseHost) {
        return 500;
    }
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The id is used up even if create fails below, so ids are not reused.
        id = _nextHostId++;
    }
    // Host folders go beside the socket: "/run/x/sock" gives "/run/x", and "/sock" gives an empty
    // text that becomes "/".
    std::string parent = _options.socketPath.substr(0, _options.socketPath.rfind('/'));
    if (parent.empty()) {
        parent = "/";
    }
    auto host = std::make_shared<TestRendererHost>(*this, id);
    if (!host->create(parent)) {
        return 500;
    }
    _JSON_BUILDER reply;
    if (_options.omitKey != "hostId") {
        reply.int32("hostId", id);
    }
    // Swapped on purpose: what the client sends is what the host reads, so its sender is
    // from_client.
    std::string sender = host->fromClient;
    std::string receiver = host->toClient;
    if (_options.badPipes) {
        // The real FIFOs still exist and the host's channel uses them; only the reply names these
        // one-byte regular files.
        sender = host->folder + "/plain_out";
        receiver = host->folder + "/plain_in";
        std::ofstream(sender).put('x');
        std::ofstream(receiver).put('x');
    }
    if (_options.omitKey != "clientSenderConfig") {
        reply.string("clientSenderConfig", sender);
    }
    if (_options.omitKey != "clientReceiverConfig") {
        reply.string("clientReceiverConfig", receiver);
    }
    reply.string("clientSurfaceConfig", host->linkPath);
    {
        // The host enters the map before the reply goes out, so the client's next request for this
        // id finds it.
        std::lock_guard<std::mutex> lock(_mutex);
        _hosts[id] = host;
    }
    request->respond(CompactJson(reply.toJson()));
    return 0;
}

}  // namespace test
}  // namespace ZT
