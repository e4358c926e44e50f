/*
 * Each kind of selector passes itself, with the caller's context, to the matching method of a
 * visitor, so code that holds just a ResourceSelector reaches the concrete kind without a cast.
 * The UUID check is what ServerRequest::atResourceSelector relies on to tell a UUID from a plain
 * name.
 */
#include "messaging/ResourceSelector.h"

#include <cctype>

namespace ZT {

void ResourceByDefaultSelector::visit(ResourceSelectorVisitor* visitor, void* context) {
    visitor->visitDefault(this, context);
}

void ResourceByIdSelector::visit(ResourceSelectorVisitor* visitor, void* context) {
    visitor->visitId(this, context);
}

void ResourceByIdSelectorList::visit(ResourceSelectorVisitor* visitor, void* context) {
    visitor->visitIdList(this, context);
}

void ResourceByUUIDSelector::visit(ResourceSelectorVisitor* visitor, void* context) {
    visitor->visitUUID(this, context);
}

bool ResourceByUUIDSelector::isValidUUID(const std::string& text) {
    // "^[{]?[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}[}]?$", checked by hand: each
    // brace is optional on its own.
    size_t begin = 0;
    size_t end = text.size();
    if (begin < end && text[begin] == '{') {
        ++begin;
    }
    if (end > begin && text[end - 1] == '}') {
        --end;
    }
    // Digits per group; with the four dashes between the groups a match spans 36 characters,
    // braces aside.
    static const size_t kGroups[] = {8, 4, 4, 4, 12};
    size_t at = begin;
    for (size_t group = 0; group < 5; ++group) {
        if (group > 0) {
            if (at >= end || text[at] != '-') {
                return false;
            }
            ++at;
        }
        for (size_t i = 0; i < kGroups[group]; ++i, ++at) {
            // The cast matters for bytes above 127: as negative char values they would be outside
            // what isxdigit accepts.
            if (at >= end || !std::isxdigit(static_cast<unsigned char>(text[at]))) {
                return false;
            }
        }
    }
    // Anything left after the last group, such as a 13th digit, makes the text invalid.
    return at == end;
}

}  // namespace ZT
