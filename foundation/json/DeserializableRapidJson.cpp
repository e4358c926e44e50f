/*
 * Feeds records from text, files or ready-made values through one path: parse with _doParse, offer
 * the root to _initWithRapidJsonObject, then fall back to initWithJsonObject with a Cajun copy.
 * The two hooks default to each other's format, so a subclass needs to override just one.
 */
#include "foundation/json/DeserializableRapidJson.h"

#include <fstream>
#include <istream>

#include "foundation/json/Elements.h"
#include "foundation/json/JsonConversions.h"
#include "foundation/json/JsonParse.h"
#include "foundation/json/StringStreamBuf.h"

// Calls the underscore hook directly, not initWithRapidJsonObject, whose fallback would come back
// here and recurse without end.
bool DeserializableRapidJson::initWithJsonObject(const json::Object& object) {
    rapidjson::Document document;
    ZT::cajunToRapid(object, document);
    return _initWithRapidJsonObject(document);
}

bool DeserializableRapidJson::_initWithRapidJsonObject(const rapidjson::Value&) {
    return false;
}

void DeserializableRapidJson::_doParse(rapidjson::Document& document, std::istream& in) {
    ZT::parseJsonDocument(document, in);
}

bool DeserializableRapidJson::initWithRapidJsonObject(const rapidjson::Value& object) {
    if (_initWithRapidJsonObject(object)) {
        return true;
    }
    // Unless initWithJsonObject is overridden, this converts back and runs the hook a second time,
    // so a hook that answers false must tolerate a repeat call.
    json::Object converted;
    ZT::rapidObjectToCajunObject(object, converted);
    return initWithJsonObject(converted);
}

bool DeserializableRapidJson::_initWithStream(std::istream& in) {
    rapidjson::Document document;
    _doParse(document, in);
    // _doParse is virtual and returns nothing, so the outcome is read from the document itself.
    if (document.HasParseError() || !document.IsObject()) {
        return false;
    }
    return initWithRapidJsonObject(document);
}

bool DeserializableRapidJson::initWithJson(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    try {
        StringStreamBuf buffer(text);
        std::istream in(&buffer);
        return _initWithStream(in);
    } catch (...) {
        return false;
    }
}

bool DeserializableRapidJson::initWithContentsOfFile(const std::string& path) {
    try {
        std::ifstream file(path, std::ios::in | std::ios::binary);
        if (!file.is_open()) {
            return false;
        }
        return _initWithStream(file);
    } catch (...) {
        return false;
    }
}

bool DeserializableRapidJson::parseJsonString(const std::string& text,
                                              rapidjson::Document& document) {
    try {
        // Parsing must come before the root check. False can still leave content in the document:
        // [1] parses, but its root is an array.
        return !ZT::parseJsonDocument(document, text).IsError() && document.IsObject();
    } catch (...) {
        return false;
    }
}
