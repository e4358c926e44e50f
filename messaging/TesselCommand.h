#pragma once

#include <memory>
#include <string>
#include <utility>

namespace picojson {
class value;
}  // namespace picojson

// The resource text of one request, printf-style, of any length.
class TesselCommand {
  public:
    explicit TesselCommand(const std::string& resource) : _text(resource) {}
    TesselCommand(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const std::string& getText() const { return _text; }

  private:
    std::string _text;
};

// The reply text of one request.
class TesselCommandResponse {
  public:
    explicit TesselCommandResponse(const std::string& text) : _text(text) {}
    explicit TesselCommandResponse(std::string&& text) : _text(std::move(text)) {}

    const std::string& getText() const { return _text; }
    // Null for an empty text; otherwise what parsed, even when the parse stopped at an error
    // (then JSON null or what was read before it), so callers check the type.
    std::unique_ptr<picojson::value> createJsonValue() const;

  private:
    std::string _text;
};
