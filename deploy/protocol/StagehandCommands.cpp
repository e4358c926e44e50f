/*
 * Converts the uninstall, qv1 and repair commands to and from the text sent to the helper. Each
 * write() throws std::invalid_argument for a value that would break the format, and each parse()
 * returns false and leaves its output untouched when the text does not fit.
 */
#include "deploy/protocol/StagehandCommands.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace ZT {
namespace StagehandCommands {

namespace {

constexpr const char* kIdentifierKey = "identifier";
constexpr const char* kVersionKey = "version";
constexpr const char* kTaskIdKey = "taskId";

// Splits on runs of whitespace, so the trailing space that Uninstall::write() adds yields no extra
// word.
std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

bool readWholeNumber(const std::string& text, int64_t& number) {
    if (text.empty()) {
        return false;
    }
    // strtoll reports overflow only through errno and does not clear it on success, so an older
    // error would look like a bad number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be used up: for "12x" parsing stops at index 2 of 3, and the number is
    // refused.
    if (errno != 0 || end != text.c_str() + text.size()) {
        return false;
    }
    number = value;
    return true;
}

}  // namespace

bool IsWord(const std::string& value) {
    if (value.empty()) {
        return false;
    }
    // The unsigned type matters: bytes from 0x80 up, as in UTF-8 text, pass, whereas as negative
    // chars they would fall below 0x20 and be refused.
    for (const unsigned char c : value) {
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '=' || c == '\\') {
            return false;
        }
    }
    return true;
}

std::string SingleQuotedValue(const std::string& text, const std::string& key) {
    // For key "a" and text "a='b c'", the match is at 0, the value begins at 0 + 1 + 2 = 3 and the
    // closing quote is at 6, giving "b c". A missing key, an unclosed quote and an empty value all
    // return an empty string.
    const size_t found = text.find(key + "='");
    if (found == std::string::npos) {
        return std::string();
    }
    const size_t begin = found + key.size() + 2;
    const size_t end = text.find('\'', begin);
    if (end == std::string::npos) {
        return std::string();
    }
    return text.substr(begin, end - begin);
}

std::string Uninstall::write() const {
    if (!IsWord(identifier)) {
        throw std::invalid_argument("The product identifier cannot be sent to the helper");
    }
    if (!IsWord(version)) {
        throw std::invalid_argument("The product version cannot be sent to the helper");
    }
    return std::string(kWord) + " " + kIdentifierKey + "=" + identifier + " " + kVersionKey + "=" +
           version + " " + kTaskIdKey + "=" + std::to_string(taskId) + " ";
}

bool Uninstall::parse(const std::string& text, Uninstall& command) {
    const std::vector<std::string> words = wordsOf(text);
    if (words.size() != 4 || words[0] != kWord) {
        return false;
    }
    std::map<std::string, std::string> values;
    for (size_t i = 1; i < words.size(); ++i) {
        const size_t equals = words[i].find('=');
        // Splits at the first '='. A repeated key makes emplace fail, so with three pairs and
        // three required keys, no unknown key gets through, whatever the order.
        if (equals == std::string::npos ||
            !values.emplace(words[i].substr(0, equals), words[i].substr(equals + 1)).second) {
            return false;
        }
    }
    Uninstall read;
    const auto identifier = values.find(kIdentifierKey);
    const auto version = values.find(kVersionKey);
    const auto taskId = values.find(kTaskIdKey);
    if (identifier == values.end() || version == values.end() || taskId == values.end() ||
        !IsWord(identifier->second) || !IsWord(version->second) ||
        !readWholeNumber(taskId->second, read.taskId)) {
        return false;
    }
    read.identifier = identifier->second;
    read.version = version->second;
    command = read;
    return true;
}

bool Uninstall::matches(const std::string& text) {
    return text.find(kWord) != std::string::npos;
}

std::string RunQv1::write() const {
    // A quote inside the parameters would end the value early when SingleQuotedValue reads it
    // back; spaces are fine.
    if (parameters.find('\'') != std::string::npos) {
        throw std::invalid_argument("The qv1 parameters cannot be sent to the helper");
    }
    return std::string(kWord) + " " + kParametersKey + "='" + parameters + "'";
}

bool RunQv1::parse(const std::string& text, RunQv1& command) {
    if (!matches(text)) {
        return false;
    }
    command.parameters = SingleQuotedValue(text, kParametersKey);
    return true;
}

bool RunQv1::matches(const std::string& text) {
    return text.find(kWord) != std::string::npos;
}

std::string Repair::write() const {
    if (!IsWord(products)) {
        throw std::invalid_argument("The products to repair cannot be sent to the helper");
    }
    return std::string(kKey) + products;
}

bool Repair::parse(const std::string& text, Repair& command) {
    const std::string prefix = kKey;
    // Text shorter than the prefix already compares unequal, so substr is never called past the
    // end, where it would throw. Nothing after the prefix is refused by IsWord.
    if (text.compare(0, prefix.size(), prefix) != 0 || !IsWord(text.substr(prefix.size()))) {
        return false;
    }
    command.products = text.substr(prefix.size());
    return true;
}

}  // namespace StagehandCommands
}  // namespace ZT
