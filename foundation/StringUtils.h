#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZT {

// Splits at every occurrence of the delimiter. Empty parts are kept, so "a,,b" gives three parts
// and an empty text gives one empty part. An empty delimiter gives the whole text as one part.
std::vector<std::string> StringSplit(const std::string& text, const std::string& delimiter);

// Non-overlapping occurrences of the needle counted from the left; 0 when either is empty.
uint32_t SubstringCount(const std::string& text, const std::string& needle);

// A copy of the text with the ASCII letters A to Z lower-cased; every other byte stays as it is.
std::string LowerAscii(std::string text);

// A copy of the text without its leading and trailing spaces, tabs, carriage returns and line
// feeds.
std::string TrimBlanks(const std::string& text);

// Text for an element or a double-quoted attribute of HTML or XML: & < > " escaped, every other
// byte as it is.
std::string EscapeMarkup(const std::string& text);
// The same for an XML 1.0 document, which also escapes ' and leaves out the control characters
// that XML does not allow (all below 0x20 but tab and line feed).
std::string EscapeXml(const std::string& text);

// A copy of the text with every occurrence of the token replaced. An empty token changes nothing.
std::string replaceAllTokens(const std::string& text, const std::string& token,
                             const std::string& replacement);

// UTF-8 form of NUL-terminated UTF-16 text; ill-formed sequences are skipped.
std::string UTF16toUTF8(const char16_t* text);
std::string UTF16toUTF8(const std::u16string& text);

// Number of complete code points of NUL-terminated UTF-8 text. A malformed sequence ends the
// count and is reported on standard error.
size_t UTF8CodePoints(const char* text);

// Decodes the code points of NUL-terminated UTF-8 text into the array, followed by 0, and returns
// their number. Returns 0 and leaves the array untouched when it cannot hold them all plus the 0.
size_t UTF8toUTF32(const char* text, uint32_t* out, size_t capacity);

}  // namespace ZT
