/*
 * Keeps the process-wide general pasteboard and implements the in-memory one that serves until
 * another is installed. The in-memory pasteboard is a list of type and text pairs under its own
 * lock: declareTypes sets which types exist, and setString and getString then work only on those.
 */
#include "platform/desktop/Pasteboard.h"

#include <mutex>

namespace ZT {

namespace {
std::mutex g_generalMutex;
std::unique_ptr<Pasteboard> g_general;  // guarded by g_generalMutex; replaced, never deleted early
std::vector<std::unique_ptr<Pasteboard>> g_retired;  // earlier ones may still be in use
}  // namespace

Pasteboard& Pasteboard::general() {
    std::lock_guard<std::mutex> lock(g_generalMutex);
    if (!g_general) {
        g_general.reset(new InMemoryPasteboard());
    }
    return *g_general;
}

void Pasteboard::installGeneral(std::unique_ptr<Pasteboard> pasteboard) {
    std::lock_guard<std::mutex> lock(g_generalMutex);
    if (g_general) {
        // Kept rather than deleted, since callers may still hold the reference general() returned.
        g_retired.push_back(std::move(g_general));
    }
    g_general = std::move(pasteboard);
}

// Drops all earlier contents, even for a type declared again, and starts each type with empty
// text.
void InMemoryPasteboard::declareTypes(const std::vector<std::string>& types) {
    ScopedLock lock(_mutex);
    _items.clear();
    for (const std::string& type : types) {
        _items.emplace_back(type, std::string());
    }
}

// An undeclared type is refused, not added, so declareTypes must come first.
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

// A declared type that was never set gives true and empty text; an undeclared one gives false and
// leaves text unchanged.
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

// Returns a copy in declaration order, including types whose text was never set.
std::vector<std::string> InMemoryPasteboard::getTypes() {
    ScopedLock lock(_mutex);
    std::vector<std::string> types;
    for (const auto& item : _items) {
        types.push_back(item.first);
    }
    return types;
}

}  // namespace ZT
