#pragma once

// The JSON read interface of every record. Text is parsed with RapidJSON and handed over as a
// Cajun object; the reading operations answer false rather than throw.

#include <string>

namespace json {
class Object;
}

class Deserializable {
  public:
    virtual ~Deserializable() = default;

    virtual bool initWithJsonObject(const json::Object& object) = 0;

    // False for an empty text, text that is not one JSON object, an object that names a member
    // twice, or when initWithJsonObject answers false or throws.
    bool initWithJson(const std::string& text);
    // The same for a file's content; false when it cannot be opened.
    bool initWithContentsOfFile(const std::string& path);
};
