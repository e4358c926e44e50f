#pragma once

#include <string>

namespace ZT {

// The service's support folder under TARNBY_ROOT (/var/lib/Veltro/Service): its keys,
// "endpoint.config" and the settings that replace built-in values.
std::string ServiceSupportFolder();

}  // namespace ZT
