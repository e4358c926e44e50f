/*
 * Turns a page's console call into one information line of the log. The constructor fetches the
 * logging component once; without a logger it stays null, and that null is what makes later calls
 * return early. Both the message and the source name are page text, so both lose their line breaks
 * before they are joined.
 */
#include "sorrel/content/SxConsoleLogger.h"

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"

namespace SX_2_3 {

namespace {

// One log line of page text: each line feed or carriage return becomes the two characters "\n".
std::string asOneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

SxConsoleListener::~SxConsoleListener() = default;

SxConsoleLogger::SxConsoleLogger(ZT::Logger* logger, bool prefixSource, const char* componentName) {
    if (logger != nullptr) {
        _component = logger->getLoggingComponent(componentName != nullptr ? componentName : "");
        _prefixSource = prefixSource;
    }
}

SxConsoleLogger::~SxConsoleLogger() = default;

void SxConsoleLogger::onConsoleMessage(const std::string& message, const std::string& source,
                                       int32_t line) {
    if (_component == nullptr) {
        return;
    }
    std::string text;
    if (_prefixSource) {
        const size_t slash = source.rfind('/');
        const std::string file = slash == std::string::npos || slash + 1 == source.size()
                                     ? source
                                     : source.substr(slash + 1);
        text = "[" + asOneLine(file) + ":" + std::to_string(line) + "] ";
    }
    // The limit counts bytes before line breaks are replaced: 8192 line feeds are not cut and are
    // written as 16384 characters.
    if (message.size() > kMaxConsoleMessageBytes) {
        text += asOneLine(message.substr(0, kMaxConsoleMessageBytes)) + kCutMarker;
    } else {
        text += asOneLine(message);
    }
    _component->log(ZT::kLogInfo, text);
}

}  // namespace SX_2_3
