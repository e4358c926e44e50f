#include "cli/ActionOptions.h"

namespace qv1 {

ActionOptions::ActionOptions(const std::string& program, const std::string& description,
                             Unknown unknown)
    : _options(program, description) {
    _options.set_width(kHelpWidth).set_tab_expansion().show_positional_help();
    if (unknown == Unknown::kIgnored) {
        _options.allow_unrecognised_options();
    }
}

void ActionOptions::positional(const std::vector<std::string>& names) {
    _positional = names;
    _options.parse_positional(names);
}

cxxopts::ParseResult ActionOptions::parse(const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    argv.push_back(_options.program().c_str());
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    cxxopts::ParseResult result = _options.parse(static_cast<int>(argv.size()), argv.data());
    // Words that no positional slot took. Unknown options stay ignored, as the parser settings
    // say; a word beyond the positional slots is an error rather than silently dropped.
    for (const std::string& word : _positional.empty() ? std::vector<std::string>()
                                                        : result.unmatched()) {
        if (word.empty() || word[0] != '-' || word == "-") {
            throw cxxopts::exceptions::parsing("unexpected argument '" + word + "'");
        }
    }
    return result;
}

std::string ActionOptions::help() const {
    return _options.help({""});
}

std::string FirstWord(const std::vector<std::string>& words) {
    return words.empty() ? std::string() : words.front();
}

}  // namespace qv1
