// The readers of what web clients send the desktop resources: folder and file choices, prompt
// answers, client actions, and the cursor, tracker and custom-cursor bodies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "service/desktop/CursorResources.h"
#include "service/desktop/RemoteDialogs.h"
#include "service/desktop/SelectionResources.h"
#include "service/desktop/Undoable.h"

// Feeds one input to the body readers in turn and looks only for crashes, since no result is
// compared with an expected one. The first three take the raw text; the others take a JSON object
// and run only if the input parses as one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    ZT::CursorUpdate update;
    ZT::CursorUpdate::read(text, update);
    ZT::TrackerOptions options;
    ZT::TrackerOptions::read(text, options);
    ZT::CustomCursorRequest custom;
    ZT::CustomCursorRequest::read(text, custom);

    json::Object object;
    try {
        json::Reader::Read(object, text);
    } catch (const std::exception&) {
        return 0;
    }
    ZT::FolderSelectionResource::FolderChoice folder;
    folder.readFromJson(object);
    // Runs whatever readFromJson answered, so writing has to cope with a refused body too.
    folder.toJson();
    ZT::FileSelectionResource::FileChoice file;
    file.readFromJson(object);
    file.toJson();
    json::Object completion;
    ZT::RemoteDialogs::readAnswer(object, completion);
    RefPtr<ZT::UndoableClientAction> action = ZT::UndoableClientAction::createFromJson(object);
    // Null for a refused body, so only accepted actions are written back.
    if (action) {
        action->toJson();
    }
    return 0;
}
