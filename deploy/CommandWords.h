#pragma once

#include <string>
#include <vector>

namespace ZT {

// Splitting a command text into an argument vector as a shell splits plain and double-quoted
// words, with no expansion of any kind, so that the words can be run without a shell.
class CommandWords {
  public:
    // Characters that give a shell text a meaning beyond words; a command that holds one is not
    // what it seems once split, so it is refused rather than run.
    static constexpr const char* kShellSyntax = "|;&<>$*?`\n";

    // Plain words separated by white space, double-quoted parts (in which a backslash escapes
    // only '"', '\\', '$', '`' and a line feed) and backslash escapes outside quotes. Every other
    // character is literal. False (no words) for an unterminated double quote or a trailing
    // backslash.
    static bool Split(const std::string& text, std::vector<std::string>& words);
    // As Split, and false (no words) for a text that holds any of kShellSyntax.
    static bool SplitRefusingShellSyntax(const std::string& text, std::vector<std::string>& words);
};

}  // namespace ZT
