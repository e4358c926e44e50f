// tarnby-bless <label>: installs the privileged helper that this installation ships under the
// label, as root (run through pkexec). It takes no path: the helper comes from the folder above
// its own executable's, and must be owned by root.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/privileged/PrivilegedHelper.h"
#include "platform/xpc/ServicePath.h"

int main(int argc, char** argv) {
    if (argc != 2 || !ZT::xpc::IsValidServiceName(argv[1])) {
        std::fprintf(stderr, "usage: tarnby-bless <helper label>\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "tarnby-bless: must run as root\n");
        return 2;
    }
    std::string error;
    if (!ZT::PrivilegedHelperInstaller::Install(ZT::PrivilegedHelperBundle::Shipped(argv[1]),
                                                error)) {
        std::fprintf(stderr, "tarnby-bless: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
