/*
 * Takes input messages off the channel and hands them to the interaction listener through jobs on
 * the UI pool. The channel callback copies the message into a job; replay later picks the event
 * type by kind, rebuilds the event and calls the listener. Each job reaches the server through a
 * shared holder instead of a bare pointer, so a job may outlive the server.
 */
#include "sorrel/remote/SxRemoteInteractionServer.h"

#include <string>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/ResourceHolder.h"
#include "foundation/json/GetJsonType.h"
#include "sorrel/view/SxInteractionListener.h"
#include "sorrel/webkit/SxRemoteEventHelperMac.h"

namespace SX_2_3 {

SxRemoteInteractionServer::SxRemoteInteractionServer(const RefPtr<SxChannel>& channel)
    : _channel(channel), _selfHolder(new ZT::ResourceHolder<SxRemoteInteractionServer>(this)) {
    if (_channel) {
        _channelHandlerId = _channel->addHandler(
            [this](const SxChannel::Msg& message) { return onChannelMessage(message); });
    }
}

// The handler goes first, since it captures this and could queue more jobs. The holder is emptied
// before _listener is cleared, because a running replay still reads that field.
SxRemoteInteractionServer::~SxRemoteInteractionServer() {
    if (_channel && _channelHandlerId != 0) {
        _channel->removeHandler(_channelHandlerId);
    }
    _selfHolder->remove();
    _listener = nullptr;
}

void SxRemoteInteractionServer::setInteractionListener(SxInteractionListener* listener) {
    _listener = listener;
}

bool SxRemoteInteractionServer::onChannelMessage(const SxChannel::Msg& message) {
    if (message.getAction() != "uiEvt") {
        return false;
    }
    SxRemoteEventHelperMac::OnRemoteEvent(message);
    RefPtr<ZT::ResourceHolder<SxRemoteInteractionServer>> holder = _selfHolder;
    SxChannel::Msg copy(message);
    ZT::JobManager::getInstance().submitJob(
        ZT::makeLambdaJob([holder, copy]() {
            RefPtr<ZT::ResourceHolder<SxRemoteInteractionServer>::ResourceWrapper> lease =
                holder->getResource();
            // The lease stays in scope through replay, which is what the destructor's remove waits
            // on. An empty one means the server is gone, and the event is dropped.
            if (lease->get() == nullptr) {
                return ZT::eJobResult(2);
            }
            lease->get()->replay(copy);
            return ZT::eJobResult(0);
        }),
        ZT::JobManager::kUIPool, 0);
    return true;
}

// The listener is looked up when the job runs, so an event queued before a listener change goes to
// the new one. Unknown kinds and events that fail to parse are dropped silently.
void SxRemoteInteractionServer::replay(const SxChannel::Msg& message) {
    if (_listener == nullptr) {
        return;
    }
    std::string kind;
    GetJsonType<json::String, std::string>("kind", kind, message);
    if (kind == "click") {
        SxInteractionListener::MouseClickEvent event;
        if (event.initWithJsonObject(message)) {
            _listener->onMouseClickEvent(event);
        }
    } else if (kind == "move") {
        SxInteractionListener::MouseMoveEvent event;
        if (event.initWithJsonObject(message)) {
            _listener->onMouseMoveEvent(event);
        }
    } else if (kind == "wheel") {
        SxInteractionListener::MouseWheelEvent event;
        if (event.initWithJsonObject(message)) {
            _listener->onMouseWheelEvent(event);
        }
    } else if (kind == "key") {
        SxInteractionListener::KeyEvent event;
        if (event.initWithJsonObject(message)) {
            _listener->onKeyEvent(event);
        }
    }
}

}  // namespace SX_2_3
