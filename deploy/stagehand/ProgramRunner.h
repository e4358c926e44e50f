#pragma once

#include <string>
#include <vector>

namespace ZT {

// Running a program for a client as the shell would have run the command line
// "'<program>' <words>", without a shell: the words split as a shell splits plain and
// double-quoted words, with no expansion of any kind.
class ProgramRunner {
  public:
    // The wait status a shell reports for a program it cannot find or run (127 << 8).
    static constexpr int kCannotRun = 32512;
    // Nothing was started.
    static constexpr int kNotStarted = -1;

    // Plain words separated by white space, double-quoted parts (in which a backslash escapes
    // only '"', '\\', '$', '`' and a line feed) and backslash escapes outside quotes. Every other
    // character, ';', '$(', '|' and single quotes included, is literal. False for an unterminated
    // double quote or a trailing backslash.
    static bool SplitWords(const std::string& text, std::vector<std::string>& words);

    // The value of `key` written as key='value' somewhere in the line (a plain text search), or
    // empty when there is none or its closing quote is missing.
    static std::string SingleQuotedValue(const std::string& line, const std::string& key);

    // Starts the program with the arguments and waits for it: the raw wait status (the exit
    // code times 256 for a normal exit), kCannotRun when it cannot be executed, kNotStarted when
    // no process could be made.
    static int RunAndWait(const std::string& program, const std::vector<std::string>& arguments);
};

}  // namespace ZT
