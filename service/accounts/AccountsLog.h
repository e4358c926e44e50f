#pragma once

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"

namespace ZT {

// The log components of the accounts: the user controller, the identity-service account, and the
// facade with the agreements.
inline LoggingComponent* UserLog() {
    return Logger::getSharedInstance()->getLoggingComponent("user");
}
inline LoggingComponent* QvsubLog() {
    return Logger::getSharedInstance()->getLoggingComponent("qvsub");
}
inline LoggingComponent* ZtlLog() {
    return Logger::getSharedInstance()->getLoggingComponent("ztl");
}

}  // namespace ZT
