#pragma once

#include <cstdint>
#include <exception>

namespace ZTL {

// Result codes of the client library: 0 success, -1 a failure without a reply status.
// A reply status S maps to S + 122 as a signed byte (S - 390 for the statuses the connection
// raises: 401 gives 11, 500 gives 110).
int32_t ResultCodeForStatus(uint32_t status);

}  // namespace ZTL

namespace ZTL {

// A TesselConnectionException by its status; any other standard exception by the number of its
// "ERROR(n)", -1 without one (or with n = 0).
int32_t ResultCodeForException(const std::exception& error);

}  // namespace ZTL
