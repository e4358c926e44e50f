#include <gtest/gtest.h>

#include <string>

#include "foundation/URLEncode.h"

namespace {

struct EncodeCase {
    std::string in;
    std::string out;
};

const EncodeCase kCases[] = {
    {"", ""},
    {"AZaz09", "AZaz09"},
    {"-._~", "-._~"},
    {"qvapp://localhost/identity/v1/veltro", "qvapp%3A%2F%2Flocalhost%2Fidentity%2Fv1%2Fveltro"},
    {"a b", "a%20b"},
    {"line\nfeed", "line%0Afeed"},
    {"openid+profile", "openid%2Bprofile"},
    {"code&x=1", "code%26x%3D1"},
    {"\xC3\xA9", "%C3%A9"},
    {std::string("\0\x01\x7F\xFF", 4), "%00%01%7F%FF"},
    {"%41", "%2541"},
};

TEST(URLEncodeTest, EncodesEverythingButUnreservedAscii) {
    for (const EncodeCase& c : kCases) {
        EXPECT_EQ(ZTL::URLEncode(c.in), c.out) << c.in;
    }
}

}  // namespace
