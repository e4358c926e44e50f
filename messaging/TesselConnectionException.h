#pragma once

#include "messaging/ConnectionException.h"

// The client side's failure on the service connection.
class TesselConnectionException : public ZT::ConnectionException<TesselConnectionException> {
  public:
    using ConnectionException::ConnectionException;
};
