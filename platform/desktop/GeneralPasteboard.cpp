#include "platform/desktop/GeneralPasteboard.h"

#include "platform/desktop/InstalledFacility.h"

namespace ZT {

GeneralPasteboard& GeneralPasteboard::general() {
    return InstalledFacility<GeneralPasteboard, InMemoryPasteboard>::current();
}

void GeneralPasteboard::installGeneral(std::unique_ptr<GeneralPasteboard> pasteboard) {
    InstalledFacility<GeneralPasteboard, InMemoryPasteboard>::install(std::move(pasteboard));
}

void InMemoryPasteboard::declareTypes(const std::vector<std::string>& types) {
    ScopedLock lock(_mutex);
    _items.clear();
    for (const std::string& type : types) {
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
