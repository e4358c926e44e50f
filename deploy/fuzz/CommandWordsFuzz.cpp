// Any text as a postflight command: splitting must never crash, a refused text yields no words,
// and a text with shell syntax is always refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "deploy/CommandWords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words{"left over"};
    const bool accepted = ZT::CommandWords::SplitRefusingShellSyntax(text, words);
    if (!accepted && !words.empty()) {
        __builtin_trap();
    }
    if (accepted && text.find_first_of(ZT::CommandWords::kShellSyntax) != std::string::npos) {
        __builtin_trap();
    }
    std::vector<std::string> plain{"left over"};
    if (!ZT::CommandWords::Split(text, plain) && !plain.empty()) {
        __builtin_trap();
    }
    if (accepted && plain != words) {
        __builtin_trap();
    }
    return 0;
}
