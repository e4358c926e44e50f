/*
 * Finds, starts and displaces applications through their desktop entries. A lookup walks the
 * application folders in order, the user's own first, and reads each matching entry from disk
 * afresh; the first one answers for the identifier. Its Exec line is expanded into argument
 * vectors, which are started without a shell. To displace a foreign entry, the redirector's own is
 * written into the user's folder, where it is found first. Only after that can the identifier be
 * made a scheme's default handler, because that step insists that the first entry starts the
 * redirector.
 */
#include "companions/qvredirect/LinuxRedirectPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <cstring>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "foundation/ChildProcess.h"
#include "foundation/DesktopWorkspace.h"
#include "foundation/FdIo.h"
#include "foundation/PlatformLocations.h"
#include "foundation/Processes.h"

namespace ZT {
namespace {

constexpr const char* kEntryGroup = "Desktop Entry";
constexpr const char* kSchemeTypePrefix = "x-scheme-handler/";

// The program stays as the Exec line spells it. A bare name is not resolved here, so comparing it
// with a full path succeeds only when the entry gives that same path.
struct Entry {
    std::string file;
    std::string program;
    LinuxRedirectPlatform::EntryExec exec;
};

bool isRegularFile(const std::string& path) {
    // stat follows links, so a link to a regular file counts, while a dangling link or a folder
    // does not.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Takes over the string and frees it. Null becomes empty, so a missing key and an empty one look
// the same to the callers.
std::string takeText(gchar* text) {
    const std::string value = text ? text : "";
    g_free(text);
    return value;
}

// The words of an Exec line, unquoted as the desktop entry format quotes; false when it does not
// parse.
bool execWords(const std::string& exec, std::vector<std::string>& words) {
    gint count = 0;
    gchar** parsed = nullptr;
    // GLib splits and unquotes but expands no variables or commands: "/opt/my app/run" %u gives
    // the two words /opt/my app/run and %u. An unmatched quote fails, leaving words untouched and
    // nothing to free.
    if (exec.empty() || !g_shell_parse_argv(exec.c_str(), &count, &parsed, nullptr)) {
        return false;
    }
    words.assign(parsed, parsed + count);
    g_strfreev(parsed);
    return true;
}

// An entry's Exec line and what its field codes stand for; the program is the line's first word,
// empty when the entry cannot be read.
Entry readEntry(const std::string& file) {
    // The path is stored before loading, both as the entry's file and as the value of %k, so an
    // entry that cannot be read can still be named.
    Entry entry{file, "", {"", "", "", file}};
    GKeyFile* keys = g_key_file_new();
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        entry.exec.exec = takeText(g_key_file_get_string(keys, kEntryGroup, "Exec", nullptr));
        entry.exec.name =
            takeText(g_key_file_get_locale_string(keys, kEntryGroup, "Name", nullptr, nullptr));
        entry.exec.icon = takeText(g_key_file_get_string(keys, kEntryGroup, "Icon", nullptr));
        std::vector<std::string> words;
        if (execWords(entry.exec.exec, words) && !words.empty()) {
            entry.program = words.front();
        }
    }
    g_key_file_free(keys);
    return entry;
}

std::vector<Entry> registeredEntries(const std::string& identifier) {
    std::vector<Entry> entries;
    for (const std::string& folder : LinuxRedirectPlatform::applicationFolders()) {
        const std::string file = folder + "/" + identifier + ".desktop";
        // A file that exists but cannot be parsed is still added, with an empty program, and so
        // keeps its place in the lookup order.
        if (isRegularFile(file)) {
            entries.push_back(readEntry(file));
        }
    }
    return entries;
}

// One word of the line with its field codes replaced; `argument` stands for %u and %f. False when
// the word was only codes that stand for nothing here, so that it goes.
bool expandWord(const std::string& word, const LinuxRedirectPlatform::EntryExec& entry,
                const std::string* argument, std::string& out) {
    out.clear();
    // These flags decide whether the word survives. Without an argument, --url=%u leaves --url=
    // because it has literal text, while a lone %u is dropped. A code with an empty value, such as
    // %c without a name, still keeps its word.
    bool literal = false;
    bool something = false;
    for (size_t i = 0; i < word.size(); ++i) {
        // A percent sign at the very end has no code after it and is copied as it is.
        if (word[i] != '%' || i + 1 == word.size()) {
            out += word[i];
            literal = true;
            continue;
        }
        // Stepping over the code here keeps %%u from being read twice: it yields the literal text
        // %u, not the argument.
        const char code = word[++i];
        if (code == '%') {
            out += '%';
            literal = true;
        } else if (code == 'u' || code == 'f') {
            if (argument) {
                out += *argument;
                something = true;
            }
        } else if (code == 'c') {
            out += entry.name;
            something = true;
        } else if (code == 'k') {
            out += entry.file;
            something = true;
        }
        // Every other code (%i and the list codes alone in their word are handled by the
        // caller; the deprecated ones) stands for nothing.
    }
    return literal || something;
}

// Lookup starts in this folder and the redirector's own entry is written to it. Both must use the
// same path, or the written entry would not shadow the others.
std::string userApplicationsFolder() {
    std::string data;
    PlatformLocations::getUserAppSupportDir(data);
    return data + "/applications";
}

bool makeFolders(const std::string& folder) {
    std::error_code error;
    // A folder that already exists is no error, and the error_code overload reports failure
    // without throwing.
    std::filesystem::create_directories(folder, error);
    return !error;
}

// Replaces the file whole: a temporary file beside it, synced, then renamed over it.
bool replaceFile(const std::string& path, const std::string& text) {
    // mkstemp needs the six X at the end and writes the chosen name over them, so the string must
    // be a writable copy.
    std::string name = path + ".XXXXXX";
    const int fd = ::mkstemp(&name[0]);
    if (fd < 0) {
        return false;
    }
    // mkstemp creates the file for its owner alone, so the mode is widened to that of an ordinary
    // entry. Syncing before the rename keeps a crash from leaving the final name on unwritten
    // data.
    bool written = ::fchmod(fd, 0644) == 0 && WriteFully(fd, text) && ::fsync(fd) == 0;
    // close stands on the left so that it runs even when writing failed; the other way round the
    // descriptor would leak.
    written = (::close(fd) == 0) && written;
    // Until the rename succeeds the old file is untouched, so a failure costs only the temporary
    // one.
    if (!written || ::rename(name.c_str(), path.c_str()) != 0) {
        ::unlink(name.c_str());
        return false;
    }
    return true;
}

}  // namespace

LinuxRedirectPlatform::LinuxRedirectPlatform(std::string ownProgram)
    : _ownProgram(std::move(ownProgram)) {}

std::vector<std::string> LinuxRedirectPlatform::applicationFolders() {
    std::vector<std::string> folders{userApplicationsFolder()};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // An empty variable counts as unset, and both get the standard pair of folders.
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= list.size()) {
        // Clipping to the size handles the last item, where find returns npos and colon + 1 would
        // wrap to 0 and loop forever. For /a::/b the start moves 0, 3, 4, 7: /a is taken, the
        // empty item skipped, /b taken, and 7 is past the size of 6.
        const size_t colon = std::min(list.find(':', start), list.size());
        const std::string dir = list.substr(start, colon - start);
        if (!dir.empty()) {
            folders.push_back(dir + "/applications");
        }
        start = colon + 1;
    }
    return folders;
}

// The program's path is quoted for the Exec line and must read back unchanged through execWords,
// since setDefaultHandlerForScheme compares it with the redirector's path. NoDisplay keeps the
// entry out of menus.
std::string LinuxRedirectPlatform::ownDesktopEntry(const std::string& ownProgram) {
    return std::string(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=qvredirect\n"
               "NoDisplay=true\n"
               "Exec=") +
           DesktopWorkspace::DesktopEntryExecWord(ownProgram) + " --url %u\n" +
           "MimeType=" + kSchemeTypePrefix + "tarnby;\n";
}

pid_t LinuxRedirectPlatform::findRunningApplication(const std::string& displayName) {
    const uid_t user = ::geteuid();
    std::vector<ProcessInfo> all;
    Processes::GetAllProcesses(all);
    // The list is moved from here on and must not be used again under its old name.
    const Processes processes(Processes::OfThisRoot(std::move(all)));
    std::vector<ProcessInfo> found;
    processes.GetProcessesWithName(displayName, found);
    for (const ProcessInfo& process : found) {
        // Another user's process cannot stand in for this user's, and the redirector must not find
        // itself. When no process is left the result is 0.
        if (process.userId == user && process.processId != ::getpid()) {
            return process.processId;
        }
    }
    return 0;
}

// Nothing is sent to the process itself: its executable is started again with the address as the
// only argument, and what happens to the running instance is up to that program.
bool LinuxRedirectPlatform::sendUrl(pid_t processId, const std::string& url) {
    const std::string exe = "/proc/" + std::to_string(processId) + "/exe";
    std::string program(4096, '\0');
    const ssize_t length = ::readlink(exe.c_str(), &program[0], program.size());
    // readlink cuts long paths silently and adds no terminator, so a result that fills all 4096
    // bytes may be incomplete and is refused. A process that has ended fails here too.
    if (length <= 0 || static_cast<size_t>(length) >= program.size()) {
        return false;
    }
    program.resize(static_cast<size_t>(length));
    return startProgram({program, url});
}

bool LinuxRedirectPlatform::applicationsForIdentifier(const std::string& identifier,
                                                      std::vector<std::string>& programs,
                                                      std::string& error) {
    programs.clear();
    for (const Entry& entry : registeredEntries(identifier)) {
        // An entry without a readable program is listed by its file, so the caller still learns
        // that it exists. The order is lookup order, with the entry that answers first.
        programs.push_back(entry.program.empty() ? entry.file : entry.program);
    }
    if (programs.empty()) {
        error = "No desktop entry " + identifier + ".desktop in the application folders";
        return false;
    }
    return true;
}

// Returns 0 or an errno value. Zero also covers the case where the program does not answer for the
// identifier, as there is nothing to displace. The foreign file is never deleted: an entry in
// /usr/share/applications stays there and merely loses to the one in the user's folder.
int LinuxRedirectPlatform::unregisterApplication(const std::string& identifier,
                                                 const std::string& program) {
    const std::vector<Entry> entries = registeredEntries(identifier);
    // Only the first entry in lookup order answers for the identifier.
    if (entries.empty() || entries.front().program != program) {
        return 0;
    }
    const std::string folder = userApplicationsFolder();
    const std::string ownFile = folder + "/" + identifier + ".desktop";
    if (entries.front().file == ownFile) {
        // The foreign entry is in the user's own folder: shadowing it would mean overwriting it.
        return EPERM;
    }
    if (!makeFolders(folder) || !replaceFile(ownFile, ownDesktopEntry(_ownProgram))) {
        return EIO;
    }
    return 0;
}

std::vector<std::string> LinuxRedirectPlatform::handlersForScheme(const std::string& scheme) {
    std::vector<std::string> handlers;
    const std::string type = kSchemeTypePrefix + scheme;
    GList* all = g_app_info_get_all_for_type(type.c_str());
    for (GList* item = all; item; item = item->next) {
        const char* id = g_app_info_get_id(G_APP_INFO(item->data));
        // An application without an id keeps its place as an empty string, because one cannot be
        // built from null.
        handlers.push_back(id ? id : "");
    }
    g_list_free_full(all, g_object_unref);
    return handlers;
}

bool LinuxRedirectPlatform::setDefaultHandlerForScheme(const std::string& scheme,
                                                       const std::string& identifier) {
    // The identifier must lead to the redirector itself, not to a foreign entry that wins it.
    const std::vector<Entry> entries = registeredEntries(identifier);
    // The match is exact text, so the entry must spell the program just as the constructor
    // received it.
    if (entries.empty() || entries.front().program != _ownProgram) {
        return false;
    }
    const std::string id = identifier + ".desktop";
    // GIO looks the id up by itself and returns null when it cannot load such an entry.
    GDesktopAppInfo* app = g_desktop_app_info_new(id.c_str());
    if (!app) {
        return false;
    }
    const std::string type = kSchemeTypePrefix + scheme;
    const bool set = g_app_info_set_as_default_for_type(G_APP_INFO(app), type.c_str(), nullptr);
    g_object_unref(app);
    return set;
}

// With addresses a and b, "app %u" gives two commands, app a and app b; "app %U" gives the single
// app a b, and so does a plain "app", where they are appended. Without addresses "app %u" becomes
// just app. An empty result means the line cannot be used.
std::vector<std::vector<std::string>> LinuxRedirectPlatform::commandsFor(
    const EntryExec& entry, const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    if (!execWords(entry.exec, words) || words.empty()) {
        return {};
    }
    bool takesList = false;
    bool takesOne = false;
    for (const std::string& word : words) {
        // The search resumes two characters on, past the code letter, so the second sign of %%
        // does not start a code of its own.
        for (size_t at = word.find('%'); at != std::string::npos && at + 1 < word.size();
             at = word.find('%', at + 2)) {
            const char code = word[at + 1];
            // A list code counts only when it is the whole word, matching the test in the
            // expansion below, since several addresses cannot fit inside one word.
            takesList = takesList || ((code == 'U' || code == 'F') && word.size() == 2);
            takesOne = takesOne || code == 'u' || code == 'f';
        }
    }
    // A program that takes one address at a time is started once per address.
    std::vector<const std::string*> runs;
    if (takesOne && !takesList && arguments.size() > 1) {
        for (const std::string& argument : arguments) {
            runs.push_back(&argument);
        }
    } else {
        // One run is enough here. If the line has both kinds of code, the list takes all addresses
        // and %u the first; a null pointer makes a lone %u vanish.
        runs.push_back(arguments.empty() ? nullptr : &arguments.front());
    }

    std::vector<std::vector<std::string>> commands;
    for (const std::string* argument : runs) {
        std::vector<std::string> command;
        for (const std::string& word : words) {
            if (word == "%U" || word == "%F") {
                command.insert(command.end(), arguments.begin(), arguments.end());
            } else if (word == "%i") {
                // The icon code turns into two words, or into none when the entry names no icon.
                if (!entry.icon.empty()) {
                    command.push_back("--icon");
                    command.push_back(entry.icon);
                }
            } else {
                std::string expanded;
                if (expandWord(word, entry, argument, expanded)) {
                    command.push_back(expanded);
                }
            }
        }
        if (!takesOne && !takesList) {
            command.insert(command.end(), arguments.begin(), arguments.end());
        }
        // One command without a program discards them all, so a caller may read the first word of
        // any command it gets.
        if (command.empty() || command.front().empty()) {
            return {};
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

std::vector<std::vector<std::string>> LinuxRedirectPlatform::commandsForIdentifier(
    const std::string& identifier, const std::vector<std::string>& arguments) {
    for (const Entry& entry : registeredEntries(identifier)) {
        std::vector<std::vector<std::string>> commands = commandsFor(entry.exec, arguments);
        // An entry that yields no command, or whose program is not in PATH, does not end the
        // search: the next folder's entry gets its turn.
        if (commands.empty()) {
            continue;
        }
        // The program is started without a shell: a bare name is looked up in PATH here.
        std::string program = commands.front().front();
        if (program.find('/') == std::string::npos) {
            program = takeText(g_find_program_in_path(program.c_str()));
        }
        if (program.empty()) {
            continue;
        }
        // The runs share one Exec line, so the path found for the first serves them all.
        for (std::vector<std::string>& command : commands) {
            command.front() = program;
        }
        return commands;
    }
    return {};
}

bool LinuxRedirectPlatform::startProgram(const std::vector<std::string>& command) {
    // This guard also makes begin() + 1 below valid.
    if (command.empty()) {
        return false;
    }
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    // True says only that the launch call returned 0, not that the program went on to do its work.
    return LaunchProcessAsync(command.front(), arguments, false) == 0;
}

}  // namespace ZT
