#pragma once

#include <string>
#include <vector>

#include "testing/RunProgram.h"

namespace ZT {
namespace test {

// Work a test runs in a process of its own, started afresh from the test executable (through
// RunProgram, as another user through setpriv). A plain forked child of a process with threads (a
// service, listeners, the job pools) may only call async-signal-safe functions: a lock that
// another thread held at the fork (the allocator's, a logger's) stays locked in the child for ever.
// The child shares the test's root and environment; it exits with the function's result.
using ChildFunction = int (*)(const std::vector<std::string>& arguments);

// Called by TARNBY_EXECED_CHILD at start-up.
bool RegisterExecedChild(const char* name, ChildFunction function);

// Runs the registered function `name` with `arguments` in a new process of the test executable,
// as `user` (and the group of the same number) when it is not negative, and waits for it: its exit
// status, or -1 when it ended by a signal or ran past `timeoutMilliseconds` (said on the test's
// error output). Its output is copied to the test's.
int RunExecedChild(const std::string& name, const std::vector<std::string>& arguments,
                   int user = -1,
                   int timeoutMilliseconds = ChildProgram::kDefaultTimeoutMilliseconds);

// For the test main: with "--tarnby_execed_child=<name>" first, runs that function and returns
// true with its result in `status`.
bool MaybeRunExecedChild(int argc, char** argv, int& status);

}  // namespace test
}  // namespace ZT

// Defines and registers a child function: TARNBY_EXECED_CHILD(RegisterAsNobody) { ... } with
// `arguments` in scope; run it with RunExecedChild("RegisterAsNobody", {...}, user).
#define TARNBY_EXECED_CHILD(name)                               \
    static int name(const std::vector<std::string>& arguments); \
    [[maybe_unused]] static const bool name##Registered =       \
        ::ZT::test::RegisterExecedChild(#name, name);           \
    static int name(const std::vector<std::string>& arguments)
