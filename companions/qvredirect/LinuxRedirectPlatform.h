#pragma once

#include "companions/qvredirect/RedirectPlatform.h"

namespace ZT {

// The redirector's desktop on Linux:
// - a running application is a process of the same user whose program file carries the name;
//   it takes a URL the way Linux programs reach their running instance: its program started
//   again with the URL as the only argument;
// - the applications registered under an identifier are the "<identifier>.desktop" entries of
//   the XDG application folders, in the order the desktop looks them up ($XDG_DATA_HOME first);
// - an application is unregistered without touching another program's file: when a foreign entry
//   would win, the redirector's own entry is written into $XDG_DATA_HOME/applications;
// - scheme handlers are GIO's handlers of "x-scheme-handler/<scheme>"; the default is set only
//   when the identifier leads to the redirector's own entry.
class LinuxRedirectPlatform : public RedirectPlatform {
  public:
    // `ownProgram` is what the redirector's own entry starts.
    explicit LinuxRedirectPlatform(std::string ownProgram);

    pid_t findRunningApplication(const std::string& displayName) override;
    bool sendUrl(pid_t processId, const std::string& url) override;
    bool applicationsForIdentifier(const std::string& identifier,
                                   std::vector<std::string>& programs,
                                   std::string& error) override;
    int unregisterApplication(const std::string& identifier, const std::string& program) override;
    std::vector<std::string> handlersForScheme(const std::string& scheme) override;
    bool setDefaultHandlerForScheme(const std::string& scheme,
                                    const std::string& identifier) override;
    // The first registered entry whose program can be found; its whole Exec line (commandsFor).
    std::vector<std::vector<std::string>> commandsForIdentifier(
        const std::string& identifier, const std::vector<std::string>& arguments) override;
    bool startProgram(const std::vector<std::string>& command) override;

    // The XDG application folders in lookup order.
    static std::vector<std::string> applicationFolders();
    // What of a desktop entry starts its program: the Exec line (as the key file reads it), and
    // what its field codes %c, %i and %k stand for.
    struct EntryExec {
        std::string exec;
        std::string name;
        std::string icon;
        std::string file;
    };
    // The argument vectors that start the entry with the arguments, as the desktop entry format
    // says: the line split into words with its quoting, %U and %F replaced by every argument,
    // %u and %f by one (the program started once per argument when there are several), %c, %k,
    // %i and %% by what they stand for, the deprecated codes by nothing. Arguments never become
    // words of the line; when the line takes none, they follow it. Empty when the line does not
    // parse or names no program.
    static std::vector<std::vector<std::string>> commandsFor(
        const EntryExec& entry, const std::vector<std::string>& arguments);

    // The text of the redirector's own desktop entry.
    static std::string ownDesktopEntry(const std::string& ownProgram);

  private:
    std::string _ownProgram;
};

}  // namespace ZT
