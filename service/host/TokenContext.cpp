/*
 * Expands "${name}" tokens in a text in one pass from left to right. setText and addDictionary
 * mark the cached result as stale, and resolve rebuilds it, asking lookupToken for each token it
 * meets. Inserted values are not scanned again, so a token inside a value stays as text. The mutex
 * has to be recursive because resolve and resolveText call other locking methods while they hold
 * it.
 */
#include "service/host/TokenContext.h"

namespace ZT {

namespace {

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == ':';
}

// The length of the token name that starts at `at` when "}" closes it, else 0.
size_t tokenNameLength(const std::string& text, size_t at) {
    size_t end = at;
    while (end < text.size() && isNameCharacter(text[end])) {
        ++end;
    }
    // Both "${}" and a name that runs to the end of the text give 0, so the caller can read 0 as
    // "no token here".
    return end > at && end < text.size() && text[end] == '}' ? end - at : 0;
}

}  // namespace

TokenContext::TokenContext(bool throwOnMissing) : _mutex(true), _throwOnMissing(throwOnMissing) {}

void TokenContext::setKeepUnresolved(bool keep) {
    ScopedLock lock(_mutex);
    _keepUnresolved = keep;
}

void TokenContext::setText(const std::string& text) {
    ScopedLock lock(_mutex);
    _text = text;
    _dirty = true;
}

void TokenContext::addDictionary(const RefPtr<Dictionary>& dictionary) {
    ScopedLock lock(_mutex);
    _dictionaries.push_back(dictionary);
    _dirty = true;
}

bool TokenContext::lookupToken(const std::string& name, std::string& value) {
    ScopedLock lock(_mutex);
    // "date:short" looks up "date"; without a colon find returns npos and substr keeps the whole
    // name.
    const std::string key = name.substr(0, name.find(':'));
    for (const RefPtr<Dictionary>& dictionary : _dictionaries) {
        if (!dictionary) {
            continue;
        }
        const auto found = dictionary->find(key);
        if (found != dictionary->end()) {
            value = found->second;
            return true;
        }
    }
    return false;
}

std::string TokenContext::resolve() {
    ScopedLock lock(_mutex);
    if (!_dirty) {
        return _resolved;
    }
    std::string output;
    std::vector<std::string> missing;
    size_t at = 0;
    while (at < _text.size()) {
        const size_t open = _text.find("${", at);
        if (open == std::string::npos) {
            output.append(_text, at, std::string::npos);
            break;
        }
        const size_t length = tokenNameLength(_text, open + 2);
        if (length == 0) {
            // Not a token: "${" stays as plain text and the scan goes on after it.
            output.append(_text, at, open + 2 - at);
            at = open + 2;
            continue;
        }
        output.append(_text, at, open - at);
        const std::string name = _text.substr(open + 2, length);
        std::string value;
        if (lookupToken(name, value)) {
            output += value;
        } else if (_keepUnresolved) {
            output += "${" + name + "}";
        } else {
            // Names are collected instead of thrown at once, so that the error lists them all.
            // When throwing is off, the token is simply left out of the output.
            missing.push_back(name);
        }
        // Steps over "${", the name and "}": in "x${ab}y" open is 1 and length 2, so the scan goes
        // on at 6, the "y".
        at = open + 2 + length + 1;
    }
    if (!missing.empty() && _throwOnMissing && !_keepUnresolved) {
        // Leaves before the cache is written, so the text stays stale and the next call tries
        // again.
        throw KeyError(std::move(missing));
    }
    _resolved = output;
    _dirty = false;
    return _resolved;
}

std::string TokenContext::resolveText(const std::string& text) {
    // Held over both calls, so that no other thread can change the text between them.
    ScopedLock lock(_mutex);
    setText(text);
    return resolve();
}

}  // namespace ZT
