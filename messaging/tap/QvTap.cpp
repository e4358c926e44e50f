/*
 * Turns each call on the plain handle into work for its relay, which talks to the service, and for
 * the registry, which has connected relays checked. A tap is created idle, gets its id on
 * connecting and may connect again after a loss. The calls that reach the relay or the registry
 * catch every exception and return false or null instead.
 */
#include "messaging/tap/QvTap.h"

#include "messaging/tap/QvTapInstance.h"
#include "messaging/tap/QvTapRegistry.h"
#include "messaging/tap/QvTapRelay.h"

namespace {
const char kVersion[] = "1.1";
}  // namespace

extern "C" {

_qvtap_instance_s* QvTapCreate(const QvTapClientDescription*, QvTapEventCallback eventCallback,
                               void* context) {
    if (eventCallback == nullptr) {
        return nullptr;
    }
    try {
        auto* tap = new _qvtap_instance_s();
        tap->context = context;
        tap->eventCallback = eventCallback;
        tap->relay = std::make_shared<ZT::QvTapRelay>();
        return tap;
    } catch (...) {
        return nullptr;
    }
}

bool QvTapConnectToTessel(_qvtap_instance_s* tap) {
    if (tap == nullptr || !tap->relay) {
        return false;
    }
    if (tap->connectionId != 0) {
        return true;
    }
    try {
        // A reference of its own keeps the relay alive for the whole call.
        const std::shared_ptr<ZT::QvTapRelay> relay = tap->relay;
        // Connecting comes first because the registry files the relay under the id that this call
        // obtains.
        relay->connectToTessel(tap);
        ZT::QvTapRegistry::getInstance().add(relay);
        return true;
    } catch (...) {
        return false;
    }
}

bool QvTapGetConnectionId(_qvtap_instance_s* tap, uint64_t* connectionId) {
    if (tap == nullptr || connectionId == nullptr || tap->connectionId == 0 || !tap->relay) {
        return false;
    }
    try {
        // Without this copy, a lost callback that destroys the tap would free the relay while its
        // own method still runs.
        const std::shared_ptr<ZT::QvTapRelay> relay = tap->relay;
        if (!relay->verifyActiveConnection()) {
            // The lost callback may have destroyed the tap; only the relay is still ours.
            ZT::QvTapRegistry::getInstance().remove(relay.get());
            return false;
        }
        *connectionId = tap->connectionId;
        // The watcher may have reset the id since the check, so the copied value decides.
        return *connectionId != 0;
    } catch (...) {
        return false;
    }
}

void QvTapSetConnectLostCallback(_qvtap_instance_s* tap, QvTapConnectionLostCallback callback) {
    if (tap != nullptr) {
        tap->lostCallback = callback;
    }
}

void QvTapDestroy(_qvtap_instance_s* tap) {
    if (tap == nullptr || tap->tag != _qvtap_instance_s::kLiveTag) {
        return;
    }
    tap->tag = _qvtap_instance_s::kGoneTag;
    try {
        if (tap->relay) {
            // Detaching first waits for a running callback and bars later ones, so the handle can
            // be deleted at the end.
            tap->relay->detachTap();
            tap->relay->disconnectFromTessel();
            ZT::QvTapRegistry::getInstance().remove(tap->relay.get());
        }
    } catch (...) {
    }
    delete tap;
}

const char* QvTapGetVersion(void) {
    return kVersion;
}

}  // extern "C"
