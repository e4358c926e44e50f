/*
 * Turns input records into JSON members and back. Derived mouse records handle the MouseEvent
 * members first and then add their own, so every mouse message starts from the same three. Each
 * reader chains its reads with &&, so their order decides which fields have changed when a read
 * fails. A member name must stay the same in the writer and the reader of a record.
 */
#include "sorrel/view/SxInteractionListener.h"

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"

namespace SX_2_3 {

namespace {

bool readInt(const json::Object& object, const char* key, int32_t& out) {
    return GetJsonType<json::Number, int>(key, out, object);
}

bool readBool(const json::Object& object, const char* key, bool& out) {
    // Reads into a local first, so a failed read leaves out as it was.
    bool value = false;
    if (!GetJsonType<json::Boolean, bool>(key, value, object)) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

using Listener = SxInteractionListener;

bool Listener::MouseEvent::populateJsonObject(json::Object& object) const {
    object["x"] = json::Number(x);
    object["y"] = json::Number(y);
    object["mods"] = json::Number(mods);
    return true;
}

bool Listener::MouseEvent::initWithJsonObject(const json::Object& object) {
    // With x = 5 and no "y", x becomes 5, the result is false and "mods" is not looked at.
    return readInt(object, "x", x) && readInt(object, "y", y) && readInt(object, "mods", mods);
}

bool Listener::MouseClickEvent::populateJsonObject(json::Object& object) const {
    MouseEvent::populateJsonObject(object);
    object["button"] = json::Number(button);
    object["up"] = json::Boolean(up);
    object["count"] = json::Number(count);
    return true;
}

bool Listener::MouseClickEvent::initWithJsonObject(const json::Object& object) {
    // The position is read first, so a click without "button" is refused but has already taken the
    // new x, y and mods.
    return MouseEvent::initWithJsonObject(object) && readInt(object, "button", button) &&
           readBool(object, "up", up) && readInt(object, "count", count);
}

bool Listener::MouseMoveEvent::populateJsonObject(json::Object& object) const {
    MouseEvent::populateJsonObject(object);
    object["leave"] = json::Boolean(leave);
    return true;
}

bool Listener::MouseMoveEvent::initWithJsonObject(const json::Object& object) {
    // The fields dragging, button, dx and dy keep what the record held before; in a fresh record
    // that means no drag and zero deltas.
    return MouseEvent::initWithJsonObject(object) && readBool(object, "leave", leave);
}

bool Listener::MouseWheelEvent::populateJsonObject(json::Object& object) const {
    MouseEvent::populateJsonObject(object);
    object["dx"] = json::Number(dx);
    object["dy"] = json::Number(dy);
    return true;
}

bool Listener::MouseWheelEvent::initWithJsonObject(const json::Object& object) {
    return MouseEvent::initWithJsonObject(object) && readInt(object, "dx", dx) &&
           readInt(object, "dy", dy);
}

bool Listener::KeyEvent::populateJsonObject(json::Object& object) const {
    // The enum value itself travels, so a key release is sent as 2; renumbering Type would change
    // the message.
    object["t"] = json::Number(type);
    object["mods"] = json::Number(mods);
    object["winCode"] = json::Number(winCode);
    object["natCode"] = json::Number(natCode);
    object["c"] = json::Number(c);
    object["cUn"] = json::Number(cUn);
    object["focEdit"] = json::Boolean(focusedEdit);
    object["winSysKey"] = json::Boolean(windowSysKey);
    return true;
}

bool Listener::KeyEvent::initWithJsonObject(const json::Object& object) {
    // All eight members are required: a message that lacks just "winSysKey" returns false although
    // the other seven fields are already set.
    return readInt(object, "t", type) && readInt(object, "mods", mods) &&
           readInt(object, "winCode", winCode) && readInt(object, "natCode", natCode) &&
           readInt(object, "c", c) && readInt(object, "cUn", cUn) &&
           readBool(object, "focEdit", focusedEdit) && readBool(object, "winSysKey", windowSysKey);
}

}  // namespace SX_2_3
