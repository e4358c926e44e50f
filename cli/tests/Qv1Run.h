#pragma once

#include <string>
#include <vector>

#include "testing/RunProgram.h"

namespace qv1test {

// The qv1 command line of the given words.
inline std::vector<std::string> qv1(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {QV1_PROGRAM};
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
}

inline std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// How a run ended and what it wrote, for failure messages.
inline std::string describe(const ZT::test::ProgramResult& r) {
    return "status " + std::to_string(r.exitStatus) + " signal " + std::to_string(r.signal) +
           "\nout:\n" + r.out + "\nerr:\n" + r.err;
}

}  // namespace qv1test
