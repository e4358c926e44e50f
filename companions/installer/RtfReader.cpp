/*
 * Turns an RTF document into runs of UTF-8 text marked bold or italic. A single pass over the
 * bytes sends braces to a stack of group states, backslashes to the control word and symbol
 * handlers, and other characters to emit, which alone adds to the runs. Hidden groups and table
 * rows are still parsed in full, so that braces stay balanced, but emit drops their text.
 * Malformed input raises no error: what cannot be understood is passed over or becomes U+FFFD.
 */
#include "companions/installer/RtfReader.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/Hex.h"

namespace ZT {

namespace {

// Windows-1252 in 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Groups whose text is never shown when they open with these words.
const char* const kSkippedDestinations[] = {
    "fonttbl",  "colortbl", "stylesheet", "info",      "pict",      "header",   "headerl",
    "headerr",  "headerf",  "footer",     "footerl",   "footerr",   "footerf",  "listtable",
    "listoverridetable",    "rsidtbl",    "generator", "xmlnstbl",  "themedata", "object",
    "colorschememapping",   "latentstyles", "datastore", "filetbl", "revtbl",   "fldinst",
    "footnote", "annotation", "bkmkstart", "bkmkend"};

// Control words that stand for one character.
struct CharacterWord {
    const char* word;
    const char* text;
};
const CharacterWord kCharacterWords[] = {
    {"par", "\n"},          {"line", "\n"},         {"sect", "\n"},    {"page", "\n"},
    {"tab", "\t"},          {"emdash", "\u2014"},   {"endash", "\u2013"},
    {"lquote", "\u2018"},   {"rquote", "\u2019"},   {"ldblquote", "\u201C"},
    {"rdblquote", "\u201D"}, {"bullet", "\u2022"},  {"emspace", "\u2003"},
    {"enspace", "\u2002"}};

// Surrogates have no UTF-8 form of their own, so a lone one becomes U+FFFD. Example: 0x20AC takes
// the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t code) {
    if (code >= 0xD800 && code <= 0xDFFF) {
        code = 0xFFFD;
    }
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Bytes outside 0x80..0x9F equal their code point and pass unchanged; 0x93 reads entry 19 of the
// table, U+201C.
uint32_t fromCp1252(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
}

// What a group inherits from the one around it and gives back at its closing brace. State that
// must outlive a brace, such as the table row flag, belongs in the parser instead.
struct GroupState {
    bool bold = false;
    bool italic = false;
    bool skipped = false;  // a destination whose text is not shown
    int unicodeSkip = 1;   // fallback characters after "\u" (\ucN)
};

// Serves one document: run() moves the collected runs out. It keeps a reference to the input,
// which has to outlive it.
class Parser {
  public:
    explicit Parser(const std::string& input) : _in(input) {}

    std::vector<RtfRun> run() {
        // The bottom entry stands for the document outside all braces and is never popped, so
        // state() always has an element.
        _stack.push_back(GroupState());
        while (_pos < _in.size()) {
            const char c = _in[_pos++];
            switch (c) {
                case '{':
                    openGroup();
                    break;
                case '}':
                    closeGroup();
                    break;
                case '\\':
                    controlSequence();
                    break;
                case '\r':
                case '\n':
                case '\0':
                    break;
                default:
                    if (_pendingSkip > 0) {
                        --_pendingSkip;
                    } else if (static_cast<unsigned char>(c) >= 0x80) {
                        emitCode(fromCp1252(static_cast<unsigned char>(c)));  // not 7-bit
                    } else {
                        emit(std::string(1, c));
                    }
            }
        }
        if (_highSurrogate != 0) {
            emit("");  // the unpaired half at the end
        }
        return std::move(_runs);
    }

  private:
    GroupState& state() { return _stack.back(); }

    void openGroup() {
        // A brace ends the fallback text, even when fewer characters than announced have come.
        _pendingSkip = 0;
        if (_stack.size() >= RtfReader::kMaxDepth) {
            ++_overflow;  // too deep: what it holds is dropped
            return;
        }
        // Copied out first, then pushed: the new group starts with the formatting and the hidden
        // flag of its parent, so all groups nested in a hidden one are hidden too.
        const GroupState inherited = _stack.back();
        _stack.push_back(inherited);
        _groupStart = true;
    }

    void closeGroup() {
        _pendingSkip = 0;
        // Closing braces are matched to the uncounted deep groups first, so the stack pops only
        // for groups that were pushed. A stray brace at the bottom changes nothing.
        if (_overflow > 0) {
            --_overflow;
        } else if (_stack.size() > 1) {
            _stack.pop_back();
        }
        _groupStart = false;
    }

    // The one way into the runs. An empty text adds nothing but still flushes a waiting high
    // surrogate, which run() uses at the end of the input.
    void emit(const std::string& text) {
        _groupStart = false;
        if (_highSurrogate != 0) {
            // Cleared before the nested call, which would otherwise recurse without end.
            _highSurrogate = 0;  // a high half without its pair
            emit("\xEF\xBF\xBD");
        }
        if (text.empty()) {
            return;
        }
        if (state().skipped || _overflow > 0 || _inTableRow) {
            return;
        }
        const GroupState& s = state();
        // Text in the format of the last run extends it, even across groups: "{\b A}{\b B}" gives
        // one bold run "AB".
        if (!_runs.empty() && _runs.back().bold == s.bold && _runs.back().italic == s.italic) {
            _runs.back().text += text;
        } else {
            _runs.push_back({text, s.bold, s.italic});
        }
    }

    void emitCode(uint32_t code) {
        std::string text;
        appendUtf8(text, code);
        emit(text);
    }

    void controlSequence() {
        if (_pos >= _in.size()) {
            return;
        }
        const char c = _in[_pos];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++_pos;
            controlSymbol(c);
            return;
        }
        std::string word;
        while (_pos < _in.size() && std::isalpha(static_cast<unsigned char>(_in[_pos]))) {
            // Letters beyond the limit are consumed but not kept, so they do not leak into the
            // text.
            if (word.size() < RtfReader::kMaxControlWordLength) {
                word += _in[_pos];
            }
            ++_pos;
        }
        bool hasParameter = false;
        bool negative = false;
        long parameter = 0;
        if (_pos < _in.size() && _in[_pos] == '-') {
            negative = true;
            ++_pos;
        }
        while (_pos < _in.size() && std::isdigit(static_cast<unsigned char>(_in[_pos]))) {
            hasParameter = true;
            // Stops growing at nine digits, at most 999999999, so a long number cannot overflow
            // even a 32-bit long; further digits are consumed and ignored.
            if (parameter < 100000000) {
                parameter = parameter * 10 + (_in[_pos] - '0');
            }
            ++_pos;
        }
        if (negative) {
            parameter = -parameter;
        }
        if (_pos < _in.size() && _in[_pos] == ' ') {
            ++_pos;  // the delimiter belongs to the word
        }
        controlWord(word, hasParameter, parameter);
    }

    void controlSymbol(char c) {
        const bool groupStart = _groupStart;
        switch (c) {
            case '\\':
            case '{':
            case '}':
                emit(std::string(1, c));
                break;
            case '~':
                emitCode(0x00A0);
                break;
            case '_':
                emitCode(0x2011);
                break;
            case '\'': {
                if (_pos + 2 <= _in.size()) {
                    const int high = ZT::HexDigitValue(_in[_pos]);
                    const int low = ZT::HexDigitValue(_in[_pos + 1]);
                    // Both characters are consumed even when they are not hex digits; such a pair
                    // shows nothing. A valid pair counts as one fallback character.
                    _pos += 2;
                    if (high >= 0 && low >= 0) {
                        if (_pendingSkip > 0) {
                            --_pendingSkip;
                        } else {
                            emitCode(fromCp1252(static_cast<unsigned char>(high * 16 + low)));
                        }
                    }
                } else {
                    _pos = _in.size();
                }
                break;
            }
            case '*':
                // An ignorable destination: its group is not shown.
                if (groupStart) {
                    state().skipped = true;
                }
                break;
            case '\r':
            case '\n':
                emit("\n");  // "\" before a line end is a paragraph
                break;
            default:
                break;  // "\-" and other symbols show nothing
        }
        // "\*" keeps the group start open, so the destination word after it is still recognised;
        // other symbols end it.
        _groupStart = groupStart && c == '*';
    }

    void controlWord(const std::string& word, bool hasParameter, long parameter) {
        const bool groupStart = _groupStart;
        _groupStart = false;
        // These words hide a group only as its first word. Later in a group the same word has no
        // effect on the text.
        if (groupStart) {
            for (const char* destination : kSkippedDestinations) {
                if (word == destination) {
                    state().skipped = true;
                    return;
                }
            }
        }
        if (word == "b") {
            // "\b" and "\b1" switch on, "\b0" switches off; "\i" works alike.
            state().bold = !hasParameter || parameter != 0;
        } else if (word == "i") {
            state().italic = !hasParameter || parameter != 0;
        } else if (word == "plain") {
            state().bold = false;
            state().italic = false;
        } else if (word == "uc") {
            state().unicodeSkip = hasParameter && parameter >= 0 && parameter < 16
                                      ? static_cast<int>(parameter) : 1;
        } else if (word == "u" && hasParameter) {
            unicode(parameter);
        } else if (word == "bin" && hasParameter && parameter > 0) {
            // Raw bytes follow, which may contain braces or backslashes and must not be parsed.
            // The jump is clamped to the end of the input.
            const size_t left = _in.size() - _pos;
            _pos += std::min(static_cast<size_t>(parameter), left);
        } else if (word == "trowd") {
            // Text is dropped from here up to "\row", whatever groups open or close in between.
            _inTableRow = true;
        } else if (word == "row") {
            _inTableRow = false;
        } else {
            // A word not found here either is ignored, while the text after it still shows.
            for (const CharacterWord& character : kCharacterWords) {
                if (word == character.word) {
                    emit(character.text);
                    return;
                }
            }
        }
    }

    void unicode(long parameter) {
        // The parameter is a signed 16-bit number, so values above 32767 arrive negative: -3913
        // becomes 61623, 0xF0B7. Anything still out of range ends up above 0xFFFF and is replaced.
        uint32_t code = static_cast<uint32_t>(parameter < 0 ? parameter + 65536 : parameter);
        if (code > 0xFFFF) {
            code = 0xFFFD;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (_highSurrogate != 0) {
                emitCode(0xFFFD);
            }
            _highSurrogate = code;  // its pair follows as the next "\u"
        } else if (code >= 0xDC00 && code <= 0xDFFF && _highSurrogate != 0) {
            const uint32_t high = _highSurrogate;
            _highSurrogate = 0;
            // Example: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            emitCode(0x10000 + ((high - 0xD800) << 10) + (code - 0xDC00));
        } else {
            emitCode(code);
        }
        // Set for each half of a pair as well; skipped fallback characters never reach emit, so
        // the waiting high half survives them.
        _pendingSkip = state().unicodeSkip;
    }

    const std::string& _in;
    size_t _pos = 0;
    std::vector<GroupState> _stack;
    // Open groups beyond the depth limit; while it is above zero, emit drops everything.
    size_t _overflow = 0;
    // True from an opening brace until text or a control word other than a leading "\*" follows.
    bool _groupStart = false;
    bool _inTableRow = false;
    int _pendingSkip = 0;
    uint32_t _highSurrogate = 0;
    std::vector<RtfRun> _runs;
};

}  // namespace

std::vector<RtfRun> RtfReader::Read(const std::string& document) {
    return Parser(document).run();
}

// Runs are joined without separators, since paragraph breaks and tabs are already part of their
// text.
std::string RtfReader::PlainText(const std::string& document) {
    std::string text;
    for (const RtfRun& run : Read(document)) {
        text += run.text;
    }
    return text;
}

}  // namespace ZT
