/*
 * Splits text into words with the double-quote and backslash rules of a POSIX shell, removing the
 * quoting but expanding nothing. Single quotes are ordinary characters to Split. Both functions
 * leave the list empty when they return false.
 */
#include "deploy/CommandWords.h"

#include <cctype>

namespace ZT {

bool CommandWords::Split(const std::string& text, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    // Kept apart from word.empty() so that "" yields an empty word instead of none.
    bool inWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            inWord = true;
            for (++i;; ++i) {
                if (i >= text.size()) {
                    words.clear();
                    return false;
                }
                if (text[i] == '"') {
                    break;
                }
                // Between quotes a backslash escapes just these five characters; before any other
                // it stays in the word, so "a\b" keeps all three characters.
                if (text[i] == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' ||
                     text[i + 1] == '`' || text[i + 1] == '\n')) {
                    ++i;
                    if (text[i] == '\n') {
                        continue;  // a line continuation
                    }
                }
                word += text[i];
            }
        } else if (c == '\\') {
            if (i + 1 >= text.size()) {
                words.clear();
                return false;
            }
            ++i;
            // An escaped line break vanishes without starting a word or ending one.
            if (text[i] != '\n') {
                word += text[i];
                inWord = true;
            }
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return true;
}

bool CommandWords::SplitRefusingShellSyntax(const std::string& text,
                                            std::vector<std::string>& words) {
    words.clear();
    // The raw text is searched, so these characters are refused even when quoted or escaped.
    if (text.find_first_of(kShellSyntax) != std::string::npos) {
        return false;
    }
    return Split(text, words);
}

}  // namespace ZT
