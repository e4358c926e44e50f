#pragma once

#include "messaging/ConnectionException.h"

namespace ZT {

// The failure of a request of the local domain client.
class DomainConnectionException : public ConnectionException<DomainConnectionException> {
  public:
    using ConnectionException::ConnectionException;
};

}  // namespace ZT
