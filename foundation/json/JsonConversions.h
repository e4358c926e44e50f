#pragma once

// Conversions between the Cajun object model and RapidJSON documents. RapidJSON numbers all
// become doubles on the Cajun side; Cajun numbers that are whole become RapidJSON integers of
// the smallest fitting kind.

#include <rapidjson/fwd.h>

namespace json {
class Object;
class Array;
class UnknownElement;
}  // namespace json

namespace ZT {

typedef rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator> RapidJsonAllocator;

// Members are inserted after what `object` already holds. A name that occurs twice throws
// json::Exception; the document's root must be an object (std::logic_error otherwise).
void rapidDocToCajunDoc(const rapidjson::Document& document, json::Object& object);
void rapidObjectToCajunObject(const rapidjson::Value& value, json::Object& object);
void rapidArrayToCajunArray(const rapidjson::Value& value, json::Array& array);
// Any value, the root of a document included.
void rapidValueToCajunValue(const rapidjson::Value& value, json::UnknownElement& element);

// A root that is not an object becomes an empty object; the members are appended.
void cajunDocToRapidDoc(const json::Object& object, rapidjson::Document& document);
void cajunValueToRapidValue(const json::UnknownElement& element, rapidjson::Value& value,
                            RapidJsonAllocator& allocator);

// The short names used by the serialisation classes.
void rapidToCajun(const rapidjson::Document& document, json::Object& object);
void cajunToRapid(const json::Object& object, rapidjson::Document& document);

}  // namespace ZT
