#include "sorrel/api/SxBridgeJsBase.h"

#include <rapidjson/reader.h>

#include <cstring>

namespace SX_2_3 {

namespace {

constexpr const char kMessageCallStart[] = "sx_bridge.onMessageFromTransport('";
constexpr const char kViewStateCallStart[] = "sx_bridge.onViewStateUpdate('controlFocus', ";
constexpr const char kPostArgsCallStart[] = "sx_bridge.getPostArgs(";

// The first byte of U+2028 and U+2029 in UTF-8 (E2 80 A8, E2 80 A9).
constexpr unsigned char kSeparatorLead = 0xE2;

bool isLineSeparatorAt(const char* text, size_t length, size_t at) {
    return at + 2 < length && static_cast<unsigned char>(text[at]) == kSeparatorLead &&
           static_cast<unsigned char>(text[at + 1]) == 0x80 &&
           (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
            static_cast<unsigned char>(text[at + 2]) == 0xA9);
}

// The escape of a line or paragraph separator whose lead byte is at `at`, and in `next` the
// first byte after it; null when none starts there. Line feeds that are being dropped may lie
// between its bytes: they join once dropped.
const char* separatorAt(const char* text, size_t length, size_t at, bool keepLineFeeds,
                        size_t& next) {
    unsigned char bytes[2];
    size_t i = at + 1;
    for (unsigned char& byte : bytes) {
        while (!keepLineFeeds && i < length && text[i] == '\n') {
            ++i;
        }
        if (i >= length) {
            return nullptr;
        }
        byte = static_cast<unsigned char>(text[i++]);
    }
    if (bytes[0] != 0x80 || (bytes[1] != 0xA8 && bytes[1] != 0xA9)) {
        return nullptr;
    }
    next = i;
    return bytes[1] == 0xA8 ? "\\u2028" : "\\u2029";
}

// Bytes that may need escaping in a single-quoted literal.
struct SpecialBytes {
    bool table[256] = {};
    SpecialBytes() {
        for (unsigned char c : {'\n', '\r', '\\', '\'', '\0'}) {
            table[c] = true;
        }
        table[kSeparatorLead] = true;
    }
};
const SpecialBytes kSpecial;

// Appends a JSON text as a script value: JSON is script, except that the line and paragraph
// separators, legal inside JSON strings, end a line in older script engines; inside a string
// their escapes mean the same characters.
void appendJsonValue(std::string& out, const char* text, size_t length) {
    size_t run = 0;
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) == kSeparatorLead &&
            isLineSeparatorAt(text, length, i)) {
            out.append(text + run, i - run);
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            run = i + 1;
        }
    }
    out.append(text + run, length - run);
}

}  // namespace

SxBridgeJsBase::SxBridgeJsBase() : _holder(new Holder(this)) {}

SxBridgeJsBase::~SxBridgeJsBase() {
    revokeHolder();
}

void SxBridgeJsBase::AppendEscaped(std::string& out, const char* text, size_t length,
                                   bool keepLineFeeds) {
    size_t run = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!kSpecial.table[c]) {
            continue;
        }
        const char* escape = nullptr;
        size_t next = i + 1;  // the first byte after those replaced
        switch (c) {
            case '\n':
                escape = keepLineFeeds ? "\\n" : "";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '\'':
                escape = "\\'";
                break;
            case '\0':
                // Not "\0": followed by a digit that would read as an octal escape.
                escape = "\\x00";
                break;
            default:
                escape = separatorAt(text, length, i, keepLineFeeds, next);
                break;
        }
        if (escape == nullptr) {
            continue;
        }
        out.append(text + run, i - run);
        if (*escape != '\0') {
            out += escape;
        }
        i = next - 1;
        run = next;
    }
    out.append(text + run, length - run);
}

bool SxBridgeJsBase::IsJsonValue(const std::string& text) {
    return IsJsonValue(text.data(), text.size());
}

bool SxBridgeJsBase::IsJsonValue(const char* text, size_t length) {
    // A NUL would end the parser's input early and hide what follows it; JSON never holds one.
    if (text == nullptr || length == 0 || std::memchr(text, '\0', length) != nullptr) {
        return false;
    }
    // Iterative: nesting depth costs heap, not stack. The encoding check reads every byte a
    // multi-byte sequence announces, even past a NUL: the copy ends in enough of them.
    std::string padded(text, length);
    padded.append(4, '\0');
    rapidjson::Reader reader;
    rapidjson::StringStream stream(padded.c_str());
    rapidjson::BaseReaderHandler<> handler;
    return !reader
                .Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
                    stream, handler)
                .IsError();
}

std::string SxBridgeJsBase::MessageCall(const std::string& fromId, const std::string& messageText,
                                        const std::string* payload, const std::string& mimeType) {
    return payload != nullptr
               ? MessageCall(fromId, messageText, payload->data(), payload->size(), mimeType)
               : MessageCall(fromId, messageText, nullptr, 0, mimeType);
}

std::string SxBridgeJsBase::MessageCall(const std::string& fromId, const std::string& messageText,
                                        const char* payload, size_t payloadLength,
                                        const std::string& mimeType) {
    const bool hasPayload = payload != nullptr && payloadLength != 0;
    std::string script;
    script.reserve(sizeof(kMessageCallStart) + fromId.size() + messageText.size() + 16 +
                   (hasPayload ? payloadLength + payloadLength / 8 : 0));
    script += kMessageCallStart;
    AppendEscaped(script, fromId.data(), fromId.size(), true);
    script += "', '";
    AppendEscaped(script, messageText.data(), messageText.size(), false);
    script += '\'';
    if (hasPayload) {
        if (mimeType == kJsonMimeType && IsJsonValue(payload, payloadLength)) {
            script += ", ";
            appendJsonValue(script, payload, payloadLength);
        } else {
            script += ", '";
            AppendEscaped(script, payload, payloadLength, true);
            script += '\'';
        }
    }
    script += ')';
    return script;
}

std::string SxBridgeJsBase::ViewStateCall(bool focused) {
    return std::string(kViewStateCallStart) + (focused ? "true" : "false") + ")";
}

bool SxBridgeJsBase::PostArgsCall(const std::string& key, std::string& script) {
    if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    script = std::string(kPostArgsCallStart) + key + ");";
    return true;
}

}  // namespace SX_2_3
