// The page-call builder over arbitrary sender, message and payload bytes: every text enters the
// script as a literal that decodes back to the input (the message without its line feeds), or,
// for a JSON payload that is valid JSON, as that JSON; nothing else is in the script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sorrel/api/SxBridgeJsBase.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool startsWith(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Decodes a single-quoted literal that starts at `at` (after the quote); returns the index
// after the closing quote. Aborts on anything that could end the literal or the script early.
size_t decodeLiteral(const std::string& script, size_t at, std::string& out) {
    out.clear();
    while (true) {
        check(at < script.size());
        const unsigned char c = static_cast<unsigned char>(script[at]);
        check(c != '\n' && c != '\r' && c != '\0');
        check(!(c == 0xE2 && at + 2 < script.size() &&
                static_cast<unsigned char>(script[at + 1]) == 0x80 &&
                (static_cast<unsigned char>(script[at + 2]) & 0xFE) == 0xA8));
        if (c == '\'') {
            return at + 1;
        }
        if (c != '\\') {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        if (startsWith(script, at, "\\\\")) {
            out += '\\';
            at += 2;
        } else if (startsWith(script, at, "\\'")) {
            out += '\'';
            at += 2;
        } else if (startsWith(script, at, "\\n")) {
            out += '\n';
            at += 2;
        } else if (startsWith(script, at, "\\r")) {
            out += '\r';
            at += 2;
        } else if (startsWith(script, at, "\\x00")) {
            out += '\0';
            at += 4;
        } else if (startsWith(script, at, "\\u2028")) {
            out += "\xE2\x80\xA8";
            at += 6;
        } else if (startsWith(script, at, "\\u2029")) {
            out += "\xE2\x80\xA9";
            at += 6;
        } else {
            std::abort();
        }
    }
}

std::string withoutLineFeeds(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\n') {
            out += c;
        }
    }
    return out;
}

std::string unescapeSeparators(std::string text) {
    for (const char* name : {"\\u2028", "\\u2029"}) {
        const std::string bytes = name[5] == '8' ? "\xE2\x80\xA8" : "\xE2\x80\xA9";
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
            text.replace(at, 6, bytes);
            at += bytes.size();
        }
    }
    return text;
}

}  // namespace

// Input: one flag byte (bit 0: payload typed JSON; bit 1: no payload), then the sender, the
// message and the payload separated by the first two 0x01 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool json = (data[0] & 1) != 0;
    const bool noPayload = (data[0] & 2) != 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t first = rest.find('\x01');
    const size_t second =
        first == std::string::npos ? std::string::npos : rest.find('\x01', first + 1);
    const std::string from = rest.substr(0, first);
    const std::string message =
        first == std::string::npos ? std::string() : rest.substr(first + 1, second - first - 1);
    const std::string payload =
        second == std::string::npos ? std::string() : rest.substr(second + 1);

    const std::string script = SX_2_3::SxBridgeJsBase::MessageCall(
        from, message, noPayload ? nullptr : &payload, json ? "application/json" : "text/plain");

    const char* start = "sx_bridge.onMessageFromTransport('";
    check(startsWith(script, 0, start));
    std::string decoded;
    size_t at = decodeLiteral(script, std::char_traits<char>::length(start), decoded);
    check(decoded == from);
    check(startsWith(script, at, ", '"));
    at = decodeLiteral(script, at + 3, decoded);
    check(decoded == withoutLineFeeds(message));
    if (noPayload || payload.empty()) {
        check(script.size() == at + 1 && script[at] == ')');
        return 0;
    }
    if (startsWith(script, at, ", '")) {
        at = decodeLiteral(script, at + 3, decoded);
        check(decoded == payload);
        check(script.size() == at + 1 && script[at] == ')');
        return 0;
    }
    // Raw: only valid JSON of a JSON type, and exactly that JSON.
    check(json && SX_2_3::SxBridgeJsBase::IsJsonValue(payload));
    check(startsWith(script, at, ", ") && script.back() == ')');
    // Compared with the separators' escapes read back on both sides: the payload may hold the
    // escape text itself, which means the same to the page.
    check(unescapeSeparators(script.substr(at + 2, script.size() - at - 3)) ==
          unescapeSeparators(payload));
    return 0;
}
