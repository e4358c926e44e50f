#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZT {

// Helpers shared by the listeners on Unix-domain stream sockets.

// The address's path field holds 108 bytes; paths of 104 or more are refused everywhere, as the
// platforms we speak with allow no more.
constexpr size_t kMaxLocalSocketPathLength = 104;

// What SO_PEERCRED reports for the process at the other end of a connected socket.
struct SocketPeer {
    uint32_t uid = 0;
    uint32_t gid = 0;
    int32_t pid = 0;
};
bool ReadSocketPeer(int socket, SocketPeer& peer);
// "<name> (uid <uid>)", or "uid <uid>" for a user without a name, for messages.
std::string DescribeUser(uint32_t uid);

// Removes a stale socket file at the path; any other kind of file is left alone (false).
// True when nothing is left at the path.
bool RemoveStaleSocket(const std::string& path);

// Binds `socket` and puts it at `path` with `mode`, never giving anyone a moment to swap the
// file: the socket is made in a fresh private folder beside the path (so its mode can be set
// there without a race and without the process-wide umask), then renamed into place.
// Returns 0 or an errno value; ENAMETOOLONG when the staging path would not fit an address.
int BindSocketInPlace(int socket, const std::string& path, mode_t mode);

}  // namespace ZT
