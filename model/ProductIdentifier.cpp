#include "model/ProductIdentifier.h"

#include <vector>

namespace ZT {

namespace {

// Every "." separates, so two in a row give an empty part between them.
std::vector<std::string> splitAtDots(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// vendor.products.<third>.<fourth> or vendor.suites.<third>.release; empty for other shapes.
std::string rewrite(const std::string& vendor, const std::vector<std::string>& parts) {
    if (parts.size() == 4) {
        return vendor + ".products." + parts[2] + "." + parts[3];
    }
    if (parts.size() == 3) {
        return vendor + ".suites." + parts[2] + ".release";
    }
    return std::string();
}

}  // namespace

std::string normalizeProductIdentifier(const std::string& identifier) {
    const std::vector<std::string> parts = splitAtDots(identifier);
    if (parts[0] == "com" || parts[0] == "org") {
        const std::string vendor = contains(identifier, "lumbra") ? "lumbra3d" : "tarnby";
        const std::string rewritten = rewrite(vendor, parts);
        if (!rewritten.empty()) {
            return rewritten;
        }
    }
    if (contains(identifier, "net.veltro")) {
        const std::string rewritten = rewrite("veltro", parts);
        if (!rewritten.empty()) {
            return rewritten;
        }
    }
    return identifier;
}

}  // namespace ZT
