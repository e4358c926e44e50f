// View host request bodies from arbitrary bytes: the resource answers every body without
// crashing, and placements and anchors that read write back to what they read.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/resources/NativeViewHost.h"
#include "app/resources/NativeViewHostResource.h"
#include "foundation/JobManager.h"
#include "foundation/UIJobHelper.h"
#include "messaging/ServerRequest.h"
#include "testing/RecordingWriter.h"

namespace {

using Host = ZT::NativeViewHost;

void checkRoundTrip(const std::string& text) {
    Host::Placement placement(1, 2, 3, 4);
    if (placement.initWithJson(text)) {
        Host::Placement again;
        if (!again.initWithJson(placement.toJson()) || again.x != placement.x ||
            again.y != placement.y || again.w != placement.w || again.h != placement.h) {
            abort();
        }
    }
    Host::Anchors anchors;
    if (anchors.initWithJson(text)) {
        Host::Anchors again;
        again.left = !anchors.left;
        if (!again.initWithJson(anchors.toJson()) || again.left != anchors.left ||
            again.top != anchors.top || again.stretchWidth != anchors.stretchWidth ||
            again.stretchHeight != anchors.stretchHeight) {
            abort();
        }
    }
}

// A resource with a host that has no owner view: it reads and dispatches everything but never
// needs a display.
ZT::NativeViewHostResource& resource() {
    static ZT::NativeViewHostResource* made = [] {
        auto* r = new ZT::NativeViewHostResource();
        r->registerNativeViewHost("zta.login", RefPtr<Host>(new Host()));
        return r;
    }();
    return *made;
}

void send(ZT::_zt_server_request_methods action, const std::string& content) {
    RefPtr<ZT::ServerRequest> request(
        new ZT::ServerRequest(ZT::Url("sxtp://localhost/viewhost"), action, content));
    request->advanceToNextComponent();
    request->setMessageWriter(RefPtr<ZT::MessageWriter>(new ZT::test::RecordingWriter()));
    resource().handleRequest(request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkRoundTrip(text);
    send(ZT::eServerRequestPost, text);
    send(ZT::eServerRequestUpdate, text);
    // The jobs run on the main-thread pool, served here as a main loop would.
    auto* helper =
        static_cast<ZT::EventQueueUIJobHelper*>(ZT::JobManager::getInstance().getUIJobHelper());
    while (helper->pump() > 0) {
    }
    return 0;
}
