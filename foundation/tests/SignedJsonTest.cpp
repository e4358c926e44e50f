/*
 * Signs members of JSON documents with the signing tool and checks the signatures with the
 * verifying side, under changing keys, key files and contents. The fixture writes a fresh key and
 * document to a folder, sign() runs the tool in-process on those paths, and memberVerifies()
 * parses the resulting text again before it verifies. The verifying key is process-wide state: a
 * test sets it, or installs a key file, and TearDown resets it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "foundation/FileActionHelper.h"
#include "foundation/ServiceFolders.h"
#include "foundation/SignedJson.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/tools/SignJsonTool.h"
#include "testing/FakeSignedSession.h"
#include "testing/TestRoot.h"

using ZT::test::SessionSigningKey;

namespace {

// Holds no signature, so the tool has to add one. It offers an array and an object as members to
// sign.
const char* const kDocument =
    "{\"version\": \"1.2\", \"products\": [{\"identifier\": \"com.example.a\", \"n\": 1}], "
    "\"endpoint\": {\"variation\": \"qa\"}}";

class SignedJsonToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        _folder = ZT::test::TestRoot::makeFolder("sign");
        _keyPath = write("private.pem", _key.privateKeyPem());
        _documentPath = write("document.json", kDocument);
    }
    // The key is static and would otherwise stay in force for the tests that follow.
    void TearDown() override { Plenora::SignedJsonVerifyKey::set(""); }

    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = _folder + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    // Runs the tool; the signed document, or empty text when the tool failed.
    std::string sign(const std::vector<std::string>& arguments, int expectedStatus = 0) const {
        std::ostringstream out;
        std::ostringstream err;
        // A wrong status is reported with the tool's own error text. The test goes on, and the
        // caller then sees whatever was written to out.
        EXPECT_EQ(ZT::RunSignJsonTool(arguments, out, err), expectedStatus) << err.str();
        return out.str();
    }

    // Works from the text and not from objects kept in memory, so formatting and escapes written
    // by the tool pass through the reader as they would for a real consumer.
    static bool memberVerifies(const std::string& documentText, const std::string& member) {
        json::Object document;
        json::Reader::Read(document, documentText);
        const std::string signature = json::String(document["signature"]);
        return Plenora::VerifySignedJsonElement(document[member], signature);
    }

    SessionSigningKey _key{2048};
    std::string _folder;
    std::string _keyPath;
    std::string _documentPath;
};

TEST_F(SignedJsonToolTest, SignsTheNamedMemberForTheKeyInForce) {
    Plenora::SignedJsonVerifyKey::set(_key.publicKeyPem());
    for (const char* member : {"products", "endpoint"}) {
        const std::string document = sign({_keyPath, _documentPath, member});
        EXPECT_TRUE(memberVerifies(document, member)) << member;
        // Signed again, the signature is replaced where it stands.
        const std::string again = sign({_keyPath, write("again.json", document), member});
        json::Object object;
        json::Reader::Read(object, again);
        // Three members of kDocument plus one signature make four, after the second signing as
        // after the first.
        EXPECT_EQ(object.Size(), 4u);
        EXPECT_TRUE(memberVerifies(again, member)) << member;
    }
}

TEST_F(SignedJsonToolTest, RefusesTamperedDocumentsAndOtherKeys) {
    Plenora::SignedJsonVerifyKey::set(_key.publicKeyPem());
    const std::string document = sign({_keyPath, _documentPath, "products"});
    ASSERT_TRUE(memberVerifies(document, "products"));

    std::string tampered = document;
    // 13 is the length of "com.example.a". The replacement is just as long, so one changed letter
    // is the sole difference.
    tampered.replace(tampered.find("com.example.a"), 13, "com.example.b");
    EXPECT_FALSE(memberVerifies(tampered, "products"));
    // The signature covers the named member alone, so it does not vouch for a different member of
    // the same document.
    EXPECT_FALSE(memberVerifies(document, "endpoint"));

    SessionSigningKey other(1024);
    Plenora::SignedJsonVerifyKey::set(other.publicKeyPem());
    EXPECT_FALSE(memberVerifies(document, "products"));
    Plenora::SignedJsonVerifyKey::set("");  // the built-in key did not sign it either
    EXPECT_FALSE(memberVerifies(document, "products"));
}

TEST_F(SignedJsonToolTest, KeyFileCountsOnlyWhenOthersCannotWriteIt) {
    // No key is set in this test: verification has to find it in the file written below.
    const std::string document = sign({_keyPath, _documentPath, "products"});
    const std::string folder = ZT::ServiceSupportFolder();
    ASSERT_TRUE(ZT::FileActionHelper::CreateFolderIfNotExists(folder, true));
    const std::string keyFile = folder + "/" + Plenora::kVerifyKeyFileName;
    std::ofstream(keyFile) << _key.publicKeyPem();

    struct Case {
        mode_t mode;
        // 0664 lets the group write and 0646 lets everyone else write; either bit is enough to
        // make the file not count. The content is the same in all four cases.
        bool verifies;
    } const cases[] = {{0644, true}, {0600, true}, {0664, false}, {0646, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(keyFile.c_str(), c.mode), 0);
        EXPECT_EQ(memberVerifies(document, "products"), c.verifies) << std::oct << c.mode;
    }
    ASSERT_EQ(::chmod(keyFile.c_str(), 0644), 0);
    const std::string link = folder + "/link.pem";
    // The real file moves aside and a link takes its name. Content and mode 0644 are those that
    // verified above, so a refusal can come only from the link.
    ASSERT_EQ(::rename(keyFile.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink(link.c_str(), keyFile.c_str()), 0);
    EXPECT_FALSE(memberVerifies(document, "products")) << "a symbolic link is not followed";
}

// The signer signs the text with control bytes as they are (only \b \f \n \r \t and the quote and
// backslash escaped); a document that carries them escaped as \u00XX still verifies.
TEST_F(SignedJsonToolTest, SignaturesCoverControlBytesAsTheyAre) {
    Plenora::SignedJsonVerifyKey::set(_key.publicKeyPem());
    // The first piece is six bytes: bracket, newline, tab, quote, a and 0x01. The literals are
    // split because a hex escape takes in every hex digit that follows: "\x01b" and "\x1fc" would
    // each be read as one escape.
    const std::string signedText = std::string("[\n\t\"a\x01", 6) + "b\x1f" + "c\\n\"\n]";
    const std::string escapedText = "[\n\t\"a\\u0001b\\u001fc\\n\"\n]";
    const std::string documentText =
        "{\"messages\": [\"a\\u0001b\\u001fc\\n\"], \"signature\": \"\"}";

    json::Object document;
    json::Reader::Read(document, documentText);
    EXPECT_TRUE(Plenora::VerifySignedJsonElement(document["messages"],
                                                 _key.signBase64(signedText)));
    EXPECT_FALSE(Plenora::VerifySignedJsonElement(document["messages"],
                                                  _key.signBase64(escapedText)));

    // The signing tool signs the same bytes and writes a document our reader takes back.
    const std::string resigned = sign({_keyPath, write("control.json", documentText), "messages"});
    json::Object back;
    ASSERT_NO_THROW(json::Reader::Read(back, resigned)) << resigned;
    // signBase64() may break its text with newlines, while the tool stores the signature without
    // them. Both forms verify, but comparing the strings needs the breaks removed.
    std::string expected = _key.signBase64(signedText);
    expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());
    EXPECT_EQ(json::String(back["signature"]).Value(), expected);
    EXPECT_TRUE(memberVerifies(resigned, "messages"));
}

TEST_F(SignedJsonToolTest, FailsClearlyOnBadInput) {
    const std::string publicOnly = write("public.pem", _key.publicKeyPem());
    const std::string notJson = write("bad.json", "{\"products\": [");
    // Too few arguments give status 2. With a full argument list, an absent member, a public key
    // in place of the private one, broken JSON and missing files give 1.
    struct Case {
        std::vector<std::string> arguments;
        int status;
    } const cases[] = {
        {{_keyPath, _documentPath}, 2},
        {{_keyPath, _documentPath, "messages"}, 1},
        {{publicOnly, _documentPath, "products"}, 1},
        {{_keyPath, notJson, "products"}, 1},
        {{_folder + "/missing.pem", _documentPath, "products"}, 1},
        {{_keyPath, _folder + "/missing.json", "products"}, 1},
    };
    for (const Case& c : cases) {
        // A failed run must leave the output empty, so that no partial or unsigned document can be
        // taken for a signed one.
        EXPECT_EQ(sign(c.arguments, c.status), "");
    }
}

}  // namespace
