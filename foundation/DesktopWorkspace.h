#pragma once

#include <string>
#include <vector>

namespace ZT {

// The desktop's workspace through GIO: opening addresses and files with their default
// applications, showing files in the file manager, the trash, and starting programs.
class DesktopWorkspace {
  public:
    // Opens the address with the default handler of its scheme; false when the text is no
    // valid absolute address or no handler takes it.
    static bool OpenUri(const std::string& uri);
    // Opens a local file or folder with its default application.
    static bool OpenFile(const std::string& path);
    // Shows the item selected in the file manager (the desktop's FileManager1 service over
    // D-Bus); without that service, opens the folder that holds it.
    static bool RevealFile(const std::string& path);
    // Moves the item to the user's trash (the freedesktop.org trash of its volume).
    static bool Trash(const std::string& path);

    // Starts the program with the arguments, each passed as it is (empty ones too, in their
    // place), without a shell. With `wait`, waits until it ends and sets `exitStatus` to its
    // exit status, or to 128 plus the signal number when a signal ended it. False when it could
    // not be started.
    static bool Launch(const std::string& program, const std::vector<std::string>& arguments,
                       bool wait, int* exitStatus);

    // One word of a desktop entry's Exec line: quoted where the entry format reserves a
    // character, then escaped once more as every string of the key file is.
    static std::string DesktopEntryExecWord(const std::string& word);

    // The exit status reported for a program ended by a signal, as shells report it.
    static constexpr int kSignalExitBase = 128;
};

}  // namespace ZT
