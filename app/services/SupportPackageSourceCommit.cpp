#include "app/services/SupportPackageUploader.h"

// The revision is the build's definition (see CMakeLists.txt), in a file of its own: a new
// revision recompiles only this file, and the uploader shares the library's unity batches.
#ifndef TARNBY_SOURCE_COMMIT
#define TARNBY_SOURCE_COMMIT "0000000000000000000000000000000000000000"
#endif

namespace ZT {

const char* SupportPackageUploader::sourceCommit() {
    return TARNBY_SOURCE_COMMIT;
}

}  // namespace ZT
