#pragma once

#include <string>

namespace Plenora {

class KeyValueChangedNotification;
class KeyValueRemovedNotification;

// Hears the changes made through the key-value property resource, on the notification strand.
// Both visits do nothing unless overridden.
class KeyValueNotificationVisitor {
  public:
    virtual ~KeyValueNotificationVisitor() = default;
    virtual void visit(const KeyValueChangedNotification& notification) {}
    virtual void visit(const KeyValueRemovedNotification& notification) {}
};

// A property stored or removed; the key is the store key ("user!name" for a user's property).
class KeyValueNotification {
  public:
    virtual ~KeyValueNotification() = default;
    virtual void accept(KeyValueNotificationVisitor& visitor) const = 0;

    const std::string& getKey() const { return _key; }
    const std::string& getValue() const { return _value; }

  protected:
    KeyValueNotification(const std::string& key, const std::string& value)
        : _key(key), _value(value) {}

  private:
    std::string _key;
    std::string _value;
};

class KeyValueChangedNotification : public KeyValueNotification {
  public:
    KeyValueChangedNotification(const std::string& key, const std::string& value)
        : KeyValueNotification(key, value) {}
    void accept(KeyValueNotificationVisitor& visitor) const override { visitor.visit(*this); }
};

class KeyValueRemovedNotification : public KeyValueNotification {
  public:
    explicit KeyValueRemovedNotification(const std::string& key)
        : KeyValueNotification(key, std::string()) {}
    void accept(KeyValueNotificationVisitor& visitor) const override { visitor.visit(*this); }
};

}  // namespace Plenora
