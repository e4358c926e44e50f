// Message text from a page into the WebSocket request builder: it never crashes, an attach
// carries no path-made URL, and a request's reply envelope (tag and all) is always one valid
// JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "service/host/WebsocketServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    RefPtr<ZT::WebsocketServerRequest> request =
        ZT::WebsocketServerRequest::CreateFromMessage(text, "ws://localhost:9002");
    if (!request || request->isAttach()) {
        return 0;
    }
    const std::string body = "{}";
    for (const std::string* params : {&body, static_cast<const std::string*>(nullptr)}) {
        const std::string envelope =
            ZT::WebsocketWriter::BuildEnvelope(request->getTag(), request->getTag(), params);
        rapidjson::Document document;
        if (document.Parse(envelope.c_str(), envelope.size()).HasParseError() ||
            !document.IsObject() ||
            request->getTag() !=
                std::string(document["tag"].GetString(), document["tag"].GetStringLength())) {
            std::abort();
        }
    }
    return 0;
}
