// Naming templates from arbitrary JSON: loading, resolving with a lenient and with a strict
// context, and writing back never crash; a template that loads writes back a template that
// loads again with the same components.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "service/host/NamingTemplate.h"
#include "service/host/TokenContext.h"

namespace {

RefPtr<ZT::TokenContext::Dictionary> values() {
    static const ZT::TokenContext::Dictionary kValues = {
        {"take", "7"}, {"big", "9223372036854775807"}, {"neg", "-999999"},
        {"when", "86400"}, {"far", "9223372036854775807"}, {"word", "soon"}};
    return RefPtr<ZT::TokenContext::Dictionary>(new ZT::TokenContext::Dictionary(kValues));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json::Object object;
    if (!ZT::ParseJsonObject(std::string(reinterpret_cast<const char*>(data), size), object)) {
        return 0;
    }
    std::unique_ptr<ZT::NamingTemplate> naming = ZT::NamingTemplate::createFromJson(object);
    if (!naming) {
        return 0;
    }
    std::string out;
    ZT::TokenContext lenient(false);
    lenient.setKeepUnresolved(true);
    lenient.addDictionary(values());
    naming->resolve(out, &lenient);
    ZT::TokenContext strict(true);
    strict.addDictionary(values());
    naming->resolve(out, &strict);

    json::Object written;
    if (!naming->populateJsonObject(written)) {
        std::abort();
    }
    std::unique_ptr<ZT::NamingTemplate> again = ZT::NamingTemplate::createFromJson(written);
    if (!again || again->getComponentCount() != naming->getComponentCount()) {
        std::abort();
    }
    return 0;
}
