#include "messaging/client/ResultCodes.h"

namespace ZTL {

int32_t ResultCodeForStatus(uint32_t status) {
    if (status == 0) {
        return -1;
    }
    return static_cast<int8_t>(static_cast<uint8_t>((status + 122) & 0xFF));
}

}  // namespace ZTL
