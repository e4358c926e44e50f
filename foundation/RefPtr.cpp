#include "foundation/RefPtr.h"

namespace ZT {
namespace detail {

void refPtrAssertFailed(const char* function, const char* file, int line, const char* expression) {
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression,
                 function, file, line);
    std::abort();
}

}  // namespace detail
}  // namespace ZT
