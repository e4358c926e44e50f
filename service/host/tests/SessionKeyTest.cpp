#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "foundation/Base64.h"
#include "foundation/FileActionHelper.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/SessionSignature.h"
#include "service/host/SessionKey.h"
#include "testing/FakeSignedSession.h"

using ZT::test::SessionSigningKey;

namespace {

const char kText[] = "{\"connectionId\" : 12}";

std::string builtInKeyText() {
    std::string keyText;
    std::string error;
    EXPECT_TRUE(ZT::LoadSessionKeyText(keyText, error)) << error;
    return keyText;
}

std::string sign(const std::string& keyText, const char* text) {
    std::unique_ptr<char[]> signature = ZT::signWithPrivateKey(keyText.c_str(), text);
    return signature ? std::string(signature.get()) : std::string();
}

// Writes the key file of the support folder with the given mode.
std::string installKeyFile(const std::string& pem, mode_t mode) {
    const std::string folder = ZT::ServiceSupportFolder();
    ZT::FileActionHelper::CreateFolderIfNotExists(folder, true);
    const std::string path = folder + "/" + ZT::kSessionKeyFileName;
    ::unlink(path.c_str());
    std::ofstream(path) << pem;
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(SessionKey, BuiltInKeySignsWhatTheClientsBuiltInPublicKeyVerifies) {
    const std::string signature = sign(builtInKeyText(), kText);
    ASSERT_EQ(signature.size(), 174u);  // 128 bytes: 64, line feed, 64, line feed, 44
    EXPECT_EQ(signature.find('\n'), 64u);
    EXPECT_EQ(signature.find('\n', 65), 129u);
    EXPECT_EQ(signature.find('\n', 130), std::string::npos);
    EXPECT_TRUE(ZTL::VerifySessionSignature(kText, signature, ZTL::kBuiltInSessionPublicKey));
    EXPECT_FALSE(ZTL::VerifySessionSignature("{}", signature, ZTL::kBuiltInSessionPublicKey));
    // Signing a fixed text always gives the same signature: the pass phrases rest on this.
    EXPECT_EQ(sign(builtInKeyText(), kText), signature);
}

TEST(SessionKey, KeyTextThatHoldsNoKeyGivesNoSignature) {
    EXPECT_EQ(sign("bm90IGEga2V5\n", kText), "");
    EXPECT_EQ(sign("", kText), "");
    EXPECT_FALSE(ZT::signWithPrivateKey(nullptr, kText));
}

TEST(SessionKey, MaskedMaterialRebuildsTheStoredKeyText) {
    SessionSigningKey key(512);
    const std::string der = key.privateKeyDer();
    const unsigned char mask = 0x3C;
    std::vector<unsigned char> material(der.rbegin(), der.rend());
    for (unsigned char& byte : material) {
        byte ^= mask;
    }
    const std::string keyText = ZT::RebuildSessionKeyText(material.data(), material.size(), mask);
    EXPECT_EQ(keyText, ZT::Base64::encode(der));
    EXPECT_TRUE(ZTL::VerifySessionSignature(kText, sign(keyText, kText), key.publicKeyBase64()));
}

// The stored layout of a DER whose length is a multiple of 54 ends in two line feeds, which a
// PEM reader refuses; the PEM text is rebuilt in 64-character lines for every key size. A DER's
// length depends on the random key, so the sizes are walked again until two such keys are seen.
TEST(SessionKey, EveryKeySizeSignsIncludingDerLengthsThatAreMultiplesOf54) {
    constexpr int kMaxWalks = 8;
    int multiplesOf54 = 0;
    for (int walk = 0; walk < kMaxWalks && multiplesOf54 < 2; ++walk) {
        for (int bits = 512; bits <= 1536 && multiplesOf54 < 2; bits += 8) {
            SessionSigningKey key(bits);
            const std::string der = key.privateKeyDer();
            if (der.size() % 54 != 0) {
                continue;
            }
            ++multiplesOf54;
            const std::string keyText = ZT::Base64::encode(der);
            ASSERT_EQ(keyText.substr(keyText.size() - 2), "\n\n") << bits;
            const std::string pem = ZT::SessionKeyPemText(keyText.c_str());
            EXPECT_EQ(pem.find("\n\n"), std::string::npos) << bits;
            EXPECT_EQ(pem.back(), '\n');
            EXPECT_TRUE(
                ZTL::VerifySessionSignature(kText, sign(keyText, kText), key.publicKeyBase64()))
                << bits << " bits, DER of " << der.size() << " bytes";
        }
    }
    EXPECT_EQ(multiplesOf54, 2);
}

TEST(SessionKey, KeyFileReplacesTheBuiltInKeyOnlyWhenNobodyElseCanReadIt) {
    SessionSigningKey replacement(1024);
    const std::string path = installKeyFile(replacement.privateKeyPem(), 0600);
    std::string keyText;
    std::string error;
    ASSERT_TRUE(ZT::LoadSessionKeyText(keyText, error)) << error;
    EXPECT_TRUE(
        ZTL::VerifySessionSignature(kText, sign(keyText, kText), replacement.publicKeyBase64()));

    struct Case {
        const char* name;
        std::string pem;
        mode_t mode;
    } refused[] = {
        {"group-readable", replacement.privateKeyPem(), 0640},
        {"world-readable", replacement.privateKeyPem(), 0604},
        {"not a key", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n",
         0600},
        {"public half only", replacement.publicKeyPem(), 0600},
    };
    for (const Case& c : refused) {
        installKeyFile(c.pem, c.mode);
        std::string text = "unchanged";
        error.clear();
        EXPECT_FALSE(ZT::LoadSessionKeyText(text, error)) << c.name;
        EXPECT_EQ(text, "unchanged") << c.name;
        EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
    }

    // A symbolic link is not followed, even to an acceptable file.
    const std::string real = path + ".real";
    installKeyFile(replacement.privateKeyPem(), 0600);
    ASSERT_EQ(::rename(path.c_str(), real.c_str()), 0);
    ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
    EXPECT_FALSE(ZT::LoadSessionKeyText(keyText, error));

    // Without a file the built-in key is back.
    ::unlink(path.c_str());
    ASSERT_TRUE(ZT::LoadSessionKeyText(keyText, error));
    EXPECT_TRUE(
        ZTL::VerifySessionSignature(kText, sign(keyText, kText), ZTL::kBuiltInSessionPublicKey));
}

TEST(SessionKey, ClientsTrustAPublicKeyFileInstalledBesideTheServiceKey) {
    SessionSigningKey replacement(1024);
    const std::string folder = ZT::ServiceSupportFolder();
    ZT::FileActionHelper::CreateFolderIfNotExists(folder, true);
    const std::string path = folder + "/" + ZTL::kSessionPublicKeyFileName;
    std::ofstream(path) << replacement.publicKeyPem();

    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(ZTL::SessionPublicKey(), replacement.publicKeyBase64());
    ::chmod(path.c_str(), 0666);  // anyone could have put their own key there
    EXPECT_EQ(ZTL::SessionPublicKey(), ZTL::kBuiltInSessionPublicKey);
    ::chmod(path.c_str(), 0644);
    ZTL::SetSessionPublicKey("set by the process");
    EXPECT_EQ(ZTL::SessionPublicKey(), "set by the process");
    ZTL::SetSessionPublicKey("");
    ::unlink(path.c_str());
    EXPECT_EQ(ZTL::SessionPublicKey(), ZTL::kBuiltInSessionPublicKey);
}

}  // namespace
