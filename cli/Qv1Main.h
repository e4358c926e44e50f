#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"

namespace qv1 {

// The tool's identity in the client information of its requests.
extern const char* const kApplicationIdentifier;  // "net.veltro.one.commandline"
extern const char* const kApplicationName;        // "qv1 commandline"
extern const char* const kApplicationVersion;     // "1.5"
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 5;

// The modules by keyword, filled at start-up.
std::map<std::string, std::shared_ptr<Command>>& builtIns();
void RegisterCommand(const std::shared_ptr<Command>& command);
void RegisterCommandGroups();
void PrintCommandOverview();

// The words of a command line without the global options and their values: the module keyword
// (the first word that is no option) and every word after it.
struct CommandWords {
    std::string module;
    std::vector<std::string> args;
};
CommandWords SplitCommandLine(int argc, const char* const* argv);

// The exit status of an action's result: its low eight bits, but never 0 for a failure.
int ExitStatusForResult(int result);

// The whole program; answers the exit status.
int Qv1Main(int argc, char** argv);

}  // namespace qv1
