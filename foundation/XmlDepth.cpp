#include "foundation/XmlDepth.h"

#include <algorithm>
#include <cctype>

namespace ZTL {

namespace {

bool startsWith(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The end of a construct that runs to `terminator`, or the end of the text.
size_t skipPast(const std::string& text, size_t at, const char* terminator) {
    const size_t found = text.find(terminator, at);
    return found == std::string::npos ? text.size()
                                      : found + std::char_traits<char>::length(terminator);
}

}  // namespace

int XmlNestingDepth(const std::string& text) {
    // Follows how the XML reader splits markup, ending each construct no later than it does, so
    // the count never falls below the reader's own recursion.
    int depth = 0;
    int deepest = 0;
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        if (startsWith(text, at, "<!--")) {
            at = skipPast(text, at + 4, "-->");
        } else if (startsWith(text, at, "<![CDATA[")) {
            at = skipPast(text, at + 9, "]]>");
        } else if (startsWith(text, at, "</")) {
            depth = depth > 0 ? depth - 1 : 0;
            at += 2;
        } else {
            const unsigned char next = at + 1 < text.size() ? text[at + 1] : 0;
            if (!(std::isalpha(next) || next == '_' || next >= 0x7f)) {
                // Declarations, processing instructions and unknown markup end at the first ">".
                at = skipPast(text, at + 1, ">");
                continue;
            }
            // A start tag: quoted attribute values may hold ">" and "/>".
            size_t i = at + 1;
            char previous = 0;
            bool closedAtOnce = false;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                if ((c == '"' || c == '\'') && previous == '=') {
                    const size_t close = text.find(c, i + 1);
                    i = close == std::string::npos ? text.size() : close;
                    previous = c;
                    continue;
                }
                if (c == '>') {
                    closedAtOnce = previous == '/';
                    break;
                }
                if (!std::isspace(static_cast<unsigned char>(c))) {
                    previous = c;
                }
            }
            if (!closedAtOnce) {
                ++depth;
                deepest = std::max(deepest, depth);
            }
            at = i;
        }
    }
    return deepest;
}

void ParseXmlText(TiXmlDocument& document, const std::string& text, TiXmlEncoding encoding) {
    // A UTF-8 sequence is at most four bytes, so a step from its lead byte ends on a NUL.
    constexpr size_t kPadding = 4;
    std::string padded;
    padded.reserve(text.size() + kPadding);
    padded.append(text).append(kPadding, '\0');
    document.Parse(padded.c_str(), nullptr, encoding);
}

}  // namespace ZTL
