#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json/Serializable.h"

namespace ZT {

class TokenContext;

namespace Naming {

// One part of a naming template. Its JSON is the kind's own members, then "keypath" (only when
// set) and "type".
class Component : public Serializable {
  public:
    ~Component() override;

    bool populateJsonObject(json::Object& object) const override;

    // The kind's name, as "type" spells it.
    virtual const char* getType() const = 0;
    // Appends this part's text; the context may be null. False stops the template's resolution.
    virtual bool resolve(std::string& out, TokenContext* context) const = 0;

    // The token key that numbers and dates read; text ignores it.
    const std::string& getKeyPath() const { return _keyPath; }

  protected:
    // Reads "keypath" when it is a string.
    explicit Component(const json::Object& element);
    virtual void populateOwnMembers(json::Object& object) const {}

    std::string _keyPath;
};

// Fixed text whose tokens the context replaces.
class Text : public Component {
  public:
    static constexpr const char* kType = "text";
    explicit Text(const json::Object& element);
    Serializable* clone() const override { return new Text(*this); }
    const char* getType() const override { return kType; }
    // Without a context the text as written; false when a strict context misses a token.
    bool resolve(std::string& out, TokenContext* context) const override;

  protected:
    void populateOwnMembers(json::Object& object) const override;

  private:
    std::string _value;
};

// "/".
class PathDelim : public Component {
  public:
    static constexpr const char* kType = "path";
    explicit PathDelim(const json::Object& element) : Component(element) {}
    Serializable* clone() const override { return new PathDelim(*this); }
    const char* getType() const override { return kType; }
    bool resolve(std::string& out, TokenContext* context) const override;
};

// A running number: the key path's value (its first kMaxDigits characters, a signed decimal)
// plus the starting offset. Appends nothing when there is no context, no key path, no number,
// or the sum does not fit in 64 bits; never fails the template.
class Autonumber : public Component {
  public:
    static constexpr const char* kType = "autonum";
    static constexpr size_t kMaxDigits = 6;
    explicit Autonumber(const json::Object& element);
    Serializable* clone() const override { return new Autonumber(*this); }
    const char* getType() const override { return kType; }
    bool resolve(std::string& out, TokenContext* context) const override;

    int64_t getStartingOffset() const { return _startingOffset; }

  protected:
    void populateOwnMembers(json::Object& object) const override;

  private:
    int64_t _startingOffset = 0;
};

// A local date and time in a strftime format. The time is the key path's value (seconds since
// the epoch) when there is one that converts, else the current time; never fails the template.
class DateTime : public Component {
  public:
    static constexpr const char* kType = "datetime";
    static constexpr const char* kDefaultFormat = "%Y_%m_%d";
    // The formatted text is cut off (and then left out) beyond this size.
    static constexpr size_t kFormatBufferBytes = 80;
    explicit DateTime(const json::Object& element);
    Serializable* clone() const override { return new DateTime(*this); }
    const char* getType() const override { return kType; }
    bool resolve(std::string& out, TokenContext* context) const override;

  protected:
    void populateOwnMembers(json::Object& object) const override;

  private:
    std::string _format = kDefaultFormat;
};

}  // namespace Naming

// How a file or folder name is put together from text, separators, a running number and a date:
// loaded whole from the web client's JSON and then only read, so several threads may resolve
// one template at once.
class NamingTemplate : public Serializable {
  public:
    ~NamingTemplate() override;

    // Null when "components" is missing or not an array, an element of it is not an object, or
    // "tag" or "displayName" is not a string. Elements of an unknown "type" (compared in lower
    // case) are skipped.
    static std::unique_ptr<NamingTemplate> createFromJson(const json::Object& object);

    // Clears the output and appends each component's text in order; false at the first
    // component that fails (the output then holds what came before it).
    bool resolve(std::string& out, TokenContext* context) const;

    const std::string& getTag() const { return _tag; }
    const std::string& getDisplayName() const { return _displayName; }
    size_t getComponentCount() const { return _components.size(); }
    const Naming::Component& getComponent(size_t index) const { return *_components[index]; }

    // "components", "tag", "displayName" and "resolvedValue" (resolved without a context).
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override;

  private:
    NamingTemplate() = default;

    std::string _displayName;
    std::string _tag;
    std::vector<std::unique_ptr<Naming::Component>> _components;
};

}  // namespace ZT
