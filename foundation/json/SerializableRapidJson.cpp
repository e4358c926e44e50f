/*
 * Lets a record be written from RapidJSON members, with the Cajun members as the fallback. Each
 * operation first tries _populateRapidJsonObject; when that answers false, serializeToJson and
 * populateRapidJsonObject turn to the virtual populateJsonObject. A subclass therefore needs to
 * override just one of the two, and with neither overridden the operations report failure.
 */
#include "foundation/json/SerializableRapidJson.h"

#include <ostream>
#include <sstream>
#include <stdexcept>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "foundation/json/JsonConversions.h"

bool SerializableRapidJson::_populateRapidJsonObject(rapidjson::Value&, Allocator&) const {
    return false;
}

bool SerializableRapidJson::populateJsonObject(json::Object& object) const {
    rapidjson::Document document;
    // A new document is null, and AddMember requires an object, so the root is made one before the
    // subclass fills it.
    document.SetObject();
    if (!_populateRapidJsonObject(document, document.GetAllocator())) {
        return false;
    }
    ZT::rapidToCajun(document, object);
    return true;
}

bool SerializableRapidJson::serializeToJson(std::ostream& out) const {
    rapidjson::Document document;
    document.SetObject();
    if (_populateRapidJsonObject(document, document.GetAllocator())) {
        // Written whole before it reaches the stream: the writer refuses non-finite numbers
        // part-way, and half a document must never go out.
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        if (!document.Accept(writer)) {
            return false;
        }
        out.write(buffer.GetString(), static_cast<std::streamsize>(buffer.GetSize()));
        return true;
    }
    // The base calls populateJsonObject virtually, which reaches a subclass that supplies only
    // Cajun members.
    return Serializable::serializeToJson(out);
}

bool SerializableRapidJson::populateRapidJsonObject(rapidjson::Value& target,
                                                    Allocator& allocator) const {
    if (_populateRapidJsonObject(target, allocator)) {
        return true;
    }
    json::Object object;
    if (!populateJsonObject(object)) {
        return false;
    }
    // This document owns its memory and is gone at return, so names and values are copied with the
    // target's allocator before they are added.
    rapidjson::Document converted;
    ZT::cajunToRapid(object, converted);
    for (auto it = converted.MemberBegin(); it != converted.MemberEnd(); ++it) {
        rapidjson::Value name(it->name, allocator);
        rapidjson::Value value(it->value, allocator);
        // AddMember moves from both arguments and does not look for an equal name, so a name that
        // `target` already holds would then appear twice.
        target.AddMember(name, value, allocator);
    }
    return true;
}

std::string SerializableRapidJson::toJson() const {
    std::ostringstream out;
    if (!serializeToJson(out)) {
        throw std::runtime_error("Could not serialize object");
    }
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const SerializableRapidJson& serializable) {
    serializable.serializeToJson(out);
    return out;
}

std::ostream& operator<<(std::ostream& out, const SerializableRapidJson* serializable) {
    serializable->serializeToJson(out);
    return out;
}
