// Any program may open a "qvapp://" URL: from arbitrary text the factory makes an action or
// none, and never throws.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/UrlAction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<ZT::UrlAction> action(ZT::UrlActionFactory::CreateActionForUrl(text));
    return 0;
}
