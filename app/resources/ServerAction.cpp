/*
 * Turns the job system's closing hooks into notifications for the page: each hook passes its event
 * and the action's name to one shared helper, which does nothing when the action was created
 * without a notifier.
 */
#include "app/resources/ServerAction.h"

#include "app/controller/TarnbyAppNotifier.h"
#include "foundation/json/Serializable.h"

namespace ZT {

ServerAction::ServerAction(const RefPtr<TarnbyAppNotifier>& notifier, const std::string& name)
    : _notifier(notifier), _name(name) {}

ServerAction::~ServerAction() = default;

void ServerAction::post(const std::string& notification, const Serializable& data) {
    if (_notifier) {
        _notifier->post(notification, data);
    }
}

void ServerAction::onComplete() {
    post("ActionComplete", _JSON_BUILDER().string("name", _name));
}

void ServerAction::onAbort() {
    post("ActionAborted", _JSON_BUILDER().string("name", _name));
}

void ServerAction::onFailed() {
    post("ActionFailed", _JSON_BUILDER().string("name", _name));
}

}  // namespace ZT
