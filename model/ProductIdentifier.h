#pragma once

#include <string>

namespace ZT {

// Rewrites a legacy dotted product identifier into the catalogue's form:
//   com.tarnby.vantor.dyadix -> tarnby.products.vantor.dyadix
//   com.tarnby.quelt         -> tarnby.suites.quelt.release
//   com.lumbra3d.lumbra      -> lumbra3d.suites.lumbra.release
//   net.veltro.halcyon       -> veltro.suites.halcyon.release
// Identifiers of another shape are returned unchanged. The package registry answers with this
// rewrite; it lives here so that the task activities below the catalogue report the same one.
std::string normalizeProductIdentifier(const std::string& identifier);

}  // namespace ZT
