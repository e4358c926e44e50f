/*
 * Checks that QvPushMessages takes a message list from a JSON document only when the signature
 * over that list verifies. The fixture makes a key pair, installs its public half in
 * SignedJsonVerifyKey, and signs documents with the private half. The signature covers the list as
 * json::Writer writes it, not the bytes in the document, so layout may differ while member order
 * may not. The tests then follow defaults, refusals and what a record keeps after a failed read.
 */
#include "model/QvPushMessages.h"

#include <string>

#include <gtest/gtest.h>

#include "foundation/SignedJson.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"
#include "testing/FakeSignedSession.h"

namespace {

using Plenora::QvPushMessages;

// Documents signed by a key made for the test (not 1024 bits: the check takes any size).
class QvPushMessagesTest : public ::testing::Test {
  protected:
    // The verify key is static state shared by the whole process, so it is set before each test
    // and emptied afterwards; otherwise a later test would check against this fixture's key.
    void SetUp() override { Plenora::SignedJsonVerifyKey::set(key.publicKeyPem()); }
    void TearDown() override { Plenora::SignedJsonVerifyKey::set(""); }

    // A document whose "messages" is the array text, signed over `signedText` (the array's
    // canonical text when empty).
    std::string document(const std::string& messagesText, std::string signedText = "") const {
        // Reading and writing the array again gives the text to sign, whatever spacing
        // messagesText came with.
        json::UnknownElement messages;
        json::Reader::Read(messages, messagesText);
        if (signedText.empty()) {
            signedText = json::Writer::ToString(messages);
        }
        // The array goes in exactly as given. A caller that passes its own signedText can
        // therefore build a document whose signature belongs to different content.
        return "{\"messages\": " + messagesText + ", \"signature\": " +
               quoted(key.signBase64(signedText)) + ", \"signedElement\": \"messages\"}";
    }
    // A JSON string of the text (base64 signatures come in lines).
    static std::string quoted(const std::string& text) {
        // The writer does the escaping, so line breaks within a base64 signature become valid JSON
        // string content.
        return json::Writer::ToString(json::UnknownElement(json::String(text)));
    }

    // A fixture object is built for each test, so each test signs with its own new key.
    ZT::test::SessionSigningKey key{2048};
};

TEST_F(QvPushMessagesTest, VerifiedMessagesTakeTheirDefaults) {
    QvPushMessages record;
    // The first message leaves out almost everything and shows the defaults. The second has a
    // number for "color" and a string for "showCancelButton"; such wrong types count as absent and
    // do not refuse the document.
    ASSERT_TRUE(record.initWithJson(document(
        "[{\"text\": [{\"locale\": \"en_US\", \"text\": \"Hello\"}]},"
        " {\"color\": 7, \"showCancelButton\": \"no\", \"buttonUrl\": \"https://x.test\","
        "  \"buttonText\": [{\"locale\": \"de_DE\"}]}]")));
    ASSERT_TRUE(record.messages);
    ASSERT_EQ(record.messages->size(), 2u);
    const QvPushMessages::MessagesItem& first = record.messages->at(0);
    EXPECT_EQ(first.color, "yellow");
    EXPECT_TRUE(first.showCancelButton);
    EXPECT_EQ(first.uuid, "PushMessageId");
    EXPECT_FALSE(first.buttonText);
    ASSERT_TRUE(first.text);
    EXPECT_EQ(first.text->at(0).locale, "en_US");
    EXPECT_EQ(first.text->at(0).text, "Hello");
    const QvPushMessages::MessagesItem& second = record.messages->at(1);
    EXPECT_EQ(second.color, "yellow");  // a number keeps the default
    EXPECT_TRUE(second.showCancelButton);
    EXPECT_EQ(second.buttonUrl, "https://x.test");
    ASSERT_TRUE(second.buttonText);
    // A list entry without "text" is kept, with an empty string in its place.
    EXPECT_EQ(second.buttonText->at(0).text, "");
    EXPECT_EQ(record.signedElement, "messages");

    // Written back in member order, lists only where they exist.
    json::Object written;
    // The second message had no "text" list, so the written object has no such member, while the
    // scalar members appear with their defaults.
    ASSERT_TRUE(second.populateJsonObject(written));
    EXPECT_EQ(json::Writer::ToString(written),
              "{\n\t\"buttonText\" : [\n\t\t{\n\t\t\t\"locale\" : \"de_DE\",\n\t\t\t\"text\" : "
              "\"\"\n\t\t}\n\t],\n\t\"buttonUrl\" : \"https://x.test\",\n\t\"color\" : "
              "\"yellow\",\n\t\"showCancelButton\" : true,\n\t\"uuid\" : \"PushMessageId\"\n}");
}

TEST_F(QvPushMessagesTest, OnlyTheSignedArrayAsReceivedVerifies) {
    // The literal is split before the final "e" because a hex escape takes in every hex digit that
    // follows; unsplit, \x9f and "e" would be read as one escape.
    const std::string messages =
        "[{\"uuid\": \"m-1\", \"color\": \"red\", \"text\": [{\"locale\": \"de_DE\", "
        "\"text\": \"Gr\xc3\xbc\xc3\x9f" "e\"}]}]";
    // Besides acceptance, each row says whether a list exists afterwards. The two differ for a
    // document without "messages": it is accepted whatever its signature, but yields no list.
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
        bool hasList;
    } cases[] = {
        {"signed", document(messages), true, true},
        {"re-indented with spaces",
         "{\n    \"signature\":   " + quoted(key.signBase64(json::Writer::ToString([&] {
             // Signs the list as the reader and writer render it, while the document around it has
             // other spacing and puts the signature first.
             json::UnknownElement e;
             json::Reader::Read(e, messages);
             return e;
         }()))) + ",\n    \"messages\" :\n        " + messages + "\n}",
         true, true},
        {"\\u escapes for raw UTF-8",
         [&] {
             // The six raw bytes, two letters and two characters of two bytes each, are replaced
             // by an escaped spelling after signing. Reading decodes both spellings to the same
             // text, so the signature still fits.
             std::string text = document(messages);
             const size_t at = text.find("Gr\xc3\xbc\xc3\x9f");
             return text.replace(at, 6, "Gr\\u00fc\\u00df");
         }(),
         true, true},
        {"members swapped before signing",
         document(messages, json::Writer::ToString([&] {
             // The signed copy has "color" before "uuid", the document the reverse. The values are
             // equal, yet the check must fail because members are written in the order they were
             // read.
             json::UnknownElement e;
             json::Reader::Read(e, "[{\"color\": \"red\", \"uuid\": \"m-1\", \"text\": "
                                   "[{\"locale\": \"de_DE\", \"text\": \"Gr\xc3\xbc\xc3\x9f" "e\"}]}]");
             return e;
         }())),
         false, false},
        {"no signature", "{\"messages\": " + messages + "}", false, false},
        {"empty signature", "{\"messages\": " + messages + ", \"signature\": \"\"}", false, false},
        {"signature not base64", "{\"messages\": " + messages + ", \"signature\": \"%%%\"}", false,
         false},
        {"empty array signed", document("[]"), true, true},
        {"no messages, any signature", "{\"signature\": \"bogus\"}", true, false},
        {"text a string",
         document("[{\"text\": \"plain\"}]"), false, false},
        {"messages an object", "{\"messages\": {}, \"signature\": \"x\"}", false, false},
        {"element not an object", document("[1]"), false, false},
        {"array document", messages, false, false},
        {"not JSON", "{\"messages\": [", false, false},
    };
    // A new record for each row, so that a list left by an earlier row cannot be mistaken for this
    // one's result. Rows such as "text a string" carry a fitting signature and are still refused
    // for their shape.
    for (const Case& c : cases) {
        QvPushMessages record;
        EXPECT_EQ(record.initWithJson(c.text), c.accepted) << c.what;
        EXPECT_EQ(static_cast<bool>(record.messages), c.hasList) << c.what;
    }
    // Signed by another key: not authentic.
    ZT::test::SessionSigningKey stranger(1024);
    // The stranger signs the very text that verifies in the first row, so the key is the one thing
    // that differs. Its size of 1024 bits is not what refuses it.
    json::UnknownElement array;
    json::Reader::Read(array, messages);
    QvPushMessages record;
    EXPECT_FALSE(record.initWithJson("{\"messages\": " + messages + ", \"signature\": " +
                                     quoted(stranger.signBase64(json::Writer::ToString(array))) +
                                     "}"));
}

TEST_F(QvPushMessagesTest, FailedCheckKeepsTheVerifiedList) {
    QvPushMessages record;
    ASSERT_TRUE(record.initWithJson(document("[{\"uuid\": \"kept\"}]")));
    // The document has no signature and two messages. Had it replaced the list before the check,
    // the size would be 2 and the first uuid "forged".
    EXPECT_FALSE(record.initWithJson("{\"messages\": [{\"uuid\": \"forged\"}, {}]}"));
    ASSERT_TRUE(record.messages);
    ASSERT_EQ(record.messages->size(), 1u);
    EXPECT_EQ(record.messages->at(0).uuid, "kept");
}

}  // namespace
