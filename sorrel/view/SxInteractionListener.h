#pragma once

#include <cstdint>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace SX_2_3 {

// Native input for a view that does not get it from its web view: mouse, wheel and key records
// with their JSON form (a remote renderer reads them), focus changes and the editing commands.
// Coordinates are pixels in the view, origin top-left. Listeners are plain pointers that the
// caller does not own; every operation does nothing unless overridden.
class SxInteractionListener {
  public:
    // Modifier mask of every record.
    enum Modifier : int32_t {
        kModShift = 0x02,
        kModControl = 0x04,
        kModAlt = 0x08,
        kModLeftButton = 0x10,
        kModRightButton = 0x40,
        kModSuper = 0x80,
    };

    // Reading stops at the first member that is missing or of the wrong JSON type and answers
    // false; the members read before it keep their new values.
    class MouseEvent : public Serializable, public Deserializable {
      public:
        bool populateJsonObject(json::Object& object) const override;
        bool initWithJsonObject(const json::Object& object) override;
        Serializable* clone() const override { return new MouseEvent(*this); }

        int32_t x = 0;
        int32_t y = 0;
        int32_t mods = 0;
    };

    class MouseClickEvent : public MouseEvent {
      public:
        enum Button : int32_t { kButtonLeft = 0, kButtonRight = 2 };

        bool populateJsonObject(json::Object& object) const override;
        bool initWithJsonObject(const json::Object& object) override;
        Serializable* clone() const override { return new MouseClickEvent(*this); }

        int32_t button = kButtonLeft;
        bool up = false;  // false for a press
        int32_t count = 0;
    };

    // Only "leave" travels beyond the MouseEvent members; the rest is for local listeners.
    class MouseMoveEvent : public MouseEvent {
      public:
        bool populateJsonObject(json::Object& object) const override;
        bool initWithJsonObject(const json::Object& object) override;
        Serializable* clone() const override { return new MouseMoveEvent(*this); }

        bool leave = false;
        bool dragging = false;
        int32_t button = 0;  // 2 while dragged with the right button
        float dx = 0;
        float dy = 0;
    };

    // Deltas in pixels, positive scrolling up or left.
    class MouseWheelEvent : public MouseEvent {
      public:
        bool populateJsonObject(json::Object& object) const override;
        bool initWithJsonObject(const json::Object& object) override;
        Serializable* clone() const override { return new MouseWheelEvent(*this); }

        int32_t dx = 0;
        int32_t dy = 0;
    };

    class KeyEvent : public Serializable, public Deserializable {
      public:
        enum Type : int32_t { kKeyDown = 0, kNew = 1, kKeyUp = 2, kChar = 3 };

        bool populateJsonObject(json::Object& object) const override;
        bool initWithJsonObject(const json::Object& object) override;
        Serializable* clone() const override { return new KeyEvent(*this); }

        int32_t type = kNew;        // "t"
        int32_t mods = 0;           // "mods"
        int32_t winCode = 0;        // "winCode": the character code
        int32_t natCode = 0;        // "natCode": the platform's key code
        int32_t c = 0;              // "c": one UTF-16 code unit
        int32_t cUn = 0;            // "cUn": first byte of the lower-cased UTF-8, sign-extended
        bool focusedEdit = true;    // "focEdit"
        bool windowSysKey = false;  // "winSysKey"
    };

    virtual ~SxInteractionListener() = default;

    virtual void onMouseClickEvent(const MouseClickEvent& event) {}
    virtual void onMouseMoveEvent(const MouseMoveEvent& event) {}
    virtual void onMouseWheelEvent(const MouseWheelEvent& event) {}
    virtual void onKeyEvent(const KeyEvent& event) {}
    virtual void onWindowGainFocus() {}
    virtual void onWindowLostFocus() {}
    virtual void onViewGainFocus() {}
    virtual void onViewLostFocus() {}
    virtual void onExternalPopupDismissEvent() {}
    virtual void doCut() {}
    virtual void doCopy() {}
    virtual void doPaste() {}
    virtual void doSelectAll() {}
    virtual void doUndo() {}
    virtual void doRedo() {}
};

}  // namespace SX_2_3
