#include "platform/desktop/DesktopSession.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "foundation/JobManager.h"
#include "foundation/UIJobHelper.h"
#include "platform/desktop/GeneralPasteboard.h"
#include "platform/desktop/GtkGeneralPasteboard.h"
#include "platform/desktop/GtkKeyWindowFocus.h"

namespace ZT {

namespace {
std::atomic<bool> g_open{false};

bool hasDisplayVariable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}
}  // namespace

bool DesktopSession::open() {
    if (g_open.load()) {
        return true;
    }
    if (!hasDisplayVariable() || !gtk_init_check(nullptr, nullptr)) {
        return false;
    }
    JobManager::getInstance().setUIJobHelper(std::unique_ptr<UIJobHelper>(new GLibUIJobHelper()));
    GeneralPasteboard::installGeneral(std::unique_ptr<GeneralPasteboard>(new GtkGeneralPasteboard()));
    KeyWindowFocus::install(std::unique_ptr<KeyWindowFocus>(new GtkKeyWindowFocus()));
    g_open.store(true);
    return true;
}

bool DesktopSession::isOpen() { return g_open.load(); }

}  // namespace ZT
