// The body of "appstartup" and its answer from arbitrary bytes: reading the body never throws, and
// the answer, whatever texts the service's configuration holds, is valid JSON without the client
// secret or the token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/controller/TesselServiceWebConfig.h"
#include "app/resources/AppStartupRequest.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "foundation/json/Writer.h"

namespace {

// The input cut at NUL bytes into the configuration's seven texts.
ZT::TesselServiceWebConfig configFrom(const std::string& input) {
    ZT::TesselServiceWebConfig config;
    std::string* const targets[] = {
        &config.urlIdP,      &config.urlStore,         &config.urlProfile, &config.o2ClientId,
        &config.o2ClientSec, &config.serviceVariation, &config.authToken};
    size_t start = 0;
    for (std::string* target : targets) {
        const size_t end = input.find('\0', start);
        *target = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ZT::AppStartupRequest request;
    request.initWithJson(input);

    const ZT::TesselServiceWebConfig config = configFrom(input);
    json::Object configJson;
    config.populateJsonObject(configJson);
    SerializableJsonObject reply;
    reply.boolean("accepted", true).object("serviceWebConfig", configJson);
    const std::string text = reply.toJson();

    json::Object parsed;
    json::Reader::Read(parsed, text);  // throws, and so fails the run, when not JSON
    // The const lookups throw when a member is missing or of another kind.
    const json::Object& reread = parsed;
    const json::Object& endpoint = reread["serviceWebConfig"]["endpoint"];
    const json::String& token = endpoint["authToken"];
    const json::String& secret = endpoint["qv"]["o2ClientSec"];
    if (!token.Value().empty() || !secret.Value().empty()) {
        std::abort();
    }
    return 0;
}
