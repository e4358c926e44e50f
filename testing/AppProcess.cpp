/*
 * Runs the real program as a child process on a private virtual X display and lets a test act as
 * its user. The first start() brings up the display, opens a second client connection to it and
 * installs the translations; later starts reuse all three. Input is faked through the XTest
 * extension on that connection, while windows and pixels are read back over it, so these calls
 * report failure or return nothing until a display is open. What the program says is gathered from
 * its output pipes and its newest log file, and the waiting methods poll these or the window list
 * until a deadline.
 */
#include "testing/AppProcess.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/ForeignWindows.h"
#include "testing/TestRoot.h"
#include "testing/XvfbDisplay.h"

// The toolkit's leak suppressions, kept with the display fixture.
extern "C" const char* __lsan_default_suppressions();

namespace ZT {
namespace test {

namespace {

// Pause between moving the pointer and pressing the button in clickAt.
constexpr std::chrono::milliseconds kPointerSettle{50};

// The child gets the same suppressions as the tests: the toolkit's caches live to the end.
std::string leakSuppressionsFile() {
    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // is complete before its path reaches a child.
    const std::string path = TestRoot::path() + "/toolkit-leaks.supp";
    std::ofstream(path) << __lsan_default_suppressions();
    return path;
}

// The connection is stored untyped in _x; Xlib calls get it back as a Display through this cast.
Display* display(void* x) {
    return static_cast<Display*>(x);
}

// The translations the program reads, installed into the root as the installation puts them.
void installTranslations() {
    namespace fs = std::filesystem;
    // The folder is created first because copy_file does not make missing parents. Existing copies
    // are overwritten, so a second AppProcess under the same root does not fail here. The source
    // folder must hold plain files only, as copy_file throws on a directory.
    const fs::path target = fs::path(TestRoot::path()) / "var/lib/Veltro/Dir Izedora/translations";
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(TARNBY_APP_TRANSLATIONS)) {
        fs::copy_file(entry.path(), target / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    }
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    // Static, so the file is written once per test process, at the first start, and shared by the
    // later children.
    static const std::string suppressions = leakSuppressionsFile();
    std::vector<std::string> environment{"WEBKIT_DISABLE_COMPOSITING_MODE=1", "NO_AT_BRIDGE=1",
                                         "GTK_A11Y=none",
                                         "LSAN_OPTIONS=suppressions=" + suppressions};
    // Only a bus that the test started; never the user's.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A bus counts as the test's own if its address contains the root's path. In the other cases
    // the bare name is added, without "=" and a value, unlike the entries above.
    if (bus == nullptr || std::string(bus).find(TestRoot::path()) == std::string::npos) {
        environment.push_back("DBUS_SESSION_BUS_ADDRESS");
    }
    // The caller's variables come last, behind the defaults.
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

}  // namespace

AppProcess::AppProcess(std::string program) : _program(std::move(program)) {}

// The child is killed and waited for, up to five seconds, while its display still exists. The
// client connection closes next; the display itself is a member and goes only after this body, so
// neither loses its server early.
AppProcess::~AppProcess() {
    if (_child) {
        _child->signal(SIGKILL);
        _child->wait(5000);
    }
    if (_x != nullptr) {
        CloseForeignDisplay(display(_x));
    }
}

// Takes effect at the next start() or startAnother(); a child that is already running keeps the
// environment it was given.
void AppProcess::addEnvironment(const std::vector<std::string>& variables) {
    _environment.insert(_environment.end(), variables.begin(), variables.end());
}

// Needs an earlier start(), which creates the display.
const std::string& AppProcess::displayName() const {
    return _display->name();
}

// Returns an empty string on success, otherwise the problem in words.
std::string AppProcess::start(const std::vector<std::string>& arguments) {
    if (!_display) {
        _display.reset(new XvfbDisplay());
        const std::string problem = _display->start(1280, 800);
        if (!problem.empty()) {
            return problem;
        }
        // This connection belongs to the test, not to the child, so windows can be listed and
        // input sent whatever state the program is in.
        _x = OpenForeignDisplay(_display->name());
        if (_x == nullptr) {
            return "cannot open the display " + _display->name();
        }
        installTranslations();
    }
    std::vector<std::string> command{_program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    _child.reset(new ChildProgram(
        command, ChildProgram::Options{childEnvironment(_environment), "", false, ""}));
    if (!_child->start()) {
        return "cannot start " + _program;
    }
    return std::string();
}

// Launches a second instance beside the running one, which stays in _child. The caller owns the
// result; null means that it could not be started. It relies on start() having prepared the
// display and the translations.
std::unique_ptr<ChildProgram> AppProcess::startAnother(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{_program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // A later start hands its URL over and ends: it hosts no page, and a page driver loaded
    // into it would take the running one's socket.
    std::vector<std::string> environment = _environment;
    // Worked on a copy, so that a later start() still passes the page driver's variables to the
    // main program.
    environment.insert(environment.end(), {"GTK_MODULES", "TARNBY_PAGE_DRIVER_SOCKET"});
    std::unique_ptr<ChildProgram> other(new ChildProgram(
        command, ChildProgram::Options{childEnvironment(environment), "", false, ""}));
    if (!other->start()) {
        return nullptr;
    }
    return other;
}

// Joins standard output, standard error and the newest log file, in that order, so the text is not
// chronological across the three. Everything is read afresh at each call.
std::string AppProcess::log() {
    std::string text = _child ? _child->out() + _child->err() : std::string();
    // Once its preferences are read, the program writes to its log file in the user's data
    // folder: the newest one is this run's.
    namespace fs = std::filesystem;
    const char* data = std::getenv("XDG_DATA_HOME");
    const fs::path folder = fs::path(data != nullptr ? data : TestRoot::home() + "/.local/share") /
                            "Veltro/Dir Izedora/Logs";
    // With an error code, a folder that does not exist yet gives an empty loop instead of an
    // exception, and the result is then the pipes' text alone.
    std::error_code error;
    fs::path newest;
    fs::file_time_type newestTime;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const fs::file_time_type time = entry.last_write_time(error);
        // Files whose time cannot be read are passed over. The empty check comes first because
        // newestTime means nothing until one file has been chosen.
        if (!error && entry.path().extension() == ".log" && (newest.empty() || time > newestTime)) {
            newest = entry.path();
            newestTime = time;
        }
    }
    if (!newest.empty()) {
        std::ifstream file(newest);
        std::stringstream content;
        content << file.rdbuf();
        text += content.str();
    }
    return text;
}

// The text may turn up in a pipe or in the log file. The wait watches only the pipes, so it is cut
// into slices of 100 ms, and the file is read again after each.
bool AppProcess::waitForLog(const std::string& text, int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(text) != std::string::npos) {
            return true;
        }
        if (_child) {
            _child->waitForOutput(text, 100);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // One last look catches text that arrived during the final slice, and makes a limit of 0 a
    // single check.
    return log().find(text) != std::string::npos;
}

// Needs an earlier start(), as there is no child to wait for before it.
ProgramResult AppProcess::waitForExit(int milliseconds) {
    return _child->wait(milliseconds);
}

std::vector<AppProcess::Window> AppProcess::windows() {
    std::vector<Window> found;
    if (_x == nullptr) {
        return found;
    }
    for (const ForeignWindow& shown : ViewableTopWindows(display(_x))) {
        found.push_back(Window{shown.id, shown.x, shown.y, shown.width, shown.height, shown.title});
    }
    return found;
}

// The title must match in full, including case; a window whose title merely contains the text is
// left out.
std::vector<AppProcess::Window> AppProcess::windowsTitled(const std::string& title) {
    std::vector<Window> found;
    for (const Window& window : windows()) {
        if (window.title == title) {
            found.push_back(window);
        }
    }
    return found;
}

// Fills `window` with the first match and leaves it untouched on a timeout. A limit of 0 returns
// false without looking.
bool AppProcess::waitForWindow(const std::string& title, Window& window, int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<Window> found = windowsTitled(title);
        if (!found.empty()) {
            window = found.front();
            return true;
        }
        // Reading the output keeps the child from blocking on a full pipe.
        if (_child) {
            // The text is one that the program is not expected to print, so this normally reads
            // for the whole 50 ms.
            _child->waitForOutput("\x01", 50);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Faked keys go to whichever window has the focus, so the target is raised and focused first.
// Names are X keysym names, such as "Control_L" for a modifier and "Return" for a key.
bool AppProcess::pressKey(const Window& window, const std::string& key,
                          const std::vector<std::string>& modifiers) {
    if (_x == nullptr) {
        return false;
    }
    Display* x = display(_x);
    XRaiseWindow(x, window.id);
    XSetInputFocus(x, window.id, RevertToPointerRoot, CurrentTime);
    // The target position is relative to the window: one of 800 by 600 gets the pointer at 400,
    // 300. This does move the pointer, which matters to a pressButton() that follows.
    XWarpPointer(x, None, window.id, 0, 0, 0, 0, window.width / 2, window.height / 2);
    XSync(x, False);
    std::vector<KeyCode> held;
    for (const std::string& modifier : modifiers) {
        const KeyCode code = XKeysymToKeycode(x, XStringToKeysym(modifier.c_str()));
        // Code 0 means that no key on the display's keyboard map produces this symbol.
        if (code == 0) {
            return false;
        }
        XTestFakeKeyEvent(x, code, True, CurrentTime);
        held.push_back(code);
    }
    const KeyCode code = XKeysymToKeycode(x, XStringToKeysym(key.c_str()));
    if (code == 0) {
        return false;
    }
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    // Modifiers are released in reverse: Control then Shift going down means Shift then Control
    // coming up.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        XTestFakeKeyEvent(x, *it, False, CurrentTime);
    }
    // XTest requests are buffered; the sync sends them and waits until the server has processed
    // them, though not until the program has reacted.
    XSync(x, False);
    return true;
}

// Coordinates are those of the whole screen, not of a window; the -1 below stands for the screen
// that the pointer is on.
bool AppProcess::clickAt(int left, int top) {
    if (_x == nullptr) {
        return false;
    }
    Display* x = display(_x);
    XTestFakeMotionEvent(x, -1, left, top, CurrentTime);
    XSync(x, False);
    // The page sees the pointer arrive before the button.
    std::this_thread::sleep_for(kPointerSettle);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    return true;
}

// Sends the points as separate motions without pauses and syncs once at the end. No button is
// touched, so this suits hovering and paths that lead up to pressButton().
bool AppProcess::movePointer(const std::vector<std::pair<int, int>>& points) {
    if (_x == nullptr) {
        return false;
    }
    Display* x = display(_x);
    for (const auto& point : points) {
        XTestFakeMotionEvent(x, -1, point.first, point.second, CurrentTime);
    }
    XSync(x, False);
    return true;
}

// Clicks the left button wherever the pointer is now, without the motion and the pause of
// clickAt().
bool AppProcess::pressButton() {
    if (_x == nullptr) {
        return false;
    }
    Display* x = display(_x);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    return true;
}

// Types into the window that has the focus and does not set it. Characters are checked one at a
// time, so those before a refused one have already been typed when this returns false.
bool AppProcess::typeText(const std::string& text) {
    if (_x == nullptr) {
        return false;
    }
    Display* x = display(_x);
    const KeyCode shift = XKeysymToKeycode(x, XK_Shift_L);
    for (const char c : text) {
        // Printable ASCII keysyms are the characters' own codes.
        const KeySym symbol =
            c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c));
        // Bytes of multi-byte characters fail this test whether char is signed or not: they are
        // negative in one case and above 0x7e in the other.
        if (c != '\n' && (c < 0x20 || c > 0x7e)) {
            return false;
        }
        const KeyCode code = XKeysymToKeycode(x, symbol);
        if (code == 0) {
            return false;
        }
        // The key's unshifted symbol tells whether Shift is needed. For 'A' the key found is the
        // one whose plain symbol is 'a', which differs, so Shift is held; for 'a' they are equal
        // and it is not.
        const bool shifted = XkbKeycodeToKeysym(x, code, 0, 0) != symbol;
        if (shifted) {
            XTestFakeKeyEvent(x, shift, True, CurrentTime);
        }
        XTestFakeKeyEvent(x, code, True, CurrentTime);
        XTestFakeKeyEvent(x, code, False, CurrentTime);
        if (shifted) {
            XTestFakeKeyEvent(x, shift, False, CurrentTime);
        }
        XSync(x, False);
    }
    return true;
}

void AppProcess::drainOutput() {
    if (_child) {
        // As in waitForWindow, the wait is only there to empty the pipes; one millisecond keeps it
        // short.
        _child->waitForOutput("\x01", 1);
    }
}

// Pixels come row by row from the top left, so the one at (column, row) is at index row * width +
// column. The rectangle must lie within the screen, because the X server rejects a request that
// reaches outside it.
std::vector<AppProcess::Pixel> AppProcess::pixels(int left, int top, int width, int height) {
    std::vector<Pixel> result;
    if (_x == nullptr || width <= 0 || height <= 0) {
        return result;
    }
    Display* x = display(_x);
    XImage* image =
        XGetImage(x, DefaultRootWindow(x), left, top, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return result;
    }
    result.reserve(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long value = XGetPixel(image, column, row);
            Pixel pixel;
            // The shifts assume eight bits per channel with red on top: 0xFF8040 gives red 255,
            // green 128 and blue 64.
            pixel.red = static_cast<unsigned char>((value & image->red_mask) >> 16);
            pixel.green = static_cast<unsigned char>((value & image->green_mask) >> 8);
            pixel.blue = static_cast<unsigned char>(value & image->blue_mask);
            result.push_back(pixel);
        }
    }
    XDestroyImage(image);
    return result;
}

// Captures the whole root window, thus all visible windows together, and returns the path of the
// PNG, or an empty string on failure.
std::string AppProcess::saveScreenshot(const std::string& name) {
    if (_x == nullptr) {
        return std::string();
    }
    Display* x = display(_x);
    XWindowAttributes root;
    XGetWindowAttributes(x, DefaultRootWindow(x), &root);
    const std::vector<Pixel> all = pixels(0, 0, root.width, root.height);
    if (all.empty()) {
        return std::string();
    }
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, root.width, root.height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int row = 0; row < root.height; ++row) {
        // The stride is in bytes and may exceed width * 4, so the row is located by byte offset
        // before the cast to 32-bit pixels.
        auto* line = reinterpret_cast<uint32_t*>(data + row * stride);
        for (int column = 0; column < root.width; ++column) {
            const Pixel& p = all[static_cast<size_t>(row) * root.width + column];
            // The RGB24 format keeps each pixel in a 32-bit word with the top byte unused: 255,
            // 128, 64 becomes 0x00FF8040.
            line[column] = (uint32_t(p.red) << 16) | (uint32_t(p.green) << 8) | p.blue;
        }
    }
    // Cairo has to be told that the pixels were changed behind its back before it uses the surface
    // again.
    cairo_surface_mark_dirty(surface);
    std::filesystem::create_directories(TARNBY_SCREENSHOT_DIR);
    const std::string path = std::string(TARNBY_SCREENSHOT_DIR) + "/" + name;
    const bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return saved ? path : std::string();
}

}  // namespace test
}  // namespace ZT
