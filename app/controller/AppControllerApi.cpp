/*
 * Defines the controller pointer, null at first, and the interface's out-of-line destructor.
 */
#include "app/controller/AppControllerApi.h"

namespace ZT {

AppControllerApi* app = nullptr;

AppControllerApi::~AppControllerApi() = default;

}  // namespace ZT
