#pragma once

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"

namespace ZT {

// Tokens of a naming template that no dictionary could replace, in the order they stand.
class KeyError : public std::exception {
  public:
    explicit KeyError(std::vector<std::string> names) : _names(std::move(names)) {}
    const std::vector<std::string>& getNames() const { return _names; }

  private:
    std::vector<std::string> _names;
};

// Replaces the tokens "${name}" of a text with values from its dictionaries. A token name is one
// or more of A-Z, a-z, 0-9, "_", "." and ":"; its key is the name up to the first ":". Anything
// else (such as "${}" or "${a b}") is plain text. Earlier dictionaries win. Every operation
// holds the context's lock, so the parts of one request may share a context across threads.
class TokenContext {
  public:
    using Dictionary = std::map<std::string, std::string>;

    explicit TokenContext(bool throwOnMissing);

    // Write unresolved tokens as they stand (wins over throwing).
    void setKeepUnresolved(bool keep);
    void setText(const std::string& text);
    void addDictionary(const RefPtr<Dictionary>& dictionary);
    // The value of the token name's key in the first dictionary that holds it.
    bool lookupToken(const std::string& name, std::string& value);
    // The resolved text, cached until the text or the dictionaries change. Throws KeyError when
    // tokens are missing, throwing on missing is set and keeping them is not.
    std::string resolve();
    std::string resolveText(const std::string& text);

  private:
    Mutex _mutex;  // recursive
    std::string _text;
    std::vector<RefPtr<Dictionary>> _dictionaries;
    std::string _resolved;
    bool _dirty = true;
    const bool _throwOnMissing;
    bool _keepUnresolved = false;
};

}  // namespace ZT
