#pragma once

#include <cstddef>
#include <string>

namespace ZT {
namespace test {

// Loading a test executable that links the web engine costs about a tenth of a second, and ctest
// starts a process for every test case. A case server is the executable loaded once: for each
// case that `tarnby_run_case` (ctest's command for a case) asks for, it forks a process that runs
// that case alone with the client's standard output and error, and answers with the case's wait
// status. Every case still runs in a process and under a test root of its own.
//
// The server listens on an abstract local socket whose name the client derives from everything
// the case would inherit from it (executable and its build time, folder, environment), so a
// rebuilt executable or another run's settings get a server of their own and nothing is left on
// disk. It ends once it has been idle for a few seconds.
//
// The protocol, one message each on a SOCK_SEQPACKET connection: the client sends the case name
// with its standard output and error as SCM_RIGHTS; the server answers kStarted once the case's
// process exists, then the case's wait status (an int). A client that goes away has its case
// killed with its process group.
namespace CaseServer {

constexpr size_t kMaxCaseName = 4096;
constexpr int kStarted = -1;

// Serves cases on the abstract socket `name` until idle; returns at once when another process
// serves that name already. `runCase` runs in each forked process and returns its exit code.
int serve(const std::string& name, int (*runCase)(const std::string& caseName));

}  // namespace CaseServer

}  // namespace test
}  // namespace ZT
