#include "deploy/stagehand/ProgramRunner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>

extern char** environ;

namespace ZT {

bool ProgramRunner::SplitWords(const std::string& text, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            inWord = true;
            for (++i;; ++i) {
                if (i >= text.size()) {
                    return false;
                }
                if (text[i] == '"') {
                    break;
                }
                if (text[i] == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' ||
                     text[i + 1] == '`' || text[i + 1] == '\n')) {
                    ++i;
                    if (text[i] == '\n') {
                        continue;  // a line continuation
                    }
                }
                word += text[i];
            }
        } else if (c == '\\') {
            if (i + 1 >= text.size()) {
                return false;
            }
            ++i;
            if (text[i] != '\n') {
                word += text[i];
                inWord = true;
            }
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return true;
}

std::string ProgramRunner::SingleQuotedValue(const std::string& line, const std::string& key) {
    const size_t found = line.find(key + "='");
    if (found == std::string::npos) {
        return std::string();
    }
    const size_t begin = found + key.size() + 2;
    const size_t end = line.find('\'', begin);
    if (end == std::string::npos) {
        return std::string();
    }
    return line.substr(begin, end - begin);
}

int ProgramRunner::RunAndWait(const std::string& program,
                              const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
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
    return status;
}

}  // namespace ZT
