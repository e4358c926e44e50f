#include "messaging/ServiceSocket.h"

#include <cstdlib>

namespace ZT {

namespace {
const char kServiceSocket[] = "/tmp/xkx_link";
}  // namespace

std::string ServiceSocketPath() {
    const char* root = std::getenv("TARNBY_ROOT");
    std::string base = root != nullptr ? root : "";
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + kServiceSocket;
}

}  // namespace ZT
