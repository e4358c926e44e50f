/*
 * Defines construction and destruction where the controller's type is complete.
 */
#include "sorrel/webkit/SxWKWrapper.h"

#include "sorrel/webkit/SxWKController_SX_2_3.h"

namespace SX_2_3 {

SxWKWrapper::SxWKWrapper() = default;

SxWKWrapper::~SxWKWrapper() = default;

}  // namespace SX_2_3
