// Any text as the query of an identity URL handed to the browser sign-in: the result keeps the
// other parameters in order and carries exactly one state, the one given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/services/OAuth2Authorization.h"

namespace {

constexpr const char* kState = "0F8E2B5C-4D1A-4E3B-9C7D-2A6F1B8E3D90";

// Keeps empty pairs: "?a=1&&b" gives "a=1", "" and "b".
std::vector<std::string> pairsOf(const std::string& query) {
    std::vector<std::string> pairs;
    size_t start = (!query.empty() && query[0] == '?') ? 1 : 0;
    // The start may equal the size, so a trailing "&" adds a last empty pair and an empty query
    // gives one empty pair.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        pairs.push_back(query.substr(start, end - start));
        start = end + 1;
    }
    return pairs;
}

// The bare name counts too, but "states=1" does not: its first six characters are "states", not
// "state=".
bool isState(const std::string& pair) {
    return pair == "state" || pair.compare(0, 6, "state=") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string query(reinterpret_cast<const char*>(data), size);
    const std::string result = ZT::OAuth2Authorization::withState(query, kState);
    if (result.empty() || result[0] != '?') {
        std::abort();
    }
    std::vector<std::string> kept;
    for (const std::string& pair : pairsOf(query)) {
        // Empty pairs and states of the input are expected to disappear; the rest must come back
        // unchanged.
        if (!pair.empty() && !isState(pair)) {
            kept.push_back(pair);
        }
    }
    size_t states = 0;
    std::vector<std::string> others;
    for (const std::string& pair : pairsOf(result)) {
        if (isState(pair)) {
            ++states;
            if (pair != std::string("state=") + kState) {
                std::abort();
            }
        } else {
            // Empty pairs are not filtered here, so a stray "&" in the result makes the lists
            // differ and aborts.
            others.push_back(pair);
        }
    }
    if (states != 1 || others != kept) {
        std::abort();
    }
    return 0;
}
