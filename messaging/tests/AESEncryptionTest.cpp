#include "messaging/AESEncryption_v1_0.h"

#include <gtest/gtest.h>

#include "foundation/Base64.h"
#include "messaging/TesselAuthSession.h"

namespace {

TesselAuthSession session() {
    TesselAuthSession s;
    s.set(7, std::string(32, '\x11'), std::string(16, '\x22'));
    return s;
}

TEST(AESEncryption, KnownAnswerAndRoundTrip) {
    // AES-256-CBC, key 32 x 0x11, IV 16 x 0x22, PKCS#7: "hello" pads to one block.
    std::string cipher;
    ASSERT_TRUE(AESEncryption_v1_0::encrypt(session(), "hello", cipher));
    EXPECT_EQ(kx_encode64(cipher), "wc3Kw3JDlpLkpKMpzliQtQ==");
    std::string plain;
    ASSERT_TRUE(AESEncryption_v1_0::decrypt(session(), cipher, plain));
    EXPECT_EQ(plain, "hello");

    for (size_t size : {0, 15, 16, 17, 1000}) {
        const std::string text(size, 'x');
        ASSERT_TRUE(AESEncryption_v1_0::encrypt(session(), text, cipher));
        EXPECT_EQ(cipher.size(), (size / 16 + 1) * 16);
        ASSERT_TRUE(AESEncryption_v1_0::decrypt(session(), cipher, plain));
        EXPECT_EQ(plain, text);
    }
}

TEST(AESEncryption, FailuresAreFalse) {
    std::string out;
    TesselAuthSession noKey;
    EXPECT_FALSE(AESEncryption_v1_0::encrypt(noKey, "x", out));
    std::string cipher;
    ASSERT_TRUE(AESEncryption_v1_0::encrypt(session(), "some text", cipher));
    EXPECT_FALSE(AESEncryption_v1_0::decrypt(session(), cipher.substr(0, 15), out));
    TesselAuthSession other;
    other.set(7, std::string(32, '\x12'), std::string(16, '\x22'));
    // A wrong key almost always breaks the padding; it must never give the plain text.
    if (AESEncryption_v1_0::decrypt(other, cipher, out)) {
        EXPECT_NE(out, "some text");
    }
    uint8_t* buffer = nullptr;
    size_t length = 0;
    const std::string key(32, 'k'), iv(16, 'i');
    kx_crypt_input_s input{nullptr,
                           0,
                           reinterpret_cast<const uint8_t*>(key.data()),
                           32,
                           reinterpret_cast<const uint8_t*>(iv.data()),
                           16};
    EXPECT_EQ(_kx_enc_dec_mac(0, input, nullptr, &length), -1);
    EXPECT_EQ(_kx_enc_dec_mac(2, input, &buffer, &length), -1);
    EXPECT_EQ(_kx_enc_dec_mac(0, input, &buffer, &length), 0);
    EXPECT_EQ(length, 16u);
    delete[] buffer;
}

// Contexts are kept between messages: no message may see the key, IV or leftover state of the
// one before, whatever the order of keys, directions and failures.
TEST(AESEncryption, MessagesAreIndependentOfEachOther) {
    TesselAuthSession otherKey;
    otherKey.set(8, std::string(32, '\x33'), std::string(16, '\x22'));
    TesselAuthSession otherIv;
    otherIv.set(7, std::string(32, '\x11'), std::string(16, '\x44'));
    std::string expectedOtherKey;
    std::string expectedOtherIv;
    ASSERT_TRUE(AESEncryption_v1_0::encrypt(otherKey, "hello", expectedOtherKey));
    ASSERT_TRUE(AESEncryption_v1_0::encrypt(otherIv, "hello", expectedOtherIv));
    EXPECT_NE(expectedOtherKey, expectedOtherIv);
    const std::string bad = kx_decode64("wc3Kw3JDlpLkpKMpzliQtQ==").substr(0, 15);
    for (int round = 0; round < 3; ++round) {
        std::string cipher;
        std::string plain;
        ASSERT_TRUE(AESEncryption_v1_0::encrypt(session(), "hello", cipher));
        EXPECT_EQ(kx_encode64(cipher), "wc3Kw3JDlpLkpKMpzliQtQ==");
        EXPECT_FALSE(AESEncryption_v1_0::decrypt(session(), bad, plain));
        ASSERT_TRUE(AESEncryption_v1_0::encrypt(otherKey, "hello", cipher));
        EXPECT_EQ(cipher, expectedOtherKey);
        ASSERT_TRUE(AESEncryption_v1_0::decrypt(session(), kx_decode64("wc3Kw3JDlpLkpKMpzliQtQ=="),
                                                plain));
        EXPECT_EQ(plain, "hello");
        ASSERT_TRUE(AESEncryption_v1_0::encrypt(otherIv, "hello", cipher));
        EXPECT_EQ(cipher, expectedOtherIv);
        ASSERT_TRUE(AESEncryption_v1_0::decrypt(otherIv, expectedOtherIv, plain));
        EXPECT_EQ(plain, "hello");
        // A message cut in the middle of a block, then a whole one under the same key.
        ASSERT_TRUE(AESEncryption_v1_0::encrypt(session(), std::string(40, 'y'), cipher));
        EXPECT_FALSE(AESEncryption_v1_0::decrypt(session(), cipher.substr(0, 40), plain));
        ASSERT_TRUE(AESEncryption_v1_0::decrypt(session(), cipher, plain));
        EXPECT_EQ(plain, std::string(40, 'y'));
    }
}

TEST(Base64, ClientCodec) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {std::string("\0\xff", 2), "AP8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kx_encode64(c.first), c.second);
        EXPECT_EQ(kx_decode64(c.second), c.first);
    }
    EXPECT_EQ(kx_decode64("Zm9v\nYmFy\n"), "foobar");
    // Line breaks of either kind, in runs, anywhere: the layout of the service's replies.
    EXPECT_EQ(kx_decode64("\r\nZm9v\r\n\nYm\rFy\r"), "foobar");
    EXPECT_EQ(kx_decode64("\n"), "");
    const std::string long_(200, 'L');
    EXPECT_EQ(kx_decode64(ZT::Base64::encode(long_)), long_);
    std::string bytes = "kept";
    EXPECT_FALSE(kx_get_base64_decoded("Zm9v!", bytes));
    EXPECT_FALSE(kx_get_base64_decoded("Zm9", bytes));
    EXPECT_FALSE(kx_get_base64_decoded(nullptr, bytes));
    EXPECT_EQ(kx_decode64("not base64"), "");
    // Padding only ends the last group: text with it elsewhere is refused, not read as zero bits.
    for (const char* text : {"Zg==Zg==", "Z===", "=Zm9", "Zg=a", "Zm9v===="}) {
        bytes = "kept";
        EXPECT_FALSE(kx_get_base64_decoded(text, bytes)) << text;
        EXPECT_EQ(bytes, "") << text;
        EXPECT_EQ(kx_decode64(text), "") << text;
    }
}

}  // namespace
