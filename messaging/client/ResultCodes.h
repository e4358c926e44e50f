#pragma once

#include <cstdint>
#include <exception>

namespace ZTL {

// Result codes of the client library: what every request answers, named so that callers never
// compare with bare numbers. A reply status S maps to S + 122 as a signed byte (S - 390 for the
// statuses the connection raises: 401 gives 11, 500 gives 110).
enum ResultCode : int32_t {
    kResultOk = 0,
    // Failed without a reply status: no service, no client session, or an error without a
    // number.
    kResultFailed = -1,
    // A reply came but not the one asked for (no body, or one that does not read), or the
    // request ended in something other than a standard exception.
    kResultBadReply = -2,
};

int32_t ResultCodeForStatus(uint32_t status);

}  // namespace ZTL

namespace ZTL {

// A TesselConnectionException by its status; any other standard exception by the number of its
// "ERROR(n)", -1 without one (or with n = 0).
int32_t ResultCodeForException(const std::exception& error);

}  // namespace ZTL
