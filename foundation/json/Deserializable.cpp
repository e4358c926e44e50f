/*
 * Loads a record from JSON text or a file. Both entry points hand a stream to initFromStream,
 * which parses it, converts the root to a Cajun object and passes that to the subclass's
 * initWithJsonObject.
 */
#include "foundation/json/Deserializable.h"

#include <fstream>
#include <istream>

#include "foundation/json/Elements.h"
#include "foundation/json/JsonConversions.h"
#include "foundation/json/JsonParse.h"
#include "foundation/json/StringStreamBuf.h"

namespace {

bool initFromStream(Deserializable& target, std::istream& in) {
    rapidjson::Document document;
    // The error test runs first, so the root's type is examined only after a successful parse; [1]
    // parses but is refused as a non-object.
    if (ZT::parseJsonDocument(document, in).IsError() || !document.IsObject()) {
        return false;
    }
    json::Object object;
    ZT::rapidToCajun(document, object);
    return target.initWithJsonObject(object);
}

}  // namespace

bool Deserializable::initWithJson(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    try {
        StringStreamBuf buffer(text);
        std::istream in(&buffer);
        return initFromStream(*this, in);
    } catch (...) {
        return false;
    }
}

bool Deserializable::initWithContentsOfFile(const std::string& path) {
    try {
        std::ifstream file(path, std::ios::in | std::ios::binary);
        if (!file.is_open()) {
            return false;
        }
        return initFromStream(*this, file);
    } catch (...) {
        return false;
    }
}
