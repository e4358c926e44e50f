#pragma once

#include <cstdint>
#include <string>

namespace ZT {

// The command texts that the application sends the privileged helper in "runCommand", one type
// per command: `write` makes the wire text and `parse` reads it back, so the two sides cannot
// drift apart. The helper runs the texts through the deploy command language, whose words are
// split at white space and take quotes and backslashes as syntax: a value that is to stand as
// one word may hold none of those, nor '='.
namespace StagehandCommands {

// Whether the value can stand as one word of the command language.
bool IsWord(const std::string& value);

// The text between "<key>='" and the next single quote, searched from the left; empty when the
// key or the closing quote is missing.
std::string SingleQuotedValue(const std::string& text, const std::string& key);

// "command=uninstall identifier=<id> version=<version> taskId=<n> ", handed to the uninstaller.
struct Uninstall {
    static constexpr const char* kWord = "command=uninstall";

    std::string identifier;
    std::string version;
    int64_t taskId = 0;

    // Throws std::invalid_argument when the identifier or the version is no word.
    std::string write() const;
    // True for a text of kWord and the three keys once each; the fields are set only then.
    static bool parse(const std::string& text, Uninstall& command);
    // Whether the helper takes the text for this command.
    static bool matches(const std::string& text);
};

// "command=runqv1 qv1params='<parameters>'": qv1's arguments in single quotes.
struct RunQv1 {
    static constexpr const char* kWord = "command=runqv1";
    static constexpr const char* kParametersKey = "qv1params";

    std::string parameters;

    // Throws std::invalid_argument for parameters holding a single quote.
    std::string write() const;
    // True for a text that holds kWord; the parameters as the helper reads them.
    static bool parse(const std::string& text, RunQv1& command);
    static bool matches(const std::string& text);
};

// "repair=<identifiers>": the deploy engine repairs the comma-separated products.
struct Repair {
    static constexpr const char* kKey = "repair=";

    std::string products;

    // Throws std::invalid_argument when the products are no word.
    std::string write() const;
    // True for a text that is kKey and one word.
    static bool parse(const std::string& text, Repair& command);
};

}  // namespace StagehandCommands
}  // namespace ZT
