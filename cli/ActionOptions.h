#pragma once

#include <cxxopts.hpp>
#include <string>
#include <vector>

namespace qv1 {

// The option set of one action, with the tool's parser settings (help width 70, tab expansion,
// unknown options ignored unless the action is strict). It parses only the words after the
// action's keyword, so global options and their values never reach it. Options bound to
// positional words still show in the help. An action that binds positional words refuses words
// beyond them; one that binds none ignores its words. Parse errors are cxxopts exceptions, which
// the entry point reports.
class ActionOptions {
  public:
    static constexpr size_t kHelpWidth = 70;

    enum class Unknown { kIgnored, kRefused };

    explicit ActionOptions(const std::string& program, const std::string& description = "",
                           Unknown unknown = Unknown::kIgnored);

    cxxopts::OptionAdder add() { return _options.add_options(); }
    void positionalHelp(const std::string& text) { _options.positional_help(text); }
    // Positional words fill these options in order; a word beyond them is a parse error.
    void positional(const std::vector<std::string>& names);
    cxxopts::ParseResult parse(const std::vector<std::string>& words);
    // The option help of the default group.
    std::string help() const;

  private:
    cxxopts::Options _options;
    std::vector<std::string> _positional;
};

// The first word, when there is one.
std::string FirstWord(const std::vector<std::string>& words);

}  // namespace qv1
