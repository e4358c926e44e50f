/*
 * Holds the process-wide pasteboard and the in-memory one that stands in until another is
 * installed. One mutex guards the choice of pasteboard, while each in-memory object guards its own
 * items with a second.
 */
#include "platform/desktop/GeneralPasteboard.h"

#include <mutex>

namespace ZT {

namespace {
std::mutex g_generalMutex;
std::unique_ptr<GeneralPasteboard> g_general;  // guarded by g_generalMutex; replaced, never deleted early
std::vector<std::unique_ptr<GeneralPasteboard>> g_retired;  // earlier ones may still be in use
}  // namespace

GeneralPasteboard& GeneralPasteboard::general() {
    std::lock_guard<std::mutex> lock(g_generalMutex);
    // Created on first use; its contents are not carried over when another pasteboard is installed
    // later.
    if (!g_general) {
        g_general.reset(new InMemoryPasteboard());
    }
    return *g_general;
}

void GeneralPasteboard::installGeneral(std::unique_ptr<GeneralPasteboard> pasteboard) {
    std::lock_guard<std::mutex> lock(g_generalMutex);
    if (g_general) {
        // general() hands out references that outlive its lock, so the replaced object is kept
        // instead of destroyed.
        g_retired.push_back(std::move(g_general));
    }
    g_general = std::move(pasteboard);
}

void InMemoryPasteboard::declareTypes(const std::vector<std::string>& types) {
    ScopedLock lock(_mutex);
    _items.clear();
    for (const std::string& type : types) {
        // A declared type starts with empty text, so getString succeeds for it even before
        // setString.
        _items.emplace_back(type, std::string());
    }
}

bool InMemoryPasteboard::setString(const std::string& text, const std::string& type) {
    ScopedLock lock(_mutex);
    for (auto& item : _items) {
        if (item.first == type) {
            item.second = text;
            return true;
        }
    }
    return false;
}

// When the type isn't declared, text is left as it was.
bool InMemoryPasteboard::getString(const std::string& type, std::string& text) {
    ScopedLock lock(_mutex);
    for (const auto& item : _items) {
        if (item.first == type) {
            text = item.second;
            return true;
        }
    }
    return false;
}

std::vector<std::string> InMemoryPasteboard::getTypes() {
    ScopedLock lock(_mutex);
    std::vector<std::string> types;
    for (const auto& item : _items) {
        types.push_back(item.first);
    }
    return types;
}

}  // namespace ZT
