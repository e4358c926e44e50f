// Any text as a command line of the helper, through both rule sets (the deploy runner's and the
// command-line base's), and as a progress text: parsing must never crash, no word may hold a
// separating blank that nothing protects, and the progress JSON must always parse.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "deploy/CLIBase.h"
#include "deploy/CommandLineTokenizer.h"
#include "deploy/DeployCLI.h"
#include "deploy/ProgressListener.h"

namespace {

class AnyKeyCLI : public ZT::CLIBase {
  public:
    bool IsSupportedArg(const std::string&) const override { return true; }
};

void checkProgress(const std::string& text, int percent, int error) {
    ZT::ProgressListener listener;
    listener.UpdateProgress(percent, text.c_str(), error);
    std::string json;
    listener.GetJSON(json);
    rapidjson::Document document;
    if (document.Parse(json.c_str()).HasParseError() || !document.IsObject() ||
        !document["progressPercent"].IsInt() || document["progressPercent"].GetInt() != percent ||
        !document["error"].IsInt() || document["error"].GetInt() != error) {
        __builtin_trap();
    }
    // The text comes back as stored: cut at its first NUL, double quotes made single.
    std::string expected = std::string(text.c_str()).size() <= ZT::ProgressListener::kMaxTextBytes
                               ? std::string(text.c_str())
                               : std::string();
    for (char& c : expected) {
        c = c == '"' ? '\'' : c;
    }
    if (document["progressText"].GetString() != expected) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> arguments;
    if (ZT::CommandLineTokenizer::ToArgumentVector(line, arguments) ==
        ZT::CommandLineTokenizer::Result::kOk) {
        if (arguments.size() < 2 || arguments[0] != ZT::CommandLineTokenizer::kProgramName) {
            __builtin_trap();
        }
        for (size_t i = 1; i < arguments.size(); ++i) {
            const std::string& word = arguments[i];
            if (word.empty()) {
                __builtin_trap();
            }
            const bool hasQuote = word.find_first_of("'\"") != std::string::npos;
            for (size_t at = 0; at < word.size(); ++at) {
                if (std::isspace(static_cast<unsigned char>(word[at])) && !hasQuote &&
                    (at == 0 || word[at - 1] != '\\')) {
                    __builtin_trap();
                }
            }
        }
        std::vector<const char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        ZT::DeployCLI runner(ZT::DeployCLI::Options().callingService(), nullptr,
                             ZT::DeployCLI::Commands());
        runner.ParseArgs(static_cast<int>(argv.size()), argv.data());
    }
    AnyKeyCLI base;
    base.ParseLine(line);

    const int percent = size > 0 ? static_cast<int8_t>(data[0]) : 0;
    const int error = size > 1 ? static_cast<int>(data[1]) * 97 : 0;
    checkProgress(line, percent, error);
    return 0;
}
