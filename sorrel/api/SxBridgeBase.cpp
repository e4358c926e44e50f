/*
 * Delivers transport messages to a page as script calls. Each message is first offered to the
 * subclass hook; if that declines, the runner's holder and the fast lane are looked up on the
 * calling thread and handed to a static delivery step, which runs on the UI thread. That step
 * builds the script, joining in a payload that the message names in the lane. Paths that give up
 * before the payload is retrieved dispose of it instead, since its entry in the message text is
 * what leads to it.
 */
#include "sorrel/api/SxBridgeBase.h"

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/json/Reader.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxScopedBuffer.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/api/SxUIThread.h"

namespace SX_2_3 {

SxBridgeBase::SxBridgeBase(const std::string& id) : SxEndpoint(id), _runnerMutex(true) {}

SxBridgeBase::~SxBridgeBase() = default;

void SxBridgeBase::setJsBaseRef(const RefPtr<SxBridgeJsBase::Holder>& holder) {
    ZT::ScopedLock lock(_runnerMutex);
    _runner = holder;
}

RefPtr<SxBridgeJsBase::Holder> SxBridgeBase::runnerHolder() {
    // The lock covers only the copy of the handle. Callers run script through their own reference,
    // so setJsBaseRef can swap the runner meanwhile without waiting for the page.
    ZT::ScopedLock lock(_runnerMutex);
    return _runner;
}

RefPtr<SxFastLane> SxBridgeBase::fastLane() {
    RefPtr<TransportHolder> holder = getTransportHolder();
    if (holder.isNull()) {
        return RefPtr<SxFastLane>();
    }
    RefPtr<TransportHolder::ResourceWrapper> transport = holder->getResource();
    return transport->get() != nullptr ? transport->get()->getFastLane() : RefPtr<SxFastLane>();
}

void SxBridgeBase::onMessageFromTransport(const std::string& fromId, const std::string& toId,
                                          const std::string& text) {
    // With eUnread nothing is known about the text, so deliverToPage parses it and looks for a
    // payload.
    onMessageTextFromTransport(fromId, toId, text, SxTextForm::eUnread);
}

void SxBridgeBase::onMessageTextFromTransport(const std::string& fromId, const std::string& toId,
                                              const std::string& text, SxTextForm form) {
    if (_handleSxApiResouceMsg(fromId, toId, text)) {
        return;
    }
    RefPtr<SxBridgeJsBase::Holder> runner = runnerHolder();
    // A message without a payload needs no lane, neither to read nor to drop one.
    RefPtr<SxFastLane> lane =
        form == SxTextForm::eWholeMessageWithoutPayload ? RefPtr<SxFastLane>() : fastLane();
    if (runner.isNull()) {
        dropPayload(lane, text);
        return;
    }
    if (IsCurrentThreadUIThread()) {
        deliverToPage(runner, lane, fromId, text, form);
        return;
    }
    // The job captures copies and handles but not the bridge itself, so it can still run after the
    // bridge is destroyed.
    RefPtr<ZT::Job> job = ZT::makeLambdaJob([runner, lane, fromId, text, form]() {
        deliverToPage(runner, lane, fromId, text, form);
        return ZT::eJobSuccess;
    });
    if (!GetJobManager().submitJob(job, ZT::JobManager::kUIPool, 0)) {
        // A refused job never runs deliverToPage, so the payload is disposed of here.
        dropPayload(lane, text);
    }
}

void SxBridgeBase::deliverToPage(const RefPtr<SxBridgeJsBase::Holder>& runner,
                                 const RefPtr<SxFastLane>& lane, const std::string& fromId,
                                 const std::string& text, SxTextForm form) {
    if (form == SxTextForm::eWholeMessageWithoutPayload) {
        RefPtr<SxBridgeJsBase::Holder::ResourceWrapper> target = runner->getResource();
        if (target->get() != nullptr) {
            target->get()->executeJs(SxBridgeJsBase::MessageCall(fromId, text, nullptr, ""));
        }
        return;
    }
    SxApiMessage message;
    if (!message.initWithJson(text)) {
        dropPayload(lane, text);
        return;
    }
    // Escaped into the call from the lane's own buffer, not from a copy of it.
    RefPtr<SxScopedBuffer> payload;
    // Without a lane, or when retrieve gives nothing, the message still goes out, as a call with
    // two arguments and no payload.
    if (message.hasFastLaneData() && !lane.isNull()) {
        payload = lane->retrieve(message.getFastLaneData(), true);
    }
    RefPtr<SxBridgeJsBase::Holder::ResourceWrapper> target = runner->getResource();
    if (target->get() == nullptr) {
        return;  // the payload has left the lane already
    }
    // The local handle keeps the buffer alive while MessageCall copies its bytes into the script;
    // executeJs then needs only the finished string.
    target->get()->executeJs(SxBridgeJsBase::MessageCall(
        fromId, text, payload.isNull() ? nullptr : payload->getBuffer(),
        payload.isNull() ? 0 : payload->getBufferSize(), message.getMimeType()));
}

void SxBridgeBase::dropPayload(const RefPtr<SxFastLane>& lane, const std::string& text) {
    if (lane.isNull()) {
        return;
    }
    // Read only the entry: a message that fails as a whole may still name a stored payload.
    json::Object object;
    if (!ZT::ParseJsonObject(text, object)) {
        return;
    }
    const json::Object::const_iterator found = object.Find("fastLane");
    if (found == object.End()) {
        return;
    }
    try {
        SxFastLane::Entry entry;
        if (entry.initWithJsonObject(static_cast<const json::Object&>(found->element))) {
            lane->dispose(entry);
        }
    } catch (const json::Exception&) {
        // "fastLane" is not an object: nothing names a payload.
    }
}

void SxBridgeBase::handleViewStateMessages(ViewStateMessage message) {
    RefPtr<SxBridgeJsBase::Holder> runner = runnerHolder();
    if (runner.isNull()) {
        return;
    }
    RefPtr<SxBridgeJsBase::Holder::ResourceWrapper> target = runner->getResource();
    if (target->get() != nullptr) {
        // For example, eFocusLost compares unequal and yields
        // sx_bridge.onViewStateUpdate('controlFocus', false).
        target->get()->executeJs(SxBridgeJsBase::ViewStateCall(message == eFocusGained));
    }
}

}  // namespace SX_2_3
