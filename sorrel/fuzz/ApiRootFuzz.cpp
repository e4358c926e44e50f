// Arbitrary message texts from the page into an API root with its built-in parts (client state,
// notifier, router, "ready", the map, the frame-rate display): nothing crashes or leaks, and a
// tagged request is answered at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRoot.h"
#include "testing/ApiRootHarness.h"

namespace {

ZT::test::ApiRootHarness& fuzzHarness() {
    // Kept for the process: building a root per input would measure set-up, not input handling.
    static ZT::test::ApiRootHarness* harness = new ZT::test::ApiRootHarness();
    return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZT::test::ApiRootHarness& harness = fuzzHarness();
    const std::string text(reinterpret_cast<const char*>(data), size);
    harness.send(text);

    SX_2_3::SxApiMessage request;
    if (request.initWithJson(text) && !request.getTag().empty()) {
        size_t answers = 0;
        for (const auto& received : harness.messages()) {
            if (received.message.getTag() == request.getTag() &&
                received.message.getPath() == request.getResponsePath()) {
                ++answers;
            }
        }
        if (answers > 1) {
            std::abort();
        }
    }
    // What one input announced must not pile up over the run.
    harness.root().onViewLoadStarted();
    harness.clear();
    return 0;
}
