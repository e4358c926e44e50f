#include "testing/ExecedChild.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace ZT {
namespace test {
namespace {

const char kFlag[] = "--tarnby_execed_child=";

std::map<std::string, ChildFunction>& registry() {
    static std::map<std::string, ChildFunction> functions;
    return functions;
}

}  // namespace

bool RegisterExecedChild(const char* name, ChildFunction function) {
    registry()[name] = function;
    return true;
}

int RunExecedChild(const std::string& name, const std::vector<std::string>& arguments, int user) {
    // Everything the child needs is made before the fork.
    std::vector<std::string> words = {"execed-child", kFlag + name};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (user >= 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) {
            ::_exit(126);
        }
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MaybeRunExecedChild(int argc, char** argv, int& status) {
    if (argc < 2 || std::strncmp(argv[1], kFlag, sizeof kFlag - 1) != 0) {
        return false;
    }
    const auto found = registry().find(argv[1] + sizeof kFlag - 1);
    status = found == registry().end()
                 ? 125
                 : found->second(std::vector<std::string>(argv + 2, argv + argc));
    return true;
}

}  // namespace test
}  // namespace ZT
