/*
 * Turns the peer headers of a request into a uid and pid, and answers from them what that peer may
 * do. The constructor accepts both ids or neither: _known is set only after both have parsed. The
 * other methods test _known first, because the default _uid of 0 would otherwise read as root.
 */
#include "service/host/RequestPeer.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "messaging/ServerRequest.h"

namespace ZT {

namespace {

// A record too large for this buffer makes getpwuid_r fail, and getUserName() then gives the
// decimal uid.
constexpr size_t kUserRecordBufferSize = 16384;

// Only a plain decimal number that fits; anything else makes the peer unknown.
bool parseId(const std::string& text, unsigned long max, unsigned long& out) {
    // Ten digits are enough for 4294967294, the largest uid accepted below; signs and spaces,
    // which strtoul would take, are refused here.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // strtoul reports overflow only through errno, so an old value must be cleared first.
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (errno != 0 || value > max) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

RequestPeer::RequestPeer(const ServerRequest& request) {
    const auto& headers = request.getHeaders();
    const auto uid = headers.find(kUidHeader);
    const auto pid = headers.find(kPidHeader);
    if (uid == headers.end() || pid == headers.end()) {
        return;
    }
    unsigned long uidValue = 0;
    unsigned long pidValue = 0;
    // The largest uid_t value is (uid_t)-1, which POSIX calls use for "no user", hence the limit
    // one below it.
    if (!parseId(uid->second, std::numeric_limits<uid_t>::max() - 1, uidValue) ||
        !parseId(pid->second, static_cast<unsigned long>(std::numeric_limits<pid_t>::max()),
                 pidValue)) {
        return;
    }
    _known = true;
    _uid = static_cast<uid_t>(uidValue);
    _pid = static_cast<pid_t>(pidValue);
}

bool RequestPeer::isPrivileged() const {
    return _known && (_uid == 0 || _uid == ::geteuid());
}

std::string RequestPeer::getUserName() const {
    if (!_known) {
        return std::string();
    }
    passwd record{};
    passwd* found = nullptr;
    std::vector<char> buffer(kUserRecordBufferSize);
    if (::getpwuid_r(_uid, &record, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        // pw_name points into the local buffer; the returned std::string copies it before the
        // buffer goes.
        return found->pw_name;
    }
    return std::to_string(_uid);
}

// The _known test keeps an empty machineUser from matching the empty name of an unknown peer.
bool RequestPeer::mayActFor(const std::string& machineUser) const {
    return isPrivileged() || (_known && machineUser == getUserName());
}

}  // namespace ZT
