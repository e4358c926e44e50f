#include "service/host/RequestPeer.h"

#include <unistd.h>

#include <exception>
#include <string>

#include "messaging/ServerRequest.h"

namespace ZT {

RequestPeer::RequestPeer(const ServerRequest& request) {
    const auto& headers = request.getHeaders();
    const auto uid = headers.find(kUidHeader);
    const auto pid = headers.find(kPidHeader);
    if (uid == headers.end() || pid == headers.end()) {
        return;
    }
    try {
        size_t used = 0;
        const unsigned long value = std::stoul(uid->second, &used);
        if (used != uid->second.size() || uid->second[0] == '-' || value > UINT32_MAX) {
            return;
        }
        _pid = std::stoll(pid->second);
        _uid = static_cast<uint32_t>(value);
        _known = true;
    } catch (const std::exception&) {
        _known = false;
    }
}

bool RequestPeer::isPrivileged() const {
    return _known && (_uid == 0 || _uid == ::geteuid());
}

}  // namespace ZT
