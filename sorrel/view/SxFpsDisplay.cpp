/*
 * Keeps the newest frame-rate report and a shown flag, and pushes both to the page. A report
 * function registered on the calculator leads to update(), which stores the report under the mutex
 * and sends it afterwards; changes of the flag go out as command messages through the same send().
 */
#include "sorrel/view/SxFpsDisplay.h"

#include "messaging/ServerRequest.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRoot.h"

namespace SX_2_3 {

SxFpsDisplay::SxFpsDisplay() : _shown(false), _selfHolder(new SelfHolder(this)) {}

SxFpsDisplay::~SxFpsDisplay() {
    _selfHolder->remove();
}

void SxFpsDisplay::send(const Serializable& data) {
    // Without an API root the data is dropped, not queued. update() has stored its report by then,
    // so a GET can still deliver it.
    SxApiRoot* root = getApiRoot();
    if (root == nullptr) {
        return;
    }
    RefPtr<SxApiMessage> message = createMessageToCounterpart();
    message->setData(data);
    root->sendMessage(message);
}

void SxFpsDisplay::update(const SxFpsCalculator::FpsReport& report) {
    {
        ZT::ScopedLock lock(_stateMutex);
        _lastReport = report;
    }
    send(report);
}

void SxFpsDisplay::setShown(bool shown) {
    {
        ZT::ScopedLock lock(_stateMutex);
        if (_shown == shown) {
            return;
        }
        _shown = shown;
    }
    sendCommand(shown);
}

void SxFpsDisplay::toggleShown() {
    // The flip and the copy share one lock, so the command matches this call's flip even if
    // another thread changes the flag before the send.
    bool shown = false;
    {
        ZT::ScopedLock lock(_stateMutex);
        _shown = !_shown;
        shown = _shown;
    }
    sendCommand(shown);
}

void SxFpsDisplay::sendCommand(bool shown) {
    send(_JSON_BUILDER().string("command", shown ? "show" : "hide"));
}

bool SxFpsDisplay::getShown() {
    ZT::ScopedLock lock(_stateMutex);
    return _shown;
}

void SxFpsDisplay::listenForReports(SxFpsCalculator& calculator) {
    // The function captures the holder, not the display, because the calculator may keep it for
    // longer than the display lives.
    RefPtr<SelfHolder> holder = _selfHolder;
    calculator.addReportFunction([holder](const SxFpsCalculator::FpsReport& report) {
        RefPtr<SelfHolder::ResourceWrapper> display = holder->getResource();
        if (display->get() != nullptr) {
            display->get()->update(report);
        }
    });
}

int16_t SxFpsDisplay::handleGetRequest(const RefPtr<ZT::ServerRequest>& request) {
    SerializableJsonObject reply;
    {
        ZT::ScopedLock lock(_stateMutex);
        reply.boolean("shown", _shown).object("stats", _lastReport);
    }
    // The reply was filled under the lock and is sent outside it; without a message writer nothing
    // is sent and the result is still 0.
    if (request->getMessageWriter()) {
        request->respond(reply);
    }
    return 0;
}

}  // namespace SX_2_3
