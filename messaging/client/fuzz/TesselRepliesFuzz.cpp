// Arbitrary reply text through every reading of the client library: none crashes or hangs, and a
// reply of the wrong shape fails only with a standard exception, which the client turns into a
// result code.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "messaging/client/ProductAPI.h"
#include "messaging/client/TesselReplies.h"
#include "model/ProductData.h"

namespace {

template <class Read>
void guarded(Read read) {
    try {
        read();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using ZTL::TesselReplies;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    guarded([&] {
        ZTL::SessionInfo info;
        bool tokenRead = false;
        TesselReplies::ReadHandshake(reply, info, tokenRead);
    });
    guarded([&] {
        int64_t taskId = 0;
        TesselReplies::ReadTaskId(reply, &taskId, false);
        TesselReplies::ReadTaskId(reply, nullptr, true);
    });
    for (bool detail : {false, true}) {
        guarded([&] {
            std::vector<ZTL::ProductData> products;
            TesselReplies::ReadProducts(reply, detail, products);
        });
    }
    guarded([&] {
        std::vector<std::string> files;
        TesselReplies::ReadProductFiles(reply, files);
    });
    guarded([&] {
        ZTL::TesselClient::UninstallDetails details;
        TesselReplies::ReadUninstallDetails(reply, details);
    });
    guarded([&] {
        std::string sessionId;
        TesselReplies::ReadAnalyticsSessionId(reply, sessionId);
    });
    bool optIn = false;
    bool consent = false;
    TesselReplies::ReadOptIn(reply, optIn, consent);  // never throws
    std::string value;
    TesselReplies::ReadPropertyValue(reply, value);  // never throws
    return 0;
}
