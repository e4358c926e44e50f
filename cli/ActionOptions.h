#pragma once

#include <cxxopts.hpp>
#include <string>
#include <vector>

namespace qv1 {

// The option set of one action, with the tool's parser settings (help width 70, tab expansion,
// unknown options ignored). It parses only the words after the action's keyword, so global
// options and their values never reach it. Options bound to positional words still show in
// the help. Parse errors are cxxopts exceptions, which the entry point reports.
class ActionOptions {
  public:
    static constexpr size_t kHelpWidth = 70;

    explicit ActionOptions(const std::string& program, const std::string& description = "");

    cxxopts::OptionAdder add() { return _options.add_options(); }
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
