/*
 * Runs one command line from start to exit status. The command groups are registered first, then
 * cxxopts reads the global options, and SplitCommandLine walks the same arguments again to find
 * the module, the action and the action's own words. The module's entry gets those words and the
 * runtime options, and its result is cut to a valid exit status. Help and an unknown module leave
 * run() by an EarlyExit, other failures by an exception that Qv1Main prints.
 */
#include "cli/Qv1Main.h"

#include <cstring>
#include <cxxopts.hpp>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "cli/ConsoleTable.h"
#include "cli/PackageCommands.h"
#include "cli/ProductCommands.h"
#include "cli/PropertyCommands.h"
#include "cli/ServiceCommands.h"
#include "cli/UserCommands.h"
#include "foundation/StringUtils.h"
#include "foundation/json/picojson.h"
#include "messaging/client/CurrentHost.h"

namespace qv1 {

std::string BuildDate();

const char* const kApplicationIdentifier = "net.veltro.one.commandline";
const char* const kApplicationName = "qv1 commandline";
const char* const kApplicationVersion = "1.5";

namespace {

constexpr size_t kModuleWidth = 16;
constexpr size_t kModuleOverviewWidth = 60;
constexpr size_t kHelpWidth = 70;

const char kDescription[] =
    "qv1 -- a tool for interacting with the Veltro service.\n"
    "Runs one command of a module per call; its result is the exit status.\n";
const char kMainPositionalHelp[] =
    "Positional arguments: these are the arguments that are entered without an option";
const char kPausePrompt[] = "Press <Enter> key to exit ...";

// A run that ends before any action: help texts and usage errors.
struct EarlyExit {
    // Returned from Qv1Main as it is, without passing through ExitStatusForResult.
    int status;
};

bool isGlobalFlag(char name) {
    return name == 'j' || name == 'h';
}

bool isGlobalFlag(const std::string& name) {
    return name == "json" || name == "help" || name == "pause" || name == "version";
}

// Long global options whose value is a word of the command line rather than an option value.
bool isWordOption(const std::string& name) {
    return name == "module" || name == "positional";
}

// Runs before any dispatch, so the identity is in place when a command creates its client.
void setHostIdentity() {
    ZTL::CurrentHost& host = ZTL::CurrentHost::Get();
    host.applicationIdentifier = kApplicationIdentifier;
    host.applicationName = kApplicationName;
    host.applicationVersion = kApplicationVersion;
    host.setSendsIdentity(true);
}

void printVersion(const CommonRuntimeOptions& options) {
    if (options.json) {
        options.out() << "[" << kVersionMajor << ", " << kVersionMinor << ", "
                      << picojson::value(BuildDate()).serialize() << "]" << std::endl;
    } else {
        options.out() << "qv1 v" << kVersionMajor << "." << kVersionMinor << " [" << BuildDate()
                      << "]" << std::endl;
    }
}

int run(int argc, char** argv) {
    RegisterCommandGroups();
    setHostIdentity();

    cxxopts::Options parser("qv1", kDescription);
    parser.positional_help("[module args]").set_width(kHelpWidth).set_tab_expansion();
    // The options of the actions are unknown at this level; without this line "-n" would end the
    // run with a parse error.
    parser.allow_unrecognised_options();
    parser.add_options()("module", "Veltro service module", cxxopts::value<std::string>())(
        "o,output", "Output file", cxxopts::value<std::string>())(
        "j,json", "Prefer json output when possible")("pause",
                                                      "Pause and wait for input before exiting")(
        "positional", kMainPositionalHelp, cxxopts::value<std::vector<std::string>>())(
        "version", "Print version information")("h,help", "Print help");
    parser.parse_positional({"module", "positional"});
    const cxxopts::ParseResult parsed = parser.parse(argc, argv);

    // A command line without a recognised argument gets the general help too, with status 0.
    if (parsed.count("help") > 0 || parsed.arguments().empty()) {
        // After a module's word, help means that module's help, as "qv1 <module> help" gives;
        // after an action's word, that action's options, as "qv1 <module> <action> help" gives
        // (the action then does nothing else).
        const CommandWords words = SplitCommandLine(argc, argv);
        const auto group = builtIns().find(ZT::LowerAscii(words.module));
        if (parsed.count("help") > 0 && group != builtIns().end()) {
            // An entry that is no group has no action to look up and falls through to the general
            // help.
            if (auto* commands = dynamic_cast<CommandGroup*>(group->second.get())) {
                const std::shared_ptr<Command> action =
                    words.args.empty() ? nullptr : commands->findCommand(words.args.front());
                if (action) {
                    // The action's return value for help is ignored; the run ends with 0 either
                    // way.
                    action->dispatchCommand({"help"}, argc, argv, CommonRuntimeOptions());
                } else {
                    commands->printGroupHelp();
                }
                throw EarlyExit{0};
            }
        }
        std::cout << parser.help({"", "Group"}) << std::endl;
        PrintCommandOverview();
        throw EarlyExit{0};
    }

    CommonRuntimeOptions options;
    options.json = parsed.count("json") > 0;
    options.pause = parsed.count("pause") > 0;
    // Declared at this level because options keeps a pointer to it, which has to stay valid
    // through the dispatch.
    std::ofstream outputFile;
    if (parsed.count("output") > 0) {
        options.outputFile = parsed["output"].as<std::string>();
        // Truncates at once: the old content is gone even if the module then proves unknown.
        outputFile.open(options.outputFile, std::ios::out | std::ios::trunc);
        if (!outputFile.is_open()) {
            throw std::runtime_error("output file could not be opened for writing");
        }
        options.outputStream = &outputFile;
    }
    // Not an early exit: a module on the same command line still runs after the version is
    // printed.
    if (parsed.count("version") > 0) {
        printVersion(options);
    }

    int result = 0;
    const CommandWords words = SplitCommandLine(argc, argv);
    if (!words.module.empty()) {
        // The module word matches in any letter case, "Product" finds "product"; the action word
        // is passed on as typed.
        const auto found = builtIns().find(ZT::LowerAscii(words.module));
        if (found == builtIns().end()) {
            std::cerr << "'" << words.module << "' is not a valid service module" << std::endl
                      << std::endl;
            PrintCommandOverview();
            throw EarlyExit{1};
        }
        result = found->second->dispatchCommand(words.args, argc, argv, options);
    }

    // Reached only on the normal path; an EarlyExit or another exception skips the prompt.
    if (options.pause) {
        std::cout << kPausePrompt << std::flush;
        std::cin.get();
    }
    return result;
}

}  // namespace

std::map<std::string, std::shared_ptr<Command>>& builtIns() {
    // Created on first use, so a command can be registered at any point of start-up, and sorted by
    // name, which orders the printed overview.
    static std::map<std::string, std::shared_ptr<Command>> registry;
    return registry;
}

void RegisterCommand(const std::shared_ptr<Command>& command) {
    // A second command with the same identifier replaces the first.
    builtIns()[command->getCommandIdentifier()] = command;
}

void RegisterCommandGroups() {
    RegisterCommand(std::make_shared<ServiceCommandGroup>());
    RegisterCommand(std::make_shared<ProductsCommandGroup>());
    RegisterCommand(std::make_shared<UsersCommandGroup>());
    RegisterCommand(std::make_shared<PropertyCommandGroup>());
    RegisterCommand(std::make_shared<PackageCommandGroup>());
}

void PrintCommandOverview() {
    const std::vector<size_t> widths = {kModuleWidth, kModuleOverviewWidth};
    std::cout << "For more information on a module, run \"qv1 <module> help\"." << std::endl
              << std::endl
              << "Available service modules:" << std::endl
              << std::endl
              << TableSeparator(widths) << std::endl
              << PadRight("Module", kModuleWidth) << "Overview" << std::endl
              << TableSeparator(widths) << std::endl;
    for (const auto& entry : builtIns()) {
        std::cout << PadRight(entry.first, kModuleWidth) << entry.second->getCommandOverview()
                  << std::endl;
    }
}

// Keeps what the action needs and drops the global options. For "-j product list -n quelt -o
// out.txt" the kept words are "product", "list", "-n" and "quelt"; the module is "product" and
// args holds "list", "-n", "quelt".
CommandWords SplitCommandLine(int argc, const char* const* argv) {
    // The remaining words, each marked whether it reads as an option.
    std::vector<std::pair<std::string, bool>> kept;
    bool literal = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // A lone "-" and everything after "--" count as plain words.
        if (literal || word.size() < 2 || word[0] != '-') {
            kept.emplace_back(word, false);
            continue;
        }
        if (word == "--") {
            literal = true;
            kept.emplace_back(word, true);
            continue;
        }
        if (word[1] == '-') {
            const size_t equals = word.find('=');
            // For "--output=x" equals is 8, so the name is the 6 characters from position 2;
            // without "=" npos takes the rest.
            const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
            if (isGlobalFlag(name)) {
                continue;
            }
            if (name == "output" || isWordOption(name)) {
                std::string value;
                if (equals != std::string::npos) {
                    value = word.substr(equals + 1);
                } else if (i + 1 < argc) {
                    value = argv[++i];
                }
                // Named forms join the plain words: "--module=product" reads like "product". The
                // value of --output is dropped here.
                if (isWordOption(name)) {
                    kept.emplace_back(value, false);
                }
                continue;
            }
            kept.emplace_back(word, true);
            continue;
        }
        // A group of short options: the global ones are taken out, the rest stay for the action.
        std::string others;
        // Example: "-ijo out.txt" leaves "-i" for the action, takes out j and o, and skips the
        // file name.
        for (size_t c = 1; c < word.size(); ++c) {
            if (isGlobalFlag(word[c])) {
                continue;
            }
            // The rest of the group is the file name, as in "-oout.txt"; when o comes last, the
            // name is the next word.
            if (word[c] == 'o') {
                if (c + 1 == word.size() && i + 1 < argc) {
                    ++i;
                }
                break;
            }
            others += word[c];
        }
        if (!others.empty()) {
            kept.emplace_back("-" + others, true);
        }
    }

    CommandWords words;
    size_t next = 0;
    // The first plain word is the module; option words ahead of it are dropped.
    for (; next < kept.size(); ++next) {
        if (!kept[next].second) {
            words.module = kept[next++].first;
            break;
        }
    }
    // The action keyword: options between the module and the action are no one's and dropped.
    for (; next < kept.size(); ++next) {
        if (!kept[next].second) {
            break;
        }
    }
    // From the action on, order and options are kept, since the action parses them itself.
    for (; next < kept.size(); ++next) {
        words.args.push_back(kept[next].first);
    }
    return words;
}

int ExitStatusForResult(int result) {
    // An exit status has 8 bits: 404 gives 148 and -1 gives 255. 256 would give 0 and read as
    // success, so it becomes 1.
    const int status = result & 0xff;
    return status == 0 && result != 0 ? 1 : status;
}

int Qv1Main(int argc, char** argv) {
    int result;
    try {
        result = run(argc, argv);
    } catch (const EarlyExit& exit) {
        return exit.status;
    } catch (const cxxopts::exceptions::exception& error) {
        // Caught ahead of std::exception, its base, so that option errors get their own prefix.
        std::cerr << "error parsing options: " << error.what() << std::endl;
        return 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return ExitStatusForResult(result);
}

}  // namespace qv1
