/*
 * Checks which combinations of message, signature and public key pass the session check, and which
 * key is in force. Key pairs made for the test play the service's part and sign the sample
 * message. The key set with SetSessionPublicKey holds for the whole process, so the second test
 * ends by restoring the built-in one.
 */
#include <gtest/gtest.h>

#include "foundation/Base64.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/SessionSignature.h"
#include "testing/FakeSignedSession.h"

using SigningKey = ZT::test::SessionSigningKey;

namespace {

const std::string kMessage =
    R"({"connectionId":7,"tesselAuth":"a2V5","tesselVec":"aXY=","tesselApiVersion":"1.6"})";

TEST(SessionSignatureTest, AcceptsOnlyTheSignerOfTheExactBytes) {
    SigningKey signer;
    SigningKey stranger;
    const std::string signature = signer.signBase64(kMessage);
    std::string tampered = kMessage;
    // The first '7' is the connectionId, so the text stays valid JSON with an 8 in its place and
    // only the signed bytes differ.
    tampered[tampered.find('7')] = '8';

    struct Case {
        const char* name;
        std::string message;
        std::string signature;
        std::string key;
        bool verifies;
    } cases[] = {
        {"genuine", kMessage, signature, signer.publicKeyBase64(), true},
        {"tampered message", tampered, signature, signer.publicKeyBase64(), false},
        {"other key", kMessage, signature, stranger.publicKeyBase64(), false},
        {"signature of other text", kMessage, signer.signBase64(tampered), signer.publicKeyBase64(),
         false},
        {"empty signature", kMessage, "", signer.publicKeyBase64(), false},
        {"signature not base64", kMessage, "!!!!", signer.publicKeyBase64(), false},
        {"key not DER", kMessage, signature, ZT::Base64::encode(std::string("not a key")), false},
        {"empty key", kMessage, signature, "", false},
        // The signed bytes end at the first NUL; what follows it is not covered.
        {"trailing bytes after NUL", kMessage + std::string(1, '\0') + "junk", signature,
         signer.publicKeyBase64(), true},
    };
    for (const Case& c : cases) {
        // Malformed keys and signatures must come back as false; an exception would end the test.
        EXPECT_EQ(ZTL::VerifySessionSignature(c.message, c.signature, c.key), c.verifies) << c.name;
    }
}

TEST(SessionSignatureTest, BuiltInKeyIsA1024BitKeyInItsStoredLayoutAndCanBeReplaced) {
    const std::string builtIn = ZTL::kBuiltInSessionPublicKey;
    // The DER form of a 1024-bit RSA public key takes 162 bytes, or 216 Base64 characters. The
    // other 4 leave room for line breaks, the first of them at index 64.
    EXPECT_EQ(builtIn.size(), 220u);
    EXPECT_EQ(builtIn.find('\n'), 64u);
    EXPECT_EQ(ZTL::SessionPublicKey(), builtIn);

    SigningKey signer;
    // A test signer is not trusted until installed.
    EXPECT_FALSE(ZTL::VerifySessionSignature(kMessage, signer.signBase64(kMessage),
                                             ZTL::SessionPublicKey()));
    // From here the signer that was refused above is accepted, without a change to the message.
    ZTL::SetSessionPublicKey(signer.publicKeyBase64());
    EXPECT_TRUE(ZTL::VerifySessionSignature(kMessage, signer.signBase64(kMessage),
                                            ZTL::SessionPublicKey()));
    ZTL::SetSessionPublicKey("");
    EXPECT_EQ(ZTL::SessionPublicKey(), builtIn);
}

}  // namespace
