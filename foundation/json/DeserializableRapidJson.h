#pragma once

// A Deserializable written against RapidJSON: a subclass reads the parsed root object in
// _initWithRapidJsonObject; when that answers false, the same content is offered to the Cajun
// side (initWithJsonObject).

#include <iosfwd>
#include <string>

#include <rapidjson/fwd.h>

#include "foundation/json/Deserializable.h"

class DeserializableRapidJson : public Deserializable {
  public:
    bool initWithJsonObject(const json::Object& object) override;
    virtual bool _initWithRapidJsonObject(const rapidjson::Value& object);
    // Parses the stream into the document (RapidJSON's standard grammar). A parse error leaves
    // the document without an object root.
    virtual void _doParse(rapidjson::Document& document, std::istream& in);

    bool initWithRapidJsonObject(const rapidjson::Value& object);
    bool initWithJson(const std::string& text);
    bool _initWithStream(std::istream& in);
    bool initWithContentsOfFile(const std::string& path);

    // True when the text parses into the document and its root is an object.
    static bool parseJsonString(const std::string& text, rapidjson::Document& document);
};
