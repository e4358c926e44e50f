#pragma once

#include <string>

namespace ZT {

// A localisable pair of texts: a title and a body, named by a key.
class LocPair {
  public:
    LocPair(const std::string& key, const std::string& title, const std::string& text)
        : _title(title), _text(text), _key(key) {}

    const std::string& getTitle() const { return _title; }
    const std::string& getText() const { return _text; }
    const std::string& getKey() const { return _key; }

  private:
    std::string _title;
    std::string _text;
    std::string _key;
};

}  // namespace ZT
