/*
 * Formats request texts of any length and parses reply texts into JSON values.
 */
#include "messaging/TesselCommand.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/json/picojson.h"

TesselCommand::TesselCommand(const char* format, ...) {
    // Most commands are a fixed path: with no conversion in it, the format prints as itself.
    if (std::strchr(format, '%') == nullptr) {
        _text = format;
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    va_list measure;
    // Measuring uses up an argument list, so it works on a copy and leaves the original for the
    // real write.
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        // vsnprintf also writes a terminator: "id=%d" with 42 measures 5, needs 6, and is cut back
        // to 5.
        _text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&_text[0], _text.size(), format, arguments);
        _text.resize(static_cast<size_t>(length));
    }
    va_end(arguments);
}

std::unique_ptr<picojson::value> TesselCommandResponse::createJsonValue() const {
    if (_text.empty()) {
        return nullptr;
    }
    auto value = std::make_unique<picojson::value>();
    picojson::parse(*value, _text);
    return value;
}
