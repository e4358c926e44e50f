/*
 * Turns painted frames into shared surfaces plus a small channel message, in two stages on two
 * threads. onPaint starts the message, and handlePaint copies the changed rows into a pooled
 * buffer and returns a promise. runSurfaceJob, one long-running job per
 * SxRemotePaintServerPvtLinux, draws the buffer into a shared surface, adds the surface id to the
 * message and resolves the promise, which sends it. Popup, cursor and console calls skip this path
 * and send at once. View and screen values are kept under _mutex for the position getters.
 */
#include "sorrel/remote/SxRemotePaintServer.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "platform/surface/SharedSurface.h"
#include "platform/surface/SurfaceLink.h"
#include "sorrel/remote/SxSharedIOSurfacePool.h"

namespace SX_2_3 {

namespace {

// The dirty rectangles clipped to the frame; empty ones fall away.
std::vector<SxRect> clipToFrame(const std::vector<SxRect>& rects, int width, int height) {
    std::vector<SxRect> clipped;
    for (const SxRect& rect : rects) {
        // Edges are computed in 64 bits because x + w can pass the int32 range. In a frame 100
        // wide, x = -10 and w = 30 give left 0 and right 20, so w becomes 20; x = 120 gives right
        // 100, which is below left, and the rectangle is dropped.
        const int64_t left = std::max<int64_t>(rect.x, 0);
        const int64_t top = std::max<int64_t>(rect.y, 0);
        const int64_t right = std::min<int64_t>(int64_t(rect.x) + rect.w, width);
        const int64_t bottom = std::min<int64_t>(int64_t(rect.y) + rect.h, height);
        if (right > left && bottom > top) {
            SxRect inside;
            inside.x = int32_t(left);
            inside.y = int32_t(top);
            inside.w = int32_t(right - left);
            inside.h = int32_t(bottom - top);
            clipped.push_back(inside);
        }
    }
    return clipped;
}

// Draws the copied rows (frame width wide, starting at the region's top) into the surface:
// the region's columns land at the surface's left edge.
bool drawRegion(SxBufferWrapper& buffer, const SxRemotePaintServerPvtBufferCtx& frame,
                ZT::SharedSurface& surface) {
    const int stride = frame.frameWidth * 4;
    // Cairo borrows the buffer's memory here without copying it, so rows must be destroyed before
    // the buffer can be written again. On failure cairo returns an error surface rather than null,
    // hence the status check.
    cairo_surface_t* rows = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(buffer.getBuffer()), CAIRO_FORMAT_ARGB32, frame.frameWidth,
        frame.region.h, stride);
    cairo_surface_t* target = surface.createCairoSurface();
    bool drawn = false;
    if (cairo_surface_status(rows) == CAIRO_STATUS_SUCCESS && target != nullptr &&
        cairo_surface_status(target) == CAIRO_STATUS_SUCCESS) {
        cairo_t* cr = cairo_create(target);
        // SOURCE replaces the target's pixels, alpha included. The default OVER would blend
        // translucent pixels with what an earlier frame left in a reused surface.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        // Only x needs a shift, as the rows already start at the region's top: with region.x = 40,
        // column 40 of the rows lands in column 0. The pool rounds widths up, so the surface can
        // have up to 3 columns to the right that are not drawn.
        cairo_set_source_surface(cr, rows, -frame.region.x, 0);
        cairo_rectangle(cr, 0, 0, frame.region.w, frame.region.h);
        cairo_fill(cr);
        drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_flush(target);
    }
    if (target != nullptr) {
        cairo_surface_destroy(target);
    }
    cairo_surface_destroy(rows);
    return drawn;
}

}  // namespace

// Shared by all instances. The first count falls when an instance goes, the second only grows, so
// threads added for earlier instances serve later ones.
std::atomic<int> SxRemotePaintServerPvtLinux::s_activeThreads{0};
std::atomic<int> SxRemotePaintServerPvtLinux::s_numThreads{0};

SxRemotePaintServerPvtLinux::SxRemotePaintServerPvtLinux()
    : _bufferPool(new SxBufferPool(kBufferCount)),
      _surfacePool(std::make_shared<SxSharedIOSurfacePool>(SxSharedIOSurfacePool::kReuseDelayMs,
                                                           SxSharedIOSurfacePool::kExpiryMs)) {
    const int active = ++s_activeThreads;
    ZT::JobManager& jobs = ZT::JobManager::getInstance();
    int threads = s_numThreads.load();
    // The job submitted below occupies its thread until shutdown, so there must be a thread for
    // each live instance or a new one's frames would wait. A failed exchange reloads threads and
    // the test runs again, which keeps racing constructors from claiming the same step. A third
    // live instance with 2 threads adds one; replacing one of two instances adds none.
    while (active > threads) {
        if (s_numThreads.compare_exchange_weak(threads, threads + 1)) {
            jobs.addPoolThreads(kPaintPool, 1);
            break;
        }
    }
    // The job captures the two pools and not this, so it can finish its last buffer after the
    // instance is destroyed.
    RefPtr<SxBufferPool> buffers = _bufferPool;
    std::shared_ptr<SxSharedIOSurfacePool> surfaces = _surfacePool;
    jobs.submitJob(ZT::makeLambdaJob([buffers, surfaces]() {
                       runSurfaceJob(buffers, surfaces);
                       return ZT::eJobResult(0);
                   }),
                   kPaintPool, 0);
}

SxRemotePaintServerPvtLinux::~SxRemotePaintServerPvtLinux() {
    --s_activeThreads;
    // Shutdown makes runSurfaceJob receive an empty buffer and return, which gives its thread back
    // to the paint pool.
    _bufferPool->shutdown();
}

void SxRemotePaintServerPvtLinux::setSurfaceLink(const RefPtr<ZT::SurfaceLink>& link) {
    _surfacePool->setSurfaceLink(link);
}

RefPtr<SxRemotePaintServerPvt::FramePromise> SxRemotePaintServerPvtLinux::handlePaint(
    const SxPaintListener::PaintInfo& info, const std::vector<SxRect>& dirtyRects,
    const SerializableJsonObject& message) {
    // Failures are reported through the promise, so callers get a promise back on each path,
    // possibly one that is already rejected.
    RefPtr<FramePromise> promise = FramePromise::Create();
    if (info.pixels == nullptr || info.width <= 0 || info.height <= 0 ||
        info.width > kMaxRemoteFrameDimension || info.height > kMaxRemoteFrameDimension) {
        promise->reject("frame size out of range");
        return promise;
    }
    const std::vector<SxRect> clipped = clipToFrame(dirtyRects, info.width, info.height);
    SxRect region;
    // A partial region is enough only if the previous frame had the same size. After a size
    // change, or when no dirty rectangle is left after clipping, the whole frame goes.
    if (info.width == _lastFrameWidth && info.height == _lastFrameHeight && !clipped.empty()) {
        region = SxRect::CombineRects(clipped);
    } else {
        region.x = 0;
        region.y = 0;
        region.w = info.width;
        region.h = info.height;
        _lastFrameWidth = info.width;
        _lastFrameHeight = info.height;
    }
    const size_t rowBytes = size_t(info.width) * 4;
    const size_t byteLength = rowBytes * size_t(region.h);
    RefPtr<SxBufferWrapper> buffer = _bufferPool->getBufferForWriting(byteLength);
    if (!buffer) {
        // Zero matches no accepted width, so the size test above fails next time. This frame's
        // changes were not copied, and a later partial region could miss them.
        _lastFrameWidth = 0;  // the next frame goes whole
        promise->reject("buffer pool shut down");
        return promise;
    }
    // Whole rows are copied, though only the region's columns are drawn later; pixels must be
    // packed at 4 bytes each without row padding. For width 800 and a region with y = 100 and h =
    // 50, a row is 3200 bytes, the offset 320000 and the length 160000.
    std::memcpy(buffer->getBuffer(), info.pixels + rowBytes * size_t(region.y), byteLength);
    RefPtr<SxRemotePaintServerPvtBufferCtx> context(new SxRemotePaintServerPvtBufferCtx());
    context->promise = promise;
    context->message = message;
    context->byteLength = byteLength;
    context->region = region;
    context->frameWidth = info.width;
    context->frameHeight = info.height;
    buffer->setContext(context);
    return promise;
}

void SxRemotePaintServerPvtLinux::runSurfaceJob(
    const RefPtr<SxBufferPool>& buffers, const std::shared_ptr<SxSharedIOSurfacePool>& surfaces) {
    for (;;) {
        // An empty result is the only way out of this loop; a failed frame just rejects its
        // promise and the loop goes on.
        RefPtr<SxBufferWrapper> buffer = buffers->getNextBufferToRead();
        if (!buffer) {
            return;
        }
        RefPtr<SxBufferContext> context = buffer->getContext();
        auto* frame = dynamic_cast<SxRemotePaintServerPvtBufferCtx*>(context.get());
        if (frame == nullptr) {
            continue;
        }
        // The rectangles are written into the message again, now from the region, since that is
        // the part of the frame the surface will hold.
        std::vector<SxRect> region{frame->region};
        SxRect::SerializeRects(region, frame->message);
        // This sender handle lives to the end of the iteration, past resolve. Its release marks
        // the surface sent, so the pool cannot give the surface to another frame before then.
        RefPtr<SxSurfaceWrapper> surface = surfaces->getIOSurface(frame->region.w, frame->region.h);
        if (surface && surface->getSurface() &&
            drawRegion(*buffer, *frame, *surface->getSurface())) {
            // The id is an unsigned 32-bit value; sent as int64, ids above 2147483647 keep their
            // value.
            frame->message.int64("IOSurfaceID", int64_t(surface->getSurfaceId()));
            RefPtr<SxRemotePaintServerPvt::FramePromise> promise = frame->promise;
            const SerializableJsonObject message = frame->message;
            // The buffer drops its context before the promise's callbacks run; the local context
            // still keeps the frame alive.
            buffer->setContext(RefPtr<SxBufferContext>());
            promise->resolve(message);
        } else {
            RefPtr<SxRemotePaintServerPvt::FramePromise> promise = frame->promise;
            buffer->setContext(RefPtr<SxBufferContext>());
            promise->reject("no surface");
        }
    }
}

SxRemotePaintServer::SxRemotePaintServer(const RefPtr<SxChannel>& channel)
    : _pvt(new SxRemotePaintServerPvtLinux()), _channel(channel) {}

SxRemotePaintServer::~SxRemotePaintServer() {
    // Member order would destroy _pvt last, after _channel and the view fields. The reset shuts
    // the frame path down first.
    _pvt.reset();
}

void SxRemotePaintServer::setSurfaceLink(const RefPtr<ZT::SurfaceLink>& link) {
    _pvt->setSurfaceLink(link);
}

float SxRemotePaintServer::getDeviceResolutionScaleFactor() {
    ZT::ScopedLock lock(_mutex);
    return _scale;
}

void SxRemotePaintServer::getViewSize(int& width, int& height) {
    ZT::ScopedLock lock(_mutex);
    width = _viewWidth;
    height = _viewHeight;
}

void SxRemotePaintServer::getViewScreenOffset(int& x, int& y) {
    ZT::ScopedLock lock(_mutex);
    x = _offsetX;
    y = _offsetY;
}

bool SxRemotePaintServer::getViewScreenRect(int& x, int& y, int& width, int& height) {
    ZT::ScopedLock lock(_mutex);
    x = _screenX;
    y = _screenY;
    width = _screenWidth;
    height = _screenHeight;
    // False until a screen rectangle with a positive size has been set; the outputs are written
    // either way.
    return width > 0 && height > 0;
}

void SxRemotePaintServer::setViewProperties(int width, int height, float scale) {
    ZT::ScopedLock lock(_mutex);
    _viewWidth = width;
    _viewHeight = height;
    _scale = scale;
}

void SxRemotePaintServer::setScreenProperties(int offsetX, int offsetY, int screenX, int screenY,
                                              int screenWidth, int screenHeight) {
    ZT::ScopedLock lock(_mutex);
    _offsetX = offsetX;
    _offsetY = offsetY;
    _screenX = screenX;
    _screenY = screenY;
    _screenWidth = screenWidth;
    _screenHeight = screenHeight;
}

void SxRemotePaintServer::setViewAndScreenProperties(int width, int height, float scale,
                                                     int offsetX, int offsetY, int screenX,
                                                     int screenY, int screenWidth,
                                                     int screenHeight) {
    // Held across both setters so that no getter runs between the two halves. They lock _mutex
    // again, so it has to stay recursive.
    ZT::ScopedLock lock(_mutex);
    setViewProperties(width, height, scale);
    setScreenProperties(offsetX, offsetY, screenX, screenY, screenWidth, screenHeight);
}

void SxRemotePaintServer::onPaint(const PaintInfo& info, const std::vector<SxRect>& dirtyRects) {
    SerializableJsonObject message;
    message.int64("w", info.width).int64("h", info.height).boolean("popup", info.popup);
    message.string("a", "paint");
    SxRect::SerializeRects(dirtyRects, message);
    // The callback holds its own channel reference and not this, because it can run after the
    // server is gone. No rejection handler is attached, so a rejected frame sends nothing.
    RefPtr<SxChannel> channel = _channel;
    _pvt->handlePaint(info, dirtyRects, message)
        ->then([channel](const SerializableJsonObject& done) {
            if (channel) {
                channel->send(done);
            }
        });
}

// Sent from the calling thread, so it can overtake a frame painted earlier that is still waiting
// for the surface job.
void SxRemotePaintServer::showPopup() {
    if (_channel) {
        _channel->send(SxChannel::Msg("popupVis").boolean("show", true));
    }
}

void SxRemotePaintServer::hidePopup() {
    if (_channel) {
        _channel->send(SxChannel::Msg("popupVis").boolean("show", false));
    }
}

void SxRemotePaintServer::sizePopup(const SxRect& rect) {
    if (_channel) {
        _channel->send(SxChannel::Msg("popupSize")
                           .int32("x", rect.x)
                           .int32("y", rect.y)
                           .int32("w", rect.w)
                           .int32("h", rect.h));
    }
}

void SxRemotePaintServer::onCursorChanged(const std::string& cursorName) {
    if (_channel) {
        _channel->send(SxChannel::Msg("onCursorChanged").string("cursorName", cursorName));
    }
}

void SxRemotePaintServer::onConsoleMessage(const std::string& message, const std::string& source,
                                           int32_t line) {
    if (_channel) {
        _channel->send(SxChannel::Msg("onConsoleMessage")
                           .string("message", message)
                           .string("source", source)
                           .int32("line", line));
    }
}

}  // namespace SX_2_3
