#pragma once

#include <stdexcept>

#include "foundation/JobManager.h"

namespace ZT {

// The product database is used only on this strand of this pool.
constexpr const char* kAccountsDatabasePool = "kx.p.db";
constexpr const char* kAccountsDatabaseStrand = "kx.s.db";

// Throws std::logic_error unless the caller runs a job of the database strand.
inline void AssertOnDatabaseStrand() {
    if (!JobManager::hasInstance() ||
        !JobManager::getInstance().isCallerOnStrand(kAccountsDatabaseStrand)) {
        throw std::logic_error("product database used off its strand");
    }
}

}  // namespace ZT
