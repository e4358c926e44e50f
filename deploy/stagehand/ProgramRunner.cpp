/*
 * Starts a program directly from an argument list and blocks the calling thread until it ends,
 * handing back one int that mixes raw wait statuses with two codes of its own. The quoted-value
 * lookup is passed on to the protocol's command code.
 */
#include "deploy/stagehand/ProgramRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "deploy/protocol/StagehandCommands.h"

extern char** environ;

namespace ZT {

std::string ProgramRunner::SingleQuotedValue(const std::string& line, const std::string& key) {
    return StagehandCommands::SingleQuotedValue(line, key);
}

int ProgramRunner::RunAndWait(const std::string& program,
                              const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // Two slots go beyond the arguments, for the program's name and the closing null: three words
    // make five entries. The pointers borrow from `program` and `arguments`, which outlive the
    // spawn.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    // The program gets standard streams of its own and nothing else the helper holds (its
    // clients' sockets, its log).
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        // glibc reports a failed exec here, after the child has gone.
        return error == EAGAIN || error == ENOMEM ? kNotStarted : kCannotRun;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return kNotStarted;
        }
    }
    // Exit code 3 comes back as 768, death by signal 9 as 9.
    return status;
}

}  // namespace ZT
