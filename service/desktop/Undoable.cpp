/*
 * Writes steps as JSON for the web client, reads client actions from it, and supplies the jobs
 * that carry them out. The base class offers no job; a client action offers one that sends the
 * step back and waits for the confirmation. createFromJson builds the step, the caller sets its
 * dispatcher, and performUndo or performRedo can then send the whole step as the event's body.
 */
#include "service/desktop/Undoable.h"

#include "foundation/Job.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/RemoteEventDispatcher.h"
#include "service/desktop/UndoJobs.h"

namespace ZT {

namespace {

// Present with another type: the member is wrong. Absent: the default stays.
template <typename ElementT, typename OutT>
bool readOptional(const json::Object& object, const std::string& name, OutT& out) {
    if (object.Find(name) == object.End()) {
        return true;
    }
    return GetJsonType<ElementT, OutT>(name, out, object);
}

}  // namespace

bool Undoable::populateJsonObject(json::Object& object) const {
    std::string action;
    // The values come through virtual getters, so a client action writes its own action and loner
    // flag here rather than the defaults.
    getAction(action);
    json::Array ids;
    for (int64_t id : getAssetIds()) {
        ids.Insert(json::Number(static_cast<double>(id)));
    }
    object["tag"] = json::String(getTag());
    object["description"] = json::String(getDescription());
    object["action"] = json::String(action);
    object["loner"] = json::Boolean(isLoner());
    object["assetIds"] = ids;
    return true;
}

RefPtr<Job> Undoable::createUndoJob(std::string&, std::string&) { return RefPtr<Job>(); }
RefPtr<Job> Undoable::createRedoJob(std::string&, std::string&) { return RefPtr<Job>(); }

RefPtr<UndoableClientAction> UndoableClientAction::createFromJson(const json::Object& object) {
    RefPtr<UndoableClientAction> step(new UndoableClientAction());
    // Stops at the first bad member, and the half-filled step is released with its RefPtr. An
    // empty object passes: its action is then "", not kDefaultAction.
    if (!readOptional<json::String>(object, "action", step->_action) ||
        !readOptional<json::String>(object, "tag", step->_tag) ||
        !readOptional<json::String>(object, "description", step->_description) ||
        !readOptional<json::Boolean>(object, "loner", step->_loner) ||
        !readOptional<json::Object>(object, "undoContext", step->_undoContext)) {
        return RefPtr<UndoableClientAction>();
    }
    const auto ids = object.Find("assetIds");
    if (ids != object.End()) {
        json::Array array;
        if (!GetJsonType<json::Array>(array, ids->element)) {
            return RefPtr<UndoableClientAction>();
        }
        std::vector<int64_t> values;
        bool inRange = true;
        for (const json::UnknownElement& element : array) {
            if (json_lookup::elementAs<json::Number>(element) == nullptr) {
                return RefPtr<UndoableClientAction>();
            }
            int64_t value = 0;
            // Once one number fails, the later ones are no longer converted, but their type is
            // still checked: [1, 1e20] gives a step without ids, while [1, 1e20, "a"] gives null.
            inRange = inRange && GetJsonType<json::Number>(value, element);
            values.push_back(value);
        }
        if (inRange) {  // otherwise the default, no ids
            step->_assetIds = values;
        }
    }
    return step;
}

bool UndoableClientAction::populateJsonObject(json::Object& object) const {
    Undoable::populateJsonObject(object);
    object["undoContext"] = _undoContext;
    return true;
}

RefPtr<Job> UndoableClientAction::createUndoJob(std::string&, std::string&) {
    // The job gets a plain pointer to this step, and the pool and strand names stay as the caller
    // passed them.
    return RefPtr<Job>(new UndoableClientActionJob(this, UndoableClientActionJob::kUndo));
}

RefPtr<Job> UndoableClientAction::createRedoJob(std::string&, std::string&) {
    return RefPtr<Job>(new UndoableClientActionJob(this, UndoableClientActionJob::kRedo));
}

void UndoableClientAction::dispatch(const char* event) const {
    if (_dispatcher != nullptr) {
        _dispatcher->getRemoteDispatcher()(event, *this);
    }
}

void UndoableClientAction::performUndo() { dispatch("app.undo.execute"); }
void UndoableClientAction::performRedo() { dispatch("app.redo.execute"); }

}  // namespace ZT
