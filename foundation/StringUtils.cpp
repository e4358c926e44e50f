#include "foundation/StringUtils.h"

#include <cstdio>

#include <boost/locale/encoding_utf.hpp>

namespace ZT {

std::vector<std::string> StringSplit(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> parts;
    if (delimiter.empty()) {
        parts.push_back(text);
        return parts;
    }
    size_t start = 0;
    for (size_t found = text.find(delimiter); found != std::string::npos;
         found = text.find(delimiter, start)) {
        parts.push_back(text.substr(start, found - start));
        start = found + delimiter.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

uint32_t SubstringCount(const std::string& text, const std::string& needle) {
    if (text.empty() || needle.empty()) {
        return 0;
    }
    uint32_t count = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string TrimBlanks(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

namespace {

std::string escapeMarkup(const std::string& text, bool xml) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += xml ? "&apos;" : "'";
                break;
            default:
                if (!xml || static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace

std::string EscapeMarkup(const std::string& text) {
    return escapeMarkup(text, false);
}

std::string EscapeXml(const std::string& text) {
    return escapeMarkup(text, true);
}

std::string replaceAllTokens(const std::string& text, const std::string& token,
                             const std::string& replacement) {
    std::string result = text;
    if (token.empty()) {
        return result;
    }
    // A replacement shorter than the token shrinks the text at every step, so an occurrence that
    // it forms with the text around it is replaced too ("aabb" without "ab" becomes empty). Any
    // other replacement could recreate the token for ever, so it is applied once, left to right.
    const bool rescan = replacement.size() < token.size();
    size_t pos = result.find(token);
    while (pos != std::string::npos) {
        result.replace(pos, token.size(), replacement);
        size_t next = pos + replacement.size();
        if (rescan) {
            // Nothing before pos matched, so a new occurrence starts at most one token earlier.
            next = pos >= token.size() - 1 ? pos - (token.size() - 1) : 0;
        }
        pos = result.find(token, next);
    }
    return result;
}

std::string UTF16toUTF8(const char16_t* text) {
    if (text == nullptr) {
        return std::string();
    }
    return boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
}

std::string UTF16toUTF8(const std::u16string& text) {
    return UTF16toUTF8(text.c_str());
}

namespace {

// Length of the code point that a lead byte starts, 0 for a byte that cannot lead.
int leadLength(unsigned char byte) {
    if (byte < 0x80) {
        return 1;
    }
    if (byte >= 0xC0 && byte <= 0xDF) {
        return 2;
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        return 3;
    }
    if (byte >= 0xF0 && byte <= 0xF7) {
        return 4;
    }
    return 0;
}

}  // namespace

size_t UTF8CodePoints(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t count = 0;
    while (*p != 0) {
        const int length = leadLength(*p);
        if (length == 0) {
            return count;
        }
        for (int i = 1; i < length; ++i) {
            if (p[i] == 0) {
                std::fputs("utf8_strnlen: string is NUL-terminated in the middle of a codepoint.\n",
                           stderr);
                return count;
            }
            if ((p[i] & 0xC0) != 0x80) {
                std::fputs("utf8_strnlen: invalid byte in codepoint.\n", stderr);
                return count;
            }
        }
        p += length;
        ++count;
    }
    return count;
}

size_t UTF8toUTF32(const char* text, uint32_t* out, size_t capacity) {
    const size_t count = UTF8CodePoints(text);
    if (out == nullptr || capacity < count + 1) {
        std::fputs("utf8_to_utf32: buffer is NULL or too small.\n", stderr);
        return 0;
    }
    static const unsigned char kPayloadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < count; ++i) {
        const int length = leadLength(*p);
        if (length == 0) {
            std::fputs("utf8_to_utf32: invalid byte in UTF8 string.\n", stderr);
            return 0;
        }
        uint32_t codePoint = *p & kPayloadMask[length];
        for (int k = 1; k < length; ++k) {
            codePoint = (codePoint << 6) | (p[k] & 0x3F);
        }
        out[i] = codePoint;
        p += length;
    }
    out[count] = 0;
    return count;
}

}  // namespace ZT
