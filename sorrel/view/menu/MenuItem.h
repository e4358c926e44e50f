#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/RefPtr.h"

namespace ZT {

// State bits of a menu item.
enum _zt_menu_item_state_ : uint8_t {
    kMenuItemDisabled = 0x02,
    kMenuItemMarked = 0x04,    // shown checked
    kMenuItemIndented = 0x10,  // indentation level 2
    kMenuItemSeparator = 0x20,
    kMenuItemEnabledWhenModal = 0x40,  // stays enabled while an application-modal window is up
};

// A keyboard equivalent. Key 0 means none.
struct AcceleratorKey {
    enum Modifier : uint8_t {
        kCommand = 0x01,
        kOption = 0x02,
        kShift = 0x04,
        kControl = 0x08,
        kLiteral = 0x10,  // the key is a UTF-16 character used as it is, without case change
    };

    AcceleratorKey() = default;
    AcceleratorKey(uint32_t keyCode, uint8_t modifierMask)
        : key(keyCode), modifiers(modifierMask) {}

    bool operator<(const AcceleratorKey& other) const {
        return key != other.key ? key < other.key : modifiers < other.modifiers;
    }
    bool operator==(const AcceleratorKey& other) const {
        return key == other.key && modifiers == other.modifiers;
    }

    uint32_t key = 0;
    uint8_t modifiers = 0;
};

// What an item does when chosen (or validated), called with the item.
template <class T>
class ActionType {
  public:
    virtual ~ActionType() = default;
    virtual void invoke(T* item) = 0;
};

// An action from a function object.
template <class T>
class FunctionAction : public ActionType<T> {
  public:
    explicit FunctionAction(std::function<void(T*)> body) : _body(std::move(body)) {}
    void invoke(T* item) override {
        if (_body) {
            _body(item);
        }
    }

  private:
    std::function<void(T*)> _body;
};

// One entry of a platform-neutral menu. Every live item holds a process-unique identifier from
// kFirstUID to kLastUID; items are made and freed on any thread (jobs carry menus), so the
// allocation is locked. Items are held through RefPtr.
class MenuItem {
  public:
    static constexpr int16_t kFirstUID = 5000;
    static constexpr int16_t kLastUID = 32767;
    static constexpr double kDefaultFontSize = 9.0;

    // Throws std::runtime_error("lastId != __nextUID") when every identifier is in use.
    MenuItem();
    explicit MenuItem(const std::string& title);
    virtual ~MenuItem();
    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    virtual RefPtr<MenuItem> clone() const = 0;
    virtual void fireAction() = 0;
    // Lets the item bring its state up to date before it is shown; true when it could.
    virtual bool validateMenuItem() { return false; }
    virtual bool isSubMenu() const { return false; }

    const std::string& getTitle() const { return _title; }
    void setTitle(const std::string& title) { _title = title; }

    uint8_t getState() const { return _state; }
    bool hasState(uint8_t bits) const { return (_state & bits) == bits; }
    void setState(uint8_t bits) { _state = static_cast<uint8_t>(_state | bits); }
    void clearState(uint8_t bits) { _state = static_cast<uint8_t>(_state & ~bits); }

    int32_t getTag() const { return _tag; }
    void setTag(int32_t tag) { _tag = tag; }

    int16_t getUID() const { return _uid; }

    const AcceleratorKey& getAccelerator() const { return _accelerator; }
    void setAccelerator(const AcceleratorKey& accelerator) { _accelerator = accelerator; }

    // Name of an image resource shown beside the title; empty for none.
    const std::string& getImageName() const { return _imageName; }
    void setImageName(const std::string& name) { _imageName = name; }

    // When the name is set, the title is drawn in that font at the size.
    const std::string& getFontName() const { return _fontName; }
    double getFontSize() const { return _fontSize; }
    void setFont(const std::string& name, double size) {
        _fontName = name;
        _fontSize = size;
    }

    // The item is enabled when it is not disabled and, while a modal window is up, only when it
    // carries kMenuItemEnabledWhenModal.
    bool isEnabled(bool modalWindowUp) const;

    // How many identifiers are in use (tests and diagnostics).
    static size_t getActiveUIDCount();

  private:
    static int16_t allocateUID();
    static void releaseUID(int16_t uid);

    std::string _title;
    uint8_t _state = 0;
    int32_t _tag = 0;
    int16_t _uid;
    AcceleratorKey _accelerator;
    std::string _imageName;
    std::string _fontName;
    double _fontSize = kDefaultFontSize;
};

}  // namespace ZT
