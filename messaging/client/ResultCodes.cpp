#include "messaging/client/ResultCodes.h"

#include "messaging/TesselConnectionException.h"
#include "model/Utils.h"

namespace ZTL {

int32_t ResultCodeForStatus(uint32_t status) {
    if (status == 0) {
        return -1;
    }
    return static_cast<int8_t>(static_cast<uint8_t>((status + 122) & 0xFF));
}

int32_t ResultCodeForException(const std::exception& error) {
    if (const auto* connection = dynamic_cast<const TesselConnectionException*>(&error)) {
        return ResultCodeForStatus(connection->getCode());
    }
    // "ERROR(x)" with no number in it reads as 0; a failure never reads as success.
    const int32_t code = Utils::ConvertExceptionToError(error);
    return code == 0 ? -1 : code;
}

}  // namespace ZTL
