/*
 * Splits a line in two stages: it first marks the positions that lie inside quotes, then walks the
 * text once and cuts at white space that is neither marked nor escaped. The single-quote mask has
 * to be complete before the double quotes are collected, because it decides which of them count.
 * ToArgumentVector puts the program name in front, so the result has the shape of a normal argv.
 */
#include "deploy/CommandLineTokenizer.h"

#include <cctype>

namespace ZT {

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Positions of the quotes of one kind that still count.
std::vector<size_t> positionsOf(const std::string& text, char quote,
                                const std::vector<bool>& ignored) {
    std::vector<size_t> positions;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == quote && !ignored[i]) {
            positions.push_back(i);
        }
    }
    return positions;
}

// Marks everything strictly between the paired quotes (first with second, third with fourth).
void maskPairs(const std::vector<size_t>& quotes, std::vector<bool>& inside) {
    // Needing a partner for every start leaves out a last odd quote: quotes at 3, 7 and 12 mark
    // only 4 to 6.
    for (size_t pair = 0; pair + 1 < quotes.size(); pair += 2) {
        for (size_t i = quotes[pair] + 1; i < quotes[pair + 1]; ++i) {
            inside[i] = true;
        }
    }
}

}  // namespace

CommandLineTokenizer::Result CommandLineTokenizer::Tokenize(const std::string& line,
                                                            std::vector<std::string>& words) {
    words.clear();
    size_t start = 0;
    while (start < line.size() && isSpace(line[start])) {
        ++start;
    }
    if (start == line.size()) {
        return Result::kBlank;
    }
    // The masks below index this shortened text, not the line.
    const std::string text = line.substr(start);

    // Nothing is ignored in the first pass, so a single quote counts even between double quotes.
    const std::vector<bool> none(text.size(), false);
    std::vector<bool> inSingle(text.size(), false);
    maskPairs(positionsOf(text, '\'', none), inSingle);

    const std::vector<size_t> doubleQuotes = positionsOf(text, '"', inSingle);
    if (doubleQuotes.size() % 2 != 0) {
        return Result::kUnbalancedDoubleQuotes;
    }
    std::vector<bool> inDouble(text.size(), false);
    maskPairs(doubleQuotes, inDouble);

    std::string word;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the one character before is looked at, so white space after two backslashes does
        // not split either.
        const bool escaped = i > 0 && text[i - 1] == '\\';
        if (isSpace(text[i]) && !escaped && !inSingle[i] && !inDouble[i]) {
            if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        } else {
            word += text[i];
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return Result::kOk;
}

CommandLineTokenizer::Result CommandLineTokenizer::ToArgumentVector(
    const std::string& line, std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    const Result result = Tokenize(line, words);
    // Clearing on failure too keeps words of an earlier line from being taken for this one.
    arguments.clear();
    if (result == Result::kOk) {
        arguments.reserve(words.size() + 1);
        arguments.emplace_back(kProgramName);
        for (std::string& word : words) {
            arguments.push_back(std::move(word));
        }
    }
    return result;
}

}  // namespace ZT
