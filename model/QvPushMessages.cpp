/*
 * Reads and writes the push-message document with its nested messages and localized texts. Reading
 * takes the signature strings, builds the messages in a local list, checks the received array
 * against the signature and only then replaces the stored list. Writing leaves out lists that are
 * not set, so an absent list and an empty one stay distinct.
 */
#include "model/QvPushMessages.h"

#include <log4cpp/Category.hh>

#include "foundation/SignedJson.h"
#include "foundation/json/GetJsonType.h"

namespace Plenora {

namespace {

void readPushText(const json::Object& object, const char* name, std::string& field) {
    GetJsonType<json::String, std::string>(name, field, object);
}

// The member's elements read into fresh items; throws "Bad cast" unless it is an array of
// objects.
template <class Item>
std::vector<Item> readItems(const json::UnknownElement& member) {
    const json::Array& elements = member;
    std::vector<Item> items;
    for (const json::UnknownElement& element : elements) {
        // A new item for each element, so a member missing from one element takes its default and
        // not the preceding element's value.
        Item item;
        item.initWithJsonObject(static_cast<const json::Object&>(element));
        items.push_back(item);
    }
    return items;
}

// An empty list gives an empty array; whether the member is written at all is decided by the
// callers, which test the optional first.
template <class Item>
json::Array writeItems(const std::vector<Item>& items) {
    json::Array array;
    for (const Item& item : items) {
        json::Object object;
        item.populateJsonObject(object);
        array.Insert(object);
    }
    return array;
}

}  // namespace

bool QvPushMessages::LocalizedText::populateJsonObject(json::Object& object) const {
    object["locale"] = json::String(locale);
    object["text"] = json::String(text);
    return true;
}

bool QvPushMessages::LocalizedText::initWithJsonObject(const json::Object& object) {
    readPushText(object, "locale", locale);
    readPushText(object, "text", text);
    return true;
}

bool QvPushMessages::MessagesItem::populateJsonObject(json::Object& object) const {
    if (buttonText) {
        object["buttonText"] = writeItems(*buttonText);
    }
    object["buttonUrl"] = json::String(buttonUrl);
    object["color"] = json::String(color);
    object["showCancelButton"] = json::Boolean(showCancelButton);
    if (text) {
        object["text"] = writeItems(*text);
    }
    object["uuid"] = json::String(uuid);
    return true;
}

// Fills the item in place, so a throw at "text" leaves the members before it already set. When the
// item is being read as part of a document, readItems drops it together with the whole list.
bool QvPushMessages::MessagesItem::initWithJsonObject(const json::Object& object) {
    const json::Object::const_iterator captions = object.Find("buttonText");
    if (captions != object.End()) {
        buttonText = readItems<ButtonTextItem>(captions->element);
    }
    readPushText(object, "buttonUrl", buttonUrl);
    readPushText(object, "color", color);
    GetJsonType<json::Boolean, bool>("showCancelButton", showCancelButton, object);
    const json::Object::const_iterator texts = object.Find("text");
    if (texts != object.End()) {
        text = readItems<TextItem>(texts->element);
    }
    readPushText(object, "uuid", uuid);
    return true;
}

bool QvPushMessages::populateJsonObject(json::Object& object) const {
    if (messages) {
        object["messages"] = writeItems(*messages);
    }
    object["signature"] = json::String(signature);
    object["signedElement"] = json::String(signedElement);
    return true;
}

bool QvPushMessages::initWithJsonObject(const json::Object& object) {
    // The signature has to be read before the check below. Both strings keep their new values even
    // when the check fails; only the list is held back.
    readPushText(object, "signature", signature);
    readPushText(object, "signedElement", signedElement);
    const json::Object::const_iterator member = object.Find("messages");
    // Without the member the stored list stays as it was, and the signature is not looked at.
    if (member == object.End()) {
        return true;
    }
    // Read into a local list, so a malformed array throws before the signature is checked, and a
    // list that fails the check does not reach the member.
    std::vector<MessagesItem> read = readItems<MessagesItem>(member->element);
    // The check gets the received element, not the items read from it, because the items drop
    // members they do not know.
    if (!VerifySignedJsonElement(member->element, signature)) {
        log4cpp::Category::getInstance("main").error(kNotAuthentic);
        return false;
    }
    messages = std::move(read);
    return true;
}

}  // namespace Plenora
