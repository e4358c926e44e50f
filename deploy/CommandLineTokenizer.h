#pragma once

#include <string>
#include <vector>

namespace ZT {

// Splits a command line of the deploy language into its words. White space separates words
// except right after a backslash or inside a pair of quotes: single quotes pair first (a last
// unpaired one is ignored, and double quotes inside a pair do not count), then double quotes.
// Quotes and backslashes stay in the words: "dir=\"/a b\"" is one word with both quotes.
class CommandLineTokenizer {
  public:
    enum class Result {
        kOk,
        kBlank,                   // nothing but white space
        kUnbalancedDoubleQuotes,  // an odd number of double quotes outside single-quote pairs
    };

    // The program name that leads every argument vector built from a line.
    static constexpr const char* kProgramName = "./ztdeploy";

    static Result Tokenize(const std::string& line, std::vector<std::string>& words);
    // kProgramName followed by the words.
    static Result ToArgumentVector(const std::string& line, std::vector<std::string>& arguments);
};

}  // namespace ZT
