#pragma once

#include <cstddef>
#include <cstdint>

namespace ZT {
namespace test {

// A fuzz target's entry point, as libFuzzer calls it.
using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// Registers the test case FuzzCorpus.<name>: every file below `corpus` (a folder or one file), and
// then an empty input, is fed once to `entry`. The test build links every fuzz target into one
// executable this way (their entry points renamed), so that replaying a corpus costs no link and no
// process start of its own. Called from static initialisers, before the tests are listed.
bool registerFuzzCorpus(const char* name, const char* corpus, FuzzEntry entry);

}  // namespace test
}  // namespace ZT
