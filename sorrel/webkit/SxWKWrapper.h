#pragma once

#include <memory>

class SxWKController_SX_2_3;

namespace SX_2_3 {

// Holds the WebKit controller of one adapter; destroying the holder destroys the controller.
class SxWKWrapper {
  public:
    SxWKWrapper();
    virtual ~SxWKWrapper();
    SxWKWrapper(const SxWKWrapper&) = delete;
    SxWKWrapper& operator=(const SxWKWrapper&) = delete;

    std::unique_ptr<SxWKController_SX_2_3> controller;
};

}  // namespace SX_2_3
