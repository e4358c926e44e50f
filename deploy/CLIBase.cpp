/*
 * Turns a command line into options, key and value pairs and a log file, then passes control to
 * the virtual Run. ParseLine splits a string and joins the path of ParseArgs, which resets the
 * earlier results and gives each entry after the program to ParseArg. ParseArg asks the virtual
 * IsSupportedOption and IsSupportedArg, so a subclass extends the accepted words there and does
 * its work in Run.
 */
#include "deploy/CLIBase.h"

#include <filesystem>
#include <system_error>

#include "deploy/CommandLineTokenizer.h"

namespace ZT {

ProgramPaths ProgramPaths::FromArgument(const std::string& program) {
    namespace fs = std::filesystem;
    ProgramPaths paths;
    std::error_code error;
    const fs::path current = fs::current_path(error);
    paths.cwd = current.string();
    // An absolute program path replaces the current folder in this join; "./ztdeploy" in "/home/u"
    // becomes "/home/u/ztdeploy". The step works on text alone: it follows no links and does not
    // search PATH. If the current folder is unknown, a relative path stays relative.
    const fs::path absolute = (current / fs::path(program)).lexically_normal();
    paths.exePath = absolute.string();
    paths.exeDir = absolute.parent_path().string();
    paths.exeName = absolute.filename().string();
    return paths;
}

CLIBase::CLIBase() = default;
CLIBase::~CLIBase() = default;

bool CLIBase::IsSupportedOption(const std::string& option) const {
    return option == kOpt_verbose || option == kOpt_version || option == kOpt_about;
}

bool CLIBase::IsSupportedArg(const std::string& key) const {
    return key == kArg_log;
}

int CLIBase::Run() {
    return 0;
}

int CLIBase::ParseLine(const std::string& line) {
    std::vector<std::string> arguments;
    if (CommandLineTokenizer::ToArgumentVector(line, arguments) !=
        CommandLineTokenizer::Result::kOk) {
        return -1;
    }
    // These pointers borrow from the strings in arguments, which must stay unchanged until
    // ParseArgs returns.
    std::vector<const char*> argv;
    argv.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    return ParseArgs(static_cast<int>(argv.size()), argv.data());
}

int CLIBase::ParseArgs(int argc, const char* const* argv) {
    // Lets one object parse several lines. The program paths are replaced only when a first entry
    // is given, and the caller is left as it was set.
    args.clear();
    options.clear();
    logFile.clear();
    if (argc > 0 && argv[0] != nullptr) {
        const ProgramPaths paths = ProgramPaths::FromArgument(argv[0]);
        exePath = paths.exePath;
        exeDir = paths.exeDir;
        exeName = paths.exeName;
        cwd = paths.cwd;
    }
    for (int i = 1; i < argc; ++i) {
        const int result = ParseArg(argv[i]);
        if (result != 0) {
            return result;
        }
    }
    verbose = IsOptionPresent(kOpt_verbose);
    return 0;
}

int CLIBase::ParseArg(const char* entry) {
    if (entry == nullptr) {
        return -1;
    }
    const std::string text = entry;
    if (IsSupportedOption(text)) {
        options.push_back(text);
        return 0;
    }
    std::string key;
    std::string value;
    if (GetArgKeyAndValue(text, key, value) && IsSupportedArg(key)) {
        if (key == kArg_log) {
            // Quotes are still part of the words, so log="/a b" gives the log file /a b, while
            // args keeps the value with its quotes.
            logFile = !value.empty() && value.front() == '"'
                          ? value.substr(1, value.size() >= 2 ? value.size() - 2 : 0)
                          : value;
        }
        // The move comes last because logFile is made from the same string. A repeated key keeps
        // its last value.
        args[key] = std::move(value);
    }
    return 0;
}

bool CLIBase::GetArgKeyAndValue(const std::string& entry, std::string& key, std::string& value) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    key = entry.substr(0, equals);
    value = entry.substr(equals + 1);
    return true;
}

int CLIBase::Run(int argc, const char* const* argv) {
    const int result = ParseArgs(argc, argv);
    return result == 0 ? Run() : result;
}

bool CLIBase::HasArg(const std::string& key) const {
    return args.count(key) != 0;
}

std::string CLIBase::GetArgValue(const std::string& key) const {
    const auto found = args.find(key);
    // A missing key and an empty value look the same here; HasArg tells them apart.
    return found == args.end() ? std::string() : found->second;
}

bool CLIBase::IsOptionPresent(const std::string& option) const {
    for (const std::string& given : options) {
        if (given == option) {
            return true;
        }
    }
    return false;
}

}  // namespace ZT
