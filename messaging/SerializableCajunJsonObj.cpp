/*
 * Both outputs come from the stored object: one replaces whatever the target held, the other
 * writes JSON text and flushes the stream.
 */
#include "messaging/SerializableCajunJsonObj.h"

#include <ostream>

#include "foundation/json/Writer.h"

namespace ZT {

bool SerializableCajunJsonObj::populateJsonObject(json::Object& object) const {
    if (&object != &_object) {
        object = _object;
    }
    return true;
}

bool SerializableCajunJsonObj::serializeToJson(std::ostream& out) const {
    json::Writer::Write(_object, out);
    out.flush();
    return true;
}

}  // namespace ZT
