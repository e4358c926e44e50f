/*
 * Draws 200 identifiers from each of two generators, one expected in upper case and one in lower,
 * and requires every one to pass a strict format check. A set kept per generator then shows
 * repeats, since a value drawn twice would leave fewer than 200 entries.
 */
#include <cctype>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "foundation/Uuid.h"

namespace {

// Groups of 8-4-4-4-12 digits of one case, version 4 and variant 10.
bool isVersion4(const std::string& id, bool upper) {
    // Must come first: it keeps the fixed indexes 14 and 19 below in range.
    if (id.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!std::isxdigit(static_cast<unsigned char>(c)) ||
                   (std::isalpha(static_cast<unsigned char>(c)) &&
                    (upper ? !std::isupper(c) : !std::islower(c)))) {
            return false;
        }
    }
    const std::string variants = upper ? "89AB" : "89ab";
    return id[14] == '4' && variants.find(id[19]) != std::string::npos;
}

TEST(Uuid, RandomVersionFourIdentifiersInEitherCase) {
    for (bool upper : {true, false}) {
        std::set<std::string> seen;
        for (int i = 0; i < 200; ++i) {
            const std::string id = upper ? ZT::GenerateUUIDString() : ZT::GenerateBoostUUIDString();
            EXPECT_TRUE(isVersion4(id, upper)) << id;
            seen.insert(id);
        }
        EXPECT_EQ(seen.size(), 200u);
    }
}

}  // namespace
