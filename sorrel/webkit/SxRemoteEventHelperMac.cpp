/*
 * Checks a remote message's kind and, for an input kind, ends the default GLib context's blocking
 * wait, or keeps its next iteration from blocking.
 */
#include "sorrel/webkit/SxRemoteEventHelperMac.h"

#include <glib.h>

#include <string>

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"

namespace SX_2_3 {

bool SxRemoteEventHelperMac::OnRemoteEvent(const json::Object& data) {
    std::string kind;
    if (!GetJsonType<json::String, std::string>("kind", kind, data)) {
        return false;
    }
    if (kind != "click" && kind != "move" && kind != "wheel" && kind != "key") {
        return false;
    }
    g_main_context_wakeup(g_main_context_default());
    return true;
}

}  // namespace SX_2_3
