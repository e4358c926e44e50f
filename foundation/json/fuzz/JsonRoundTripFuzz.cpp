// Reads arbitrary text as a record would (Deserializable::initWithJson) and as a protocol
// reply would (picojson::parse), and checks that whatever is accepted survives a write and a
// second read unchanged in both object models, and through the RapidJSON conversions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Elements.h"
#include "foundation/json/JsonConversions.h"
#include "foundation/json/Serializable.h"
#include "foundation/json/Writer.h"
#include "foundation/json/picojson.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class Capture : public Deserializable {
  public:
    json::Object object;
    bool initWithJsonObject(const json::Object& in) override {
        object = in;
        return true;
    }
};

void checkCajun(const std::string& text) {
    Capture first;
    if (!first.initWithJson(text)) {
        return;
    }
    // Numbers that parsed are finite, so the writer must accept everything it is given.
    const std::string written = json::Writer::ToString(first.object);
    require(SerializableJsonObject(first.object).toJson() == written);

    Capture second;
    require(second.initWithJson(written));
    require(second.object == first.object);
    // The text is stable from the second write on ("-0" reads back as the integer 0).
    const std::string rewritten = json::Writer::ToString(second.object);
    Capture third;
    require(third.initWithJson(rewritten));
    require(json::Writer::ToString(third.object) == rewritten);

    rapidjson::Document document;
    ZT::cajunToRapid(first.object, document);
    json::Object back;
    ZT::rapidToCajun(document, back);
    require(back == first.object);
}

void checkPicojson(const std::string& text) {
    picojson::value first;
    if (!picojson::parse(first, text).empty()) {
        return;
    }
    for (const bool prettify : {false, true}) {
        const std::string written = first.serialize(prettify);
        picojson::value second;
        require(picojson::parse(second, written).empty());
        require(second == first);
        require(second.serialize(prettify) == written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkCajun(text);
    checkPicojson(text);
    return 0;
}
