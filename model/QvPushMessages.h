#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace Plenora {

// The signed push-message document "qva_push_messages.json": notices for the desktop
// application's users. A document's messages are taken only when its "signature" verifies over
// the "messages" array (Plenora::VerifySignedJsonElement, the one signed-document key); a
// document without "messages" is accepted without a check and has no list.
class QvPushMessages : public Serializable, public Deserializable {
  public:
    static constexpr const char* kNotAuthentic = "QvPushMessages is not authentic. Signature failed.";

    // A caption or text for one locale.
    struct LocalizedText : public Serializable, public Deserializable {
        std::string locale;
        std::string text;

        bool populateJsonObject(json::Object& object) const override;
        Serializable* clone() const override { return new LocalizedText(*this); }
        bool initWithJsonObject(const json::Object& object) override;
    };

    // One message. Members of the wrong kind keep their defaults; "buttonText" and "text" must
    // be arrays of objects when present.
    class MessagesItem : public Serializable, public Deserializable {
      public:
        using ButtonTextItem = LocalizedText;
        using TextItem = LocalizedText;

        static constexpr const char* kDefaultColor = "yellow";
        static constexpr const char* kDefaultUuid = "PushMessageId";

        bool populateJsonObject(json::Object& object) const override;
        Serializable* clone() const override { return new MessagesItem(*this); }
        // Throws json::Exception "Bad cast" for a "buttonText" or "text" that is not an array of
        // objects; otherwise true.
        bool initWithJsonObject(const json::Object& object) override;

        std::optional<std::vector<ButtonTextItem>> buttonText;
        std::string buttonUrl;
        std::string color = kDefaultColor;
        bool showCancelButton = true;
        std::optional<std::vector<TextItem>> text;
        std::string uuid = kDefaultUuid;
    };

    // "messages" (when there is a list), "signature", "signedElement".
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new QvPushMessages(*this); }
    // False, with the list untouched and an ERROR line on "main", when "messages" is present and
    // the signature does not verify. Throws json::Exception "Bad cast" for a "messages" that is
    // not an array of message objects (initWithJson answers false then).
    bool initWithJsonObject(const json::Object& object) override;

    std::optional<std::vector<MessagesItem>> messages;
    std::string signature;
    std::string signedElement;
};

}  // namespace Plenora
