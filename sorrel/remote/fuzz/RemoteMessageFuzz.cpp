// Arbitrary channel messages offered to every handler of the remote view (paint and popup
// client, relaying endpoint, input server, the adapter's replies), with one real surface
// published: nothing crashes and no pixel outside that surface is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/JobManager.h"
#include "foundation/json/Reader.h"
#include "platform/surface/SharedSurface.h"
#include "platform/surface/SurfaceLink.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/remote/SxRemoteEndpoint.h"
#include "sorrel/remote/SxRemoteInteractionServer.h"
#include "sorrel/remote/SxRemotePaintClient.h"
#include "sorrel/remote/SxSharedIOSurfacePool.h"
#include "sorrel/remote/SxViewAdapterRemote.h"
#include "testing/RecordingEndpoint.h"
#include "testing/RecordingInteractionListener.h"
#include "testing/RecordingPaintListener.h"
#include "testing/UIThreadPump.h"

namespace {

using SX_2_3::SxChannel;

constexpr int kSurfaceWidth = 64;
constexpr int kSurfaceHeight = 48;
constexpr size_t kMaxInputBytes = 1 << 16;

// The adapter's reply handler, reachable from here.
class OpenAdapter : public SX_2_3::SxViewAdapterRemote {
  public:
    using SxViewAdapterRemote::SxViewAdapterRemote;
    bool offer(const SxChannel::Msg& message) { return _onChannelMessage(message); }
};

SX_2_3::SxView::Config noAttempt() {
    SX_2_3::SxView::Config config("fuzz");
    config.connectRetries = -1;
    return config;
}

struct Harness {
    Harness() {
        ZT::SurfaceLink::CreatePair(rendererLink, applicationLink);
        published.setSurfaceLink(rendererLink);
        surface = published.getIOSurface(kSurfaceWidth, kSurfaceHeight);
        popup.popupFrames = &popupFrames;
        paint.setSurfaceLink(applicationLink);
        paint.setPaintListener(&frames);
        paint.setPopupListener(&popup);
        paint.setAffordanceListener(&frames);
        paint.setConsoleListener(&frames);
        transport->addEndPoint(local);
        transport->addEndPoint(remote);
        local->setHandlerTarget("pool.dflt", "");
        input.setInteractionListener(&recorded);
    }

    SX_2_3::SxSharedIOSurfacePool published{SX_2_3::SxSharedIOSurfacePool::kReuseDelayMs,
                                            SX_2_3::SxSharedIOSurfacePool::kExpiryMs};
    RefPtr<ZT::SurfaceLink> rendererLink;
    RefPtr<ZT::SurfaceLink> applicationLink;
    RefPtr<SX_2_3::SxSurfaceWrapper> surface;
    ZT::test::RecordingPaintListener frames;
    ZT::test::RecordingPaintListener popupFrames;
    ZT::test::RecordingPaintListener popup;
    SX_2_3::SxRemotePaintClient paint{RefPtr<SxChannel>()};
    RefPtr<SX_2_3::SxTransport> transport{new SX_2_3::SxTransport()};
    RefPtr<ZT::test::RecordingEndpoint> local{new ZT::test::RecordingEndpoint("fuzz_local")};
    RefPtr<SX_2_3::SxRemoteEndpoint> remote{
        new SX_2_3::SxRemoteEndpoint("fuzz", RefPtr<SxChannel>(), true)};
    SX_2_3::SxRemoteInteractionServer input{RefPtr<SxChannel>()};
    ZT::test::RecordingInteractionListener recorded;
    OpenAdapter adapter{noAttempt()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness* harness = [] {
        auto* made = new Harness();
        // Paint jobs may still run when the process ends: stop the pools before the job
        // manager's statics go, or a finishing job reaches a freed pool.
        std::atexit([] { ZT::JobManager::destroyInstance(); });
        return made;
    }();
    if (size > kMaxInputBytes) {
        return 0;
    }
    SxChannel::Msg message;
    if (!ZT::ParseJsonObject(std::string(reinterpret_cast<const char*>(data), size), message)) {
        return 0;
    }
    harness->paint.onChannelMessage(message);
    harness->remote->onChannelMessage(message);
    harness->input.onChannelMessage(message);
    harness->adapter.offer(message);
    while (ZT::test::PumpUIThread() > 0) {
    }
    return 0;
}
