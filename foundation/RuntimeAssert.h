#pragma once

#include "foundation/RefPtr.h"

// Broken preconditions of the runtime (configuring a submitted job, a delay on the main-thread
// pool) stop the process in every build type, not only in debug builds.
#define ZT_RUNTIME_ASSERT(expression)                                                  \
    do {                                                                               \
        if (!(expression)) {                                                           \
            ZT::detail::refPtrAssertFailed(__func__, __FILE__, __LINE__, #expression); \
        }                                                                              \
    } while (false)
