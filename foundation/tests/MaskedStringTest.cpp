/*
 * Checks a string class that hands out its plain text as one temporary copy at a time. A case
 * builds or changes a MaskedString, looks at its size, checksum or equality, and then asks for the
 * text with c_str. That copy has to be given back with wipePlain before another request can
 * succeed. The reveal helper joins the two calls, so a case can look at the text repeatedly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/MaskedString.h"

using ZT::MaskedString;

namespace {

// Reveals the text and wipes the copy again.
std::string reveal(MaskedString& s) {
    // Null means an earlier copy is still out. The check records that, and the fallback keeps
    // std::string from being built from null, which is undefined.
    const char* plain = s.c_str();
    EXPECT_NE(plain, nullptr);
    std::string text = plain ? plain : "";
    s.wipePlain();
    return text;
}

}  // namespace

TEST(MaskedString, AssignRevealsTheText) {
    struct Case {
        const char* text;
        // Zero means up to the NUL, so "secret" with 0 gives six characters, while 3 gives "sec".
        size_t length;
        // When true the length counts NULs too: "ab\0cd" with 5 keeps five bytes instead of two.
        bool exact;
        std::string expected;
    } cases[] = {
        {"", 0, false, ""},
        {"secret", 0, false, "secret"},
        {"secret", 3, false, "sec"},
        {"ab\0cd", 5, false, "ab"},  // cut at the NUL
        {"ab\0cd", 5, true, std::string("ab\0cd", 5)},
        {"x", 0, false, "x"},
    };
    for (const auto& c : cases) {
        MaskedString s(c.text, c.length, c.exact);
        EXPECT_EQ(s.size(), c.expected.size()) << c.expected;
        const char* plain = s.c_str();
        ASSERT_NE(plain, nullptr);
        // Built from size() so that the bytes after an embedded NUL are compared as well.
        EXPECT_EQ(std::string(plain, s.size()), c.expected);
        s.wipePlain();
    }
}

TEST(MaskedString, EmptyRevealsEmptyWithChecksumZero) {
    MaskedString s;
    EXPECT_EQ(reveal(s), "");
    EXPECT_EQ(s.checksum(), 0u);
    EXPECT_TRUE(s.empty());
    s.assign("abc");
    // Going back to empty must reset the checksum as well, not leave that of "abc".
    s.assign("");
    EXPECT_EQ(s.checksum(), 0u);
    EXPECT_EQ(reveal(s), "");
}

TEST(MaskedString, ChecksumIsStandardCrc32) {
    MaskedString s("123456789");
    // This is the well-known CRC-32 check value for the nine digits. Building the same text in two
    // parts must reach it too.
    EXPECT_EQ(s.checksum(), 0xCBF43926u);
    MaskedString a("12345");
    a.append("6789", 4);
    EXPECT_EQ(a.checksum(), 0xCBF43926u);
}

TEST(MaskedString, Equality) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"secret", "secret", true},
        {"secret", "secreT", false},
        {"secret", "secrets", false},
        {"", "", true},
        {"", "a", false},
        // Equal length and equal CRC-32 (0x4ddb0c25), different text.
        {"plumless", "buckeroo", false},
    };
    for (const auto& c : cases) {
        MaskedString a(c.a);
        MaskedString b(c.b);
        EXPECT_EQ(a.equals(b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(b.equals(a), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(a.equals(c.b), c.equal) << c.a << " / " << c.b;
    }
    // Shows that the pair really collides, so equals has to compare the text itself.
    EXPECT_EQ(MaskedString("plumless").checksum(), MaskedString("buckeroo").checksum());
    // A null text counts as empty.
    EXPECT_TRUE(MaskedString().equals(nullptr));
}

TEST(MaskedString, GrowsToTwiceTheAssignedLength) {
    const std::string text(100, 'k');
    MaskedString s;
    s.assign(text.c_str());
    // Twice 100, plus one.
    EXPECT_EQ(s.bufferSize(), 201u);
    EXPECT_EQ(reveal(s), text);

    MaskedString small("ab");
    EXPECT_EQ(small.bufferSize(), MaskedString::kMinBufferSize);
}

TEST(MaskedString, OneRevealedCopyAtATime) {
    MaskedString s("key");
    const char* first = s.c_str();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(s.c_str(), nullptr);
    // Both accessors share the single slot for a revealed copy.
    EXPECT_EQ(s.c_strForUpdate(), nullptr);
    s.wipePlain();
    EXPECT_NE(s.c_str(), nullptr);
    // Destroying the string with a copy out releases the copy (checked by the leak sanitiser).
}

TEST(MaskedString, UpdatedCopyIsWrittenBack) {
    MaskedString s("abcdef");
    char* copy = s.c_strForUpdate();
    ASSERT_NE(copy, nullptr);
    copy[0] = 'X';
    // The new NUL shortens the text: "abcdef" becomes "Xbc" once wipePlain writes the copy back.
    copy[3] = '\0';
    s.wipePlain();
    EXPECT_EQ(reveal(s), "Xbc");
    EXPECT_TRUE(s.equals("Xbc"));
    EXPECT_EQ(s.checksum(), MaskedString("Xbc").checksum());

    // A plain c_str copy changed by the caller is not written back.
    char* plain = const_cast<char*>(s.c_str());
    plain[0] = 'Y';
    s.wipePlain();
    EXPECT_EQ(reveal(s), "Xbc");
}

TEST(MaskedString, CopyAndAssignmentKeepText) {
    MaskedString a("first secret");
    MaskedString b(a);
    EXPECT_TRUE(b.equals(a));
    EXPECT_EQ(reveal(b), "first secret");

    MaskedString c("x");
    c = a;
    EXPECT_EQ(reveal(c), "first secret");
    EXPECT_EQ(c.checksum(), a.checksum());

    MaskedString& self = c;
    c = self;
    EXPECT_EQ(reveal(c), "first secret");

    // Shrinking keeps the buffer and drops the tail.
    c = MaskedString("ab");
    EXPECT_EQ(reveal(c), "ab");
}

TEST(MaskedString, AppendTextAndMaskedString) {
    MaskedString s("abc");
    s.append("defgh", 5);
    EXPECT_EQ(reveal(s), "abcdefgh");
    MaskedString tail("ij");
    s.append(tail);
    EXPECT_EQ(reveal(s), "abcdefghij");
    // The source is also the target, so growing the buffer must not lose the ten characters still
    // to be copied.
    s.append(s);
    EXPECT_EQ(reveal(s), "abcdefghijabcdefghij");
    EXPECT_EQ(s.checksum(), MaskedString("abcdefghijabcdefghij").checksum());

    MaskedString empty;
    empty.append(MaskedString());
    EXPECT_EQ(reveal(empty), "");
}

TEST(MaskedString, WipeSourceZeroesTheCallersBytes) {
    char source[] = "pass phrase";
    MaskedString s(source, 0, true, false);
    // sizeof counts the closing NUL, so eleven bytes are compared.
    EXPECT_EQ(std::string(source, sizeof(source) - 1), std::string(sizeof(source) - 1, '\0'));
    EXPECT_EQ(reveal(s), "pass phrase");
}
