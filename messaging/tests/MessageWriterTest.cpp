/*
 * Exercises small messaging pieces with no server running. The range tests set a requested range
 * on a recording writer and hand it a body and a status; the writer cuts the body in place,
 * returns the final status and remembers the range it provided, which later calls must agree with.
 * The other tests cover how the writer collects bytes, how file extensions map to types, and a
 * static encryption lookup that accepts one installation and then keeps it.
 */
#include "messaging/MessageWriter.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "messaging/MimeTypes.h"
#include "messaging/ServerRequestContentEncryption.h"
#include "testing/RecordingWriter.h"

namespace {

// Both ends are inclusive and count from zero, so 2 to 3 of "abcdef" is "cd". The field status is
// what the caller passes in, expectedStatus what comes back.
struct RangeCase {
    int64_t first;
    int64_t last;
    std::string body;
    ZT::EServerError status;
    ZT::EServerError expectedStatus;
    std::string expectedBody;
};

class TrimToRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(TrimToRange, CutsOrRefuses) {
    const RangeCase& c = GetParam();
    RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
    // A first of -2 marks a row without a requested range; there an incoming 206 comes back as 0
    // and the body stays whole.
    if (c.first != -2) {
        writer->setRequestedRange(c.first, c.last);
    }
    std::string body = c.body;
    EXPECT_EQ(writer->trimToRange(body, c.status), c.expectedStatus);
    EXPECT_EQ(body, c.expectedBody);
}

// A range running past the end (0 to 9 of five bytes) keeps status 0, while one matching the body
// exactly (0 to 5 of six) is still 206. Refused ranges and error statuses leave the body uncut.
INSTANTIATE_TEST_SUITE_P(Table, TrimToRange,
                         ::testing::Values(RangeCase{0, 9, "12345", 0, 0, "12345"},
                                           RangeCase{2, 3, "abcdef", 0, 206, "cd"},
                                           RangeCase{2, 3, "abcdef", 404, 404, "abcdef"},
                                           RangeCase{-2, 0, "abcdef", 206, 0, "abcdef"},
                                           RangeCase{3, 2, "abcdef", 0, 400, "abcdef"},
                                           RangeCase{-7, 2, "abcdef", 0, 400, "abcdef"},
                                           RangeCase{0, 5, "abcdef", 0, 206, "abcdef"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(MessageWriter, ProvidedRangeDecidesTheStatus) {
    RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
    int64_t first, last, total;
    writer->setProvidedRange(1, 2, 3);  // ignored without a requested range
    EXPECT_FALSE(writer->getProvidedRange(first, last, total));

    writer->setRequestedRange(2, 3);
    std::string body = "abcdef";
    EXPECT_EQ(writer->trimToRange(body, 0), 206);
    ASSERT_TRUE(writer->getProvidedRange(first, last, total));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 3);
    // The total is the size before the cut. The body is now just "cd", so the repeated call below
    // can't be judged by its length, only by the remembered range.
    EXPECT_EQ(total, 6);
    // Already provided: the same range is 206 again, a different one is an error.
    EXPECT_EQ(writer->trimToRange(body, 0), 206);
    writer->setRequestedRange(0, 1);
    EXPECT_EQ(writer->trimToRange(body, 0), 500);
}

TEST(MessageWriter, BaseBehaviours) {
    RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
    // A null pointer adds nothing even with a length of 5. The next call counts bytes by its
    // length argument, so the embedded zero byte doesn't end the text.
    writer->addToMessage(nullptr, 5);
    writer->addToMessage("ab\0c", 4);
    EXPECT_EQ(writer->body(), std::string("ab\0c", 4));
    writer->sendAbortedResponse();
    EXPECT_EQ(writer->status(), 400);
    EXPECT_EQ(writer->closeCount(), 0);
}

TEST(MimeTypes, ExactExtensionTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"gif", "image/gif"},   {"htm", "text/html"},   {"html", "text/html"},
        {"jpg", "image/jpeg"},  {"png", "image/png"},   {"svg", "image/svg+xml"},
        {"css", "text/css"},    {"less", "text/css"},   {"js", "application/x-javascript"},
        {"mp4", "video/mp4"},   {"HTML", "text/plain"}, {"", "text/plain"},
        {"jpeg", "text/plain"},
    };
    // Matching is case-sensitive, and an extension outside the table falls back to text/plain.
    for (const auto& c : cases) {
        EXPECT_EQ(http::HttpServer::mime_types::extension_to_type(c.first), c.second) << c.first;
    }
}

bool lookupSeven(uint64_t id, RefPtr<ZT::ServerRequestContentEncryption>&) {
    return id == 7;
}
bool lookupNone(uint64_t, RefPtr<ZT::ServerRequestContentEncryption>&) {
    return false;
}

TEST(ServerRequestContentEncryption, LookupIsInstalledOnce) {
    RefPtr<ZT::ServerRequestContentEncryption> cipher;
    // The lookup is static state, so this holds only while nothing earlier in the process has
    // installed one.
    EXPECT_FALSE(ZT::ServerRequestContentEncryption::getBySessionId(7, cipher));
    ZT::ServerRequestContentEncryption::installEncryptionQuery(&lookupSeven);
    EXPECT_TRUE(ZT::ServerRequestContentEncryption::getBySessionId(7, cipher));
    EXPECT_FALSE(ZT::ServerRequestContentEncryption::getBySessionId(8, cipher));
    try {
        ZT::ServerRequestContentEncryption::installEncryptionQuery(&lookupNone);
        FAIL() << "second installation accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "enc query already installed");
    }
    // Id 7 is still found, so the refused installation did not replace the first lookup.
    EXPECT_TRUE(ZT::ServerRequestContentEncryption::getBySessionId(7, cipher));
}

}  // namespace
