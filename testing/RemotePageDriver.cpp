/*
 * Talks to the page-driver module inside the program under test over a Unix stream socket. Each
 * request opens a new connection, sends a header line and a payload, and reads until the module
 * closes its end. The waiting methods repeat such requests until one succeeds or a deadline
 * passes. While they wait, the program's output is drained so that a full pipe cannot stall it.
 * Clicks and typing do not use the socket: the module only tells where an element is, and
 * AppProcess does the input.
 */
#include "testing/RemotePageDriver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "testing/AppProcess.h"

namespace ZT {
namespace test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Never negative, and part of a millisecond is cut off, so 0.9 ms left gives 0.
int remainingMilliseconds(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::string RemotePageDriver::literal(const std::string& text) {
    std::string out = "\"";
    // Unsigned, because with a signed char the bytes of UTF-8 text would be negative and fall into
    // the control range below. As it is, they pass through unchanged.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {

// Owns one connection and closes it on destruction, so the early returns in `request` do not leak
// the descriptor.
class Socket {
  public:
    ~Socket() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    bool connect(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path and its terminating zero must both fit into sun_path, so a path of exactly that
        // size is refused too.
        if (path.size() >= sizeof address.sun_path) {
            return false;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return _fd >= 0 &&
               ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a
            // closed peer an error here instead of a SIGPIPE that would end the test process.
            const ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads until the peer closes or the deadline passes; false on the deadline.
    bool readAll(std::string& bytes, Clock::time_point deadline, AppProcess& app) {
        char buffer[16384];
        for (;;) {
            pollfd ready{_fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 50);
            if (polled < 0) {
                return false;
            }
            if (polled == 0) {
                // The program must not block on its own output meanwhile.
                app.drainOutput();
                if (Clock::now() > deadline) {
                    return false;
                }
                continue;
            }
            const ssize_t n = ::read(_fd, buffer, sizeof buffer);
            // Zero bytes means the peer closed, which is how an answer ends; a negative count is a
            // read error.
            if (n <= 0) {
                return n == 0;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
    }

  private:
    int _fd = -1;
};

}  // namespace

// Keeps a reference to the app, which must therefore outlive the driver.
RemotePageDriver::RemotePageDriver(AppProcess& app, std::string socketPath)
    : _app(app), _socketPath(std::move(socketPath)) {}

// GTK reads GTK_MODULES when it starts, so these must be in the environment before the program is
// launched.
std::vector<std::string> RemotePageDriver::environment() const {
    return {std::string("GTK_MODULES=") + TARNBY_PAGE_DRIVER_MODULE,
            "TARNBY_PAGE_DRIVER_SOCKET=" + _socketPath};
}

bool RemotePageDriver::request(const std::string& verb, const std::string& payload,
                               std::string& answer, int milliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    Socket socket;
    if (!socket.connect(_socketPath)) {
        _error = "the page driver does not listen on " + _socketPath;
        return false;
    }
    std::string raw;
    // The header is verb, view and payload size in bytes, so a payload may itself hold tabs and
    // newlines. With no view chosen, running "return 1;" sends "run", two tabs, "9", a newline and
    // the script.
    if (!socket.send(verb + "\t" + _view + "\t" + std::to_string(payload.size()) + "\n" +
                     payload) ||
        !socket.readAll(raw, deadline, _app)) {
        _error = "no answer from the page driver to " + verb;
        return false;
    }
    // An answer starts with a status word and a tab, and its text begins after the first newline.
    // A tab found only after that newline belongs to the text, so the header is malformed.
    const size_t tab = raw.find('\t');
    const size_t newline = raw.find('\n');
    if (tab == std::string::npos || newline == std::string::npos || tab > newline) {
        _error = "a garbled answer from the page driver";
        return false;
    }
    answer = raw.substr(newline + 1);
    if (raw.compare(0, tab, "ok") != 0) {
        // For any status but "ok" the text is the module's error message, and `answer` holds it
        // too.
        _error = answer;
        return false;
    }
    _error.clear();
    return true;
}

bool RemotePageDriver::waitUntilReady(int milliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::string answer;
    // The answer itself is not used; getting one shows that the module listens. The added
    // millisecond keeps the limit above zero when no time is left.
    while (!request("views", std::string(), answer, remainingMilliseconds(deadline) + 1)) {
        if (Clock::now() > deadline) {
            return false;
        }
        _app.drainOutput();
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

std::string RemotePageDriver::run(const std::string& body) {
    std::string answer;
    if (!request("run", body, answer)) {
        // A result that is JSON text cannot start with this prefix, since a returned string starts
        // with a quote.
        return "error: " + _error;
    }
    return answer;
}

bool RemotePageDriver::waitFor(const std::string& expression, int milliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    // The double negation makes the result a plain true or false, so an element counts as true and
    // null as false. A promise would count as true at once unless the expression awaits it.
    const std::string body = "return !!(" + expression + ");";
    for (;;) {
        // An error counts as not yet true and is retried, so the page may still be loading. The
        // last error is added to the message at the deadline.
        const std::string answer = run(body);
        if (answer == "true") {
            return true;
        }
        if (Clock::now() > deadline) {
            _error = "never true: " + expression + (answer == "false" ? "" : " (" + answer + ")");
            return false;
        }
        _app.drainOutput();
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool RemotePageDriver::click(const std::string& selector, int milliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::string answer;
    // Fails and is retried while the module reports no position for the element.
    while (!request("point", selector, answer)) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    int x = 0;
    int y = 0;
    // The answer is two numbers, so "120 48" clicks at x 120, y 48.
    if (std::sscanf(answer.c_str(), "%d %d", &x, &y) != 2) {
        _error = "no position for " + selector;
        return false;
    }
    return _app.clickAt(x, y);
}

bool RemotePageDriver::clickText(const std::string& text, const std::string& selector,
                                 int milliseconds) {
    // The element is marked for the click's selector while it is clicked.
    static const char kMark[] = "data-page-driver-target";
    // `literal` quotes the selector and the text, so quotes in them cannot end the script's
    // strings. The marking happens inside the awaited expression, and runs once because `waitFor`
    // stops at the first true.
    const std::string mark =
        "var found = Array.from(document.querySelectorAll(" + literal(selector) +
        ")).find(function (e) { return e.textContent.trim() === " + literal(text) +
        "; }); if (!found) { return false; } found.setAttribute('" + kMark + "', ''); return true;";
    // The time limit applies to this wait and again to the click, so both together may take twice
    // as long.
    if (!waitFor("(function () {" + mark + "})()", milliseconds)) {
        _error = "no " + selector + " shows " + text;
        return false;
    }
    const bool clicked = click(std::string("[") + kMark + "]", milliseconds);
    // Done even when the click failed: a mark left behind could make the next call click this
    // element instead.
    run(std::string("var e = document.querySelector('[") + kMark +
        "]'); if (e) { e.removeAttribute('" + kMark + "'); }");
    return clicked;
}

bool RemotePageDriver::type(const std::string& text) {
    if (!_app.typeText(text)) {
        _error = "cannot type " + text;
        return false;
    }
    return true;
}

std::string RemotePageDriver::text() {
    const std::string answer = run("return document.body ? document.body.innerText : '';");
    rapidjson::Document json;
    json.Parse(answer.c_str(), answer.size());
    // An "error: ..." answer is not valid JSON, so a failed run gives an empty string, just like
    // an empty page.
    return !json.HasParseError() && json.IsString() ? json.GetString() : std::string();
}

bool RemotePageDriver::snapshot(const std::string& path) {
    std::string answer;
    return request("snapshot", path, answer);
}

}  // namespace test
}  // namespace ZT
