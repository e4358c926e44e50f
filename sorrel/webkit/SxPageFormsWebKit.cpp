/*
 * Fills a load token into the WebKit bridge script: the first placeholder is replaced, and a
 * script without one is returned unchanged.
 */
#include "sorrel/content/SxPageForms.h"
#include "sorrel/webkit/SxBridgeJs.h"

namespace SX_2_3 {

std::string SxPageForms::WkBridgeJsWithToken(const std::string& token) {
    std::string script(SxBridgeJs::GetWkBridgeJs(), SxBridgeJs::GetWkBridgeJsLength());
    size_t mark = script.find(SxBridgeJs::kLoadTokenMark);
    if (mark != std::string::npos) {
        script.replace(mark, std::char_traits<char>::length(SxBridgeJs::kLoadTokenMark), token);
    }
    return script;
}

}  // namespace SX_2_3
