#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ZT {
namespace test {

// How a child program ended and what it wrote.
struct ProgramResult {
    std::string out;
    std::string err;
    int exitStatus = -1;  // -1 unless it exited
    int signal = 0;       // the signal that ended it, 0 when none
    bool timedOut = false;

    bool exited(int status) const { return signal == 0 && !timedOut && exitStatus == status; }
};

// A built program run as a child under the test's root (it inherits TARNBY_ROOT, HOME and the
// XDG folders), started with an argument vector, never through a shell. Standard output and
// error are pipes; standard input is a pipe fed with `input`, or a pseudo-terminal (the child's
// controlling terminal) that the test writes to. The destructor kills a child still running.
class ChildProgram {
  public:
    // Long enough for a sanitizer build on a busy machine; a passing test never waits this long.
    static constexpr int kDefaultTimeoutMilliseconds = 60000;

    struct Options {
        // "NAME=value" sets or replaces a variable, "NAME" alone removes it.
        std::vector<std::string> environment;
        std::string input;           // written to the standard input pipe, which is then closed
        bool terminal = false;       // standard input is a pseudo-terminal instead
        std::string workingDirectory;  // empty: the test's own
    };

    explicit ChildProgram(std::vector<std::string> arguments, Options options);
    ChildProgram(std::vector<std::string> arguments) : ChildProgram(std::move(arguments), {}) {}
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool start();
    pid_t pid() const { return _pid; }
    // The pseudo-terminal's side that the test holds; -1 without one.
    int terminal() const { return _terminal; }
    bool writeInput(const std::string& text);
    bool signal(int signalNumber);

    // Reads output until `text` shows in standard output or error; false when the child ended
    // or the time ran out first.
    bool waitForOutput(const std::string& text, int milliseconds = kDefaultTimeoutMilliseconds);
    // Reads until the child ended and closed its output; a child still running after the time
    // is killed and reported as timed out.
    ProgramResult wait(int milliseconds = kDefaultTimeoutMilliseconds);
    // Output read so far.
    const std::string& out() const { return _result.out; }
    const std::string& err() const { return _result.err; }

  private:
    // Reads what is ready within `milliseconds`; false once both pipes are closed.
    bool pump(int milliseconds);
    void reap(bool block);

    std::vector<std::string> _arguments;
    Options _options;
    pid_t _pid = -1;
    int _out = -1;
    int _err = -1;
    int _in = -1;
    int _terminal = -1;
    bool _reaped = false;
    ProgramResult _result;
};

// Runs the program to its end.
ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const ChildProgram::Options& options = {},
                         int timeoutMilliseconds = ChildProgram::kDefaultTimeoutMilliseconds);

}  // namespace test
}  // namespace ZT
