/*
 * Runs a function registered by name in a new process of the same executable. Registration fills a
 * map, the parent passes the name in a flag as first argument, and the child's main hands its argv
 * to the lookup, which calls the function with the remaining arguments.
 */
#include "testing/ExecedChild.h"

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>

#include "testing/RunProgram.h"

namespace ZT {
namespace test {
namespace {

const char kFlag[] = "--tarnby_execed_child=";

// A local static is built on first use, so static initialisers in other source files can register
// in whatever order they run.
std::map<std::string, ChildFunction>& registry() {
    static std::map<std::string, ChildFunction> functions;
    return functions;
}

}  // namespace

bool RegisterExecedChild(const char* name, ChildFunction function) {
    registry()[name] = function;
    return true;
}

int RunExecedChild(const std::string& name, const std::vector<std::string>& arguments, int user,
                   int timeoutMilliseconds) {
    std::vector<std::string> command;
    if (user >= 0) {
        const std::string id = std::to_string(user);
        command = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
    std::error_code error;
    // Resolved in the parent, because inside setpriv the link would name setpriv itself.
    command.push_back(std::filesystem::read_symlink("/proc/self/exe", error).string());
    command.push_back(kFlag + name);
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ProgramResult result = RunProgram(command, {}, timeoutMilliseconds);
    // What the child wrote belongs to the test's output.
    std::cout << result.out << std::flush;
    std::cerr << result.err << std::flush;
    if (result.timedOut) {
        std::cerr << "the child " << name << " was still running after " << timeoutMilliseconds
                  << " ms and was killed\n";
    }
    return result.exitStatus;
}

bool MaybeRunExecedChild(int argc, char** argv, int& status) {
    if (argc < 2 || std::strncmp(argv[1], kFlag, sizeof kFlag - 1) != 0) {
        return false;
    }
    const auto found = registry().find(argv[1] + sizeof kFlag - 1);
    // An unknown name gives 125 and still returns true, as the flag was recognised.
    status = found == registry().end()
                 ? 125
                 : found->second(std::vector<std::string>(argv + 2, argv + argc));
    return true;
}

}  // namespace test
}  // namespace ZT
