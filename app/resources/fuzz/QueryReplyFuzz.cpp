// The service's reply texts as "installationViability", "productPackages" and "releaseNotes"
// read them, from arbitrary bytes: nothing throws past the readers, and every answer the page
// would get is JSON that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/resources/ActionResource.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"

namespace {

void requireJson(const SerializableJsonObject& answer) {
    json::Object readBack;
    json::Reader::Read(readBack, answer.toJson());  // throws, and so fails, on bad JSON
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    for (const bool rewrite : {false, true}) {
        std::string parseError;
        requireJson(SerializableJsonObject(
            ZT::ActionResource::QueryOutcome(rewrite ? 0 : -1, reply, rewrite, parseError)));
    }
    SerializableJsonObject notes;
    try {
        notes.string("url", ZT::ActionResource::ReleaseNotesAddress(reply, "en_url"));
    } catch (const std::exception&) {
        notes.string("url", ZT::ActionResource::kReleaseNotesFallbackUrl);
    }
    requireJson(notes);
    return 0;
}
