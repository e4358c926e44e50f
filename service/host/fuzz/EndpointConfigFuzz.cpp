// "endpoint.config" from arbitrary bytes: reading never crashes, and whatever is read, a file
// that does not verify leaves every default (the fuzzer cannot forge the signature).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/host/EndpointConfig.h"
#include "service/host/SignedJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The built-in key, set for the process, so that no key file is looked for.
    static const bool keySet =
        (Plenora::SignedJsonVerifyKey::set(Plenora::kBuiltInVerifyKeyPem), true);
    (void)keySet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    Plenora::EndpointConfig config;
    const bool verified = config.initWithJson(input);
    const Plenora::EndpointConfig defaults;
    if (verified || config.serviceVariation != defaults.serviceVariation ||
        config.authToken != defaults.authToken || config.urlIdP != defaults.urlIdP ||
        config.o2ClientSec != defaults.o2ClientSec) {
        std::abort();
    }
    return 0;
}
