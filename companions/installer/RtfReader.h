#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ZT {

// A stretch of text with one character style.
struct RtfRun {
    std::string text;  // UTF-8; paragraphs end in "\n"
    bool bold = false;
    bool italic = false;

    bool operator==(const RtfRun& other) const {
        return text == other.text && bold == other.bold && italic == other.italic;
    }
};

// Reads the text of a rich-text document for a plain text view: paragraphs and line breaks, bold
// and italic, "\'hh" characters (Windows-1252) and "\u" characters; font, colour and style tables,
// pictures, "\*" destinations and table rows are skipped, and everything else it does not know is
// ignored. Any bytes are safe input; text after a group nesting beyond kMaxDepth is dropped.
class RtfReader {
  public:
    static constexpr size_t kMaxDepth = 256;
    static constexpr size_t kMaxControlWordLength = 32;

    // Adjacent runs of one style are merged.
    static std::vector<RtfRun> Read(const std::string& document);
    // The text alone.
    static std::string PlainText(const std::string& document);
};

}  // namespace ZT
