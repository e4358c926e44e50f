/*
 * Opens, reveals and trashes files and starts programs through GIO, and quotes words for a desktop
 * entry's command line. Files are turned into file URIs and opened along the same path as other
 * addresses, so both pass the same checks. Revealing asks the file manager over the session bus
 * first and falls back to opening the parent folder. GLib errors are cleared and reduced to false,
 * so callers learn that a step failed but not why.
 */
#include "foundation/DesktopWorkspace.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace ZT {

namespace {

// A file manager that does not answer in this time is taken as absent.
constexpr int kFileManagerTimeoutMs = 5000;

// Gives back one reference on destruction, so wrap only pointers whose reference the caller owns.
template <class T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// Only ask the session bus when one is there: GIO would otherwise try to start one.
bool hasSessionBus() {
    // A non-empty address is enough by itself; otherwise the usual socket named bus in the runtime
    // folder must exist.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

std::string fileUri(const std::string& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GText uri(g_file_get_uri(file.get()));
    return uri ? std::string(uri.get()) : std::string();
}

bool showItemInFileManager(const std::string& uri) {
    if (!hasSessionBus()) {
        return false;
    }
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    // The format takes the null-terminated list as one array of strings, followed by a single
    // string. The call consumes the new variant, so only the reply is released here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

// The unsigned type matters: where char is signed, the bytes of UTF-8 text from 0x80 up would be
// negative and fail the test as control characters.
bool DesktopWorkspace::OpenUri(const std::string& uri) {
    // GLib's parser lets spaces and control characters through; an address never holds them.
    for (unsigned char c : uri) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    GError* error = nullptr;
    // Only an absolute URI passes, so a bare word or a relative path without a scheme is refused
    // before any handler is looked up.
    if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, &error)) {
        g_clear_error(&error);
        return false;
    }
    const gboolean opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    g_clear_error(&error);
    return opened;
}

bool DesktopWorkspace::OpenFile(const std::string& path) {
    // access follows symbolic links, so a link whose target is gone counts as missing.
    if (path.empty() || access(path.c_str(), F_OK) != 0) {
        return false;
    }
    return OpenUri(fileUri(path));
}

bool DesktopWorkspace::RevealFile(const std::string& path) {
    if (path.empty() || access(path.c_str(), F_OK) != 0) {
        return false;
    }
    if (showItemInFileManager(fileUri(path))) {
        return true;
    }
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GObjectPtr<GFile> parent(g_file_get_parent(file.get()));
    // The root folder has no parent and is opened itself. For /a/b.txt the fallback opens /a,
    // without selecting the file.
    if (!parent) {
        return OpenFile(path);
    }
    GText folder(g_file_get_path(parent.get()));
    return folder && OpenFile(folder.get());
}

bool DesktopWorkspace::Trash(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // No existence test is made first; a missing file makes g_file_trash fail and gives false.
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* error = nullptr;
    const gboolean trashed = g_file_trash(file.get(), nullptr, &error);
    g_clear_error(&error);
    return trashed;
}

bool DesktopWorkspace::Launch(const std::string& program, const std::vector<std::string>& arguments,
                              bool wait, int* exitStatus) {
    if (program.empty()) {
        return false;
    }
    // The entries point into the caller's strings, which stay alive through the call; the closing
    // null marks the end of the list.
    std::vector<const gchar*> argv;
    argv.push_back(program.c_str());
    for (const auto& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    GError* error = nullptr;
    // GIO reaps a child nobody waits for, so a launch without waiting leaves no zombie.
    GObjectPtr<GSubprocess> process(
        g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error));
    if (!process) {
        g_clear_error(&error);
        return false;
    }
    if (!wait) {
        return true;
    }
    if (!g_subprocess_wait(process.get(), nullptr, &error)) {
        g_clear_error(&error);
        return false;
    }
    // True means the program ran to its end, not that it succeeded; that is told only by the
    // status. A program ended by signal 9 gives the signal base plus 9.
    if (exitStatus != nullptr) {
        if (g_subprocess_get_if_exited(process.get())) {
            *exitStatus = g_subprocess_get_exit_status(process.get());
        } else if (g_subprocess_get_if_signaled(process.get())) {
            *exitStatus = kSignalExitBase + g_subprocess_get_term_sig(process.get());
        }
    }
    return true;
}

// An empty word must be quoted too, or it would vanish from the command line. Quoting has two
// layers: a$b first becomes "a\$b" and then "a\\$b".
std::string DesktopWorkspace::DesktopEntryExecWord(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos) {
        return word;
    }
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    // The second layer doubles each backslash because a desktop entry's string value is unescaped
    // once before its command line is split. A single backslash in the word therefore ends up as
    // four.
    std::string escaped;
    for (char c : quoted) {
        escaped += c;
        if (c == '\\') {
            escaped += '\\';
        }
    }
    return escaped;
}

}  // namespace ZT
