#pragma once

#include <string>
#include <vector>

namespace ZT {

// Running a program for a client as the shell would have run the command line
// "'<program>' <words>", without a shell (the words split by CommandWords::Split).
class ProgramRunner {
  public:
    // The wait status a shell reports for a program it cannot find or run (127 << 8).
    static constexpr int kCannotRun = 32512;
    // Nothing was started.
    static constexpr int kNotStarted = -1;

    // The value of `key` written as key='value' somewhere in the line (a plain text search), or
    // empty when there is none or its closing quote is missing.
    static std::string SingleQuotedValue(const std::string& line, const std::string& key);

    // Starts the program with the arguments and waits for it: the raw wait status (the exit
    // code times 256 for a normal exit), kCannotRun when it cannot be executed, kNotStarted when
    // no process could be made.
    static int RunAndWait(const std::string& program, const std::vector<std::string>& arguments);
};

}  // namespace ZT
