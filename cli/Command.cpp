/*
 * Routes the words of a command line to the action they name and prints a group's help. A group
 * looks up the first word among its registered commands and hands the remaining words to the
 * action found, whose return value it passes back unchanged. A missing or unknown keyword ends in
 * the group's help and status 1.
 */
#include "cli/Command.h"

#include <cassert>
#include <iostream>

#include "cli/ConsoleTable.h"
#include "messaging/client/RequestFailure.h"

namespace qv1 {

namespace {
constexpr size_t kKeywordWidth = 16;
constexpr size_t kOverviewWidth = 60;
}  // namespace

void PrintFailureCause(const ZTL::RequestFailure& failure) {
    const std::string cause = failure.describe();
    if (!cause.empty()) {
        std::cerr << cause << std::endl;
    }
}

std::ostream& CommonRuntimeOptions::out() const {
    return outputStream != nullptr ? *outputStream : std::cout;
}

// The command must not be null, as its identifier is read at once to serve as the map key.
void CommandGroup::registerCommand(const std::shared_ptr<Command>& aCommand) {
    assert(aCommand != NULL && "CommandGroup");
    _commands[aCommand->getCommandIdentifier()] = aCommand;
}

std::shared_ptr<Command> CommandGroup::findCommand(const std::string& keyword) const {
    const auto found = _commands.find(keyword);
    return found == _commands.end() ? nullptr : found->second;
}

int CommandGroup::dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                                  const CommonRuntimeOptions& options) {
    const std::string group = getCommandIdentifier();
    if (args.empty()) {
        std::cerr << "[" << group << "]: an action keyword is missing." << std::endl;
        printGroupHelp();
        return 1;
    }
    const auto found = _commands.find(args[0]);
    if (found == _commands.end()) {
        // "help" is no registered action unless someone registers one: it gets the help without
        // the error line, but still status 1.
        if (args[0] != "help") {
            std::cerr << "[" << group << "]: '" << args[0] << "' is not a supported action keyword."
                      << std::endl;
        }
        printGroupHelp();
        return 1;
    }
    // The action sees only what follows its keyword: {"query", "foo", "1.2"} runs "query" with
    // {"foo", "1.2"}.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    return found->second->dispatchCommand(rest, argc, argv, options);
}

void CommandGroup::printGroupHelp() const {
    const std::string group = getCommandIdentifier();
    if (_commands.empty()) {
        std::cout << std::endl << "**NOTE: This an empty command group **" << std::endl;
        return;
    }
    const std::vector<size_t> widths = {kKeywordWidth, kOverviewWidth};
    std::cout << "For more information about a module action, run \"qv1 " << group
              << " <action> help\"." << std::endl
              << std::endl
              << "Available action keywords for '" << group << "': " << std::endl
              << std::endl
              << TableSeparator(widths) << std::endl
              << PadRight("Action", kKeywordWidth) << "Overview" << std::endl
              << TableSeparator(widths) << std::endl;
    // The map is ordered by keyword, so the listing is alphabetical whatever the order of
    // registration.
    for (const auto& entry : _commands) {
        if (!entry.second->isHidden()) {
            std::cout << PadRight(entry.first, kKeywordWidth) << entry.second->getCommandOverview()
                      << std::endl;
        }
    }
}

}  // namespace qv1
