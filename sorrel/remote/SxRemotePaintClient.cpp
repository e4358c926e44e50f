/*
 * Receives frames as shared surfaces and delivers them to a paint listener. A paint message
 * becomes a painter holding a private copy of the changed region; it waits in _queue until
 * performPaint, on the main thread or at once, lays the region onto the accumulated frame and
 * calls the listener. Popup messages are passed to a second client that has no channel of its own
 * and holds back a show until a frame arrives. _mutex guards the queue and the listener pointers,
 * and frames are delivered after it is released.
 */
#include "sorrel/remote/SxRemotePaintClient.h"

#include <cairo.h>

#include <cstring>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/ResourceHolder.h"
#include "foundation/json/GetJsonType.h"
#include "platform/surface/SharedSurface.h"
#include "sorrel/content/SxConsoleLogger.h"
#include "sorrel/remote/SxRemotePaintServer.h"
#include "sorrel/remote/SxSharedIOSurfacePool.h"
#include "sorrel/view/SxAffordanceListener.h"
#include "sorrel/view/SxPaintStatsCollector.h"
#include "sorrel/view/SxPopupListener.h"

namespace SX_2_3 {

namespace {

bool readInt(const json::Object& object, const char* name, int64_t& value) {
    double number = 0;
    if (!GetJsonType<json::Number, double>(name, number, object)) {
        return false;
    }
    if (!(number >= -2147483648.0 && number <= 4294967295.0)) {
        return false;
    }
    value = static_cast<int64_t>(number);
    return true;
}

// Edges may touch: in an outer rectangle of 100 by 50 at the origin, an inner one at 60,10 sized
// 40 by 40 fits, as 100 <= 100 and 50 <= 50. The sums use 64 bits because x + w of two large int32
// values would overflow.
bool contains(const SxRect& outer, const SxRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           int64_t(inner.x) + inner.w <= int64_t(outer.x) + outer.w &&
           int64_t(inner.y) + inner.h <= int64_t(outer.y) + outer.h;
}

void reportEmptyPaint(SxPaintListener* listener) {
    SxPaintStatsCollector collector;
    collector.onPaintStart();
    collector.onPaintEnd();
    listener->afterPaint(collector);
}

}  // namespace

// ---- painters ---------------------------------------------------------------------------------

bool SxClientPainter::canListenerSkipFrame(SxPaintListener* listener) {
    if (!listener->canDropFrames()) {
        return false;
    }
    reportEmptyPaint(listener);  // a dropped frame still counts
    return true;
}

SxClientPainterDefault::~SxClientPainterDefault() = default;

void SxClientPainterDefault::doPaint(SxPaintListener* listener, const std::vector<SxRect>& rects) {
    SxPaintStatsCollector collector;
    collector.onPaintStart();
    SxPaintListener::PaintInfo info;
    info.pixels = pixels.empty() ? nullptr : pixels.data();
    info.width = width;
    info.height = height;
    info.popup = false;
    listener->onPaint(info, rects);
    collector.onPaintEnd();
    listener->afterPaint(collector);
}

// A new size frees the old memory before allocating, and a zero or negative side leaves the buffer
// empty. At four bytes per pixel, 640 by 480 takes 1,228,800 bytes; the product is made in size_t,
// not int.
void SxClientPainterDefault::sizeBuffer(int newWidth, int newHeight) {
    if (newWidth == width && newHeight == height) {
        return;
    }
    pixels.clear();
    pixels.shrink_to_fit();
    width = newWidth;
    height = newHeight;
    if (width > 0 && height > 0) {
        pixels.resize(size_t(width) * size_t(height) * 4);
    }
}

SxRemotePaintClientPvtLinux::LinuxPainter::~LinuxPainter() {
    setImageFragment(nullptr);
    setFullFrameImage(nullptr);
}

void SxRemotePaintClientPvtLinux::LinuxPainter::doPaint(SxPaintListener* listener,
                                                        const std::vector<SxRect>& paintRects) {
    if (!_useImage) {
        SxClientPainterDefault::doPaint(listener, paintRects);
        return;
    }
    SxPaintStatsCollector collector;
    collector.onPaintStart(SxPaintListener::ePaintSourceImage);
    listener->onPaintFromCairoSurface(_fullFrame, paintRects);
    // The painter's reference ends right after the callback. The surface is the accumulated frame
    // itself, which later frames draw over, so a listener that needs these pixels later has to
    // copy them.
    setFullFrameImage(nullptr);
    collector.onPaintEnd();
    listener->afterPaint(collector);
}

void SxRemotePaintClientPvtLinux::LinuxPainter::sizeBuffer(int newWidth, int newHeight) {
    if (!_useImage) {
        SxClientPainterDefault::sizeBuffer(newWidth, newHeight);
    }
}

// Takes over the caller's reference and destroys the one held before; null just releases. Passing
// the pointer already held changes nothing. setFullFrameImage follows the same rule, which is why
// beforePaint gives it a new reference to _frame.
void SxRemotePaintClientPvtLinux::LinuxPainter::setImageFragment(cairo_surface_t* image) {
    if (_fragment != nullptr && _fragment != image) {
        cairo_surface_destroy(_fragment);
    }
    _fragment = image;
}

void SxRemotePaintClientPvtLinux::LinuxPainter::setFullFrameImage(cairo_surface_t* image) {
    if (_fullFrame != nullptr && _fullFrame != image) {
        cairo_surface_destroy(_fullFrame);
    }
    _fullFrame = image;
}

void SxRemotePaintClientPvtLinux::LinuxPainter::setFrameSize(int frameWidth, int frameHeight) {
    _frameWidth = frameWidth;
    _frameHeight = frameHeight;
}

void SxRemotePaintClientPvtLinux::LinuxPainter::getFrameSize(int& frameWidth,
                                                             int& frameHeight) const {
    frameWidth = _frameWidth;
    frameHeight = _frameHeight;
}

// ---- the platform part ------------------------------------------------------------------------

SxRemotePaintClientPvtLinux::SxRemotePaintClientPvtLinux()
    : _surfacePool(new SxSharedIOSurfacePool(SxSharedIOSurfacePool::kReuseDelayMs,
                                             SxSharedIOSurfacePool::kExpiryMs)) {}

SxRemotePaintClientPvtLinux::~SxRemotePaintClientPvtLinux() {
    if (_frame != nullptr) {
        cairo_surface_destroy(_frame);
    }
}

void SxRemotePaintClientPvtLinux::setSurfaceLink(const RefPtr<ZT::SurfaceLink>& link) {
    _surfacePool->setSurfaceLink(link);
}

RefPtr<SxClientPainter> SxRemotePaintClientPvtLinux::createPainter(SxPaintListener* listener) {
    return RefPtr<SxClientPainter>(new LinuxPainter(
        listener != nullptr && listener->canPaintFromSource(SxPaintListener::ePaintSourceImage)));
}

// Copies the frame's first region out of the shared surface, so that painting no longer depends on
// it. A false result means the frame is not queued at all.
bool SxRemotePaintClientPvtLinux::preparePainter(const RefPtr<SxClientPainter>& painter,
                                                 const SxChannel::Msg& message,
                                                 const std::vector<SxRect>& rects) {
    painter->rects = rects;
    auto* linux = dynamic_cast<LinuxPainter*>(painter.get());
    if (linux == nullptr) {
        return false;
    }
    int64_t width = 0;
    int64_t height = 0;
    int64_t surfaceId = 0;
    if (!readInt(message, "w", width) || !readInt(message, "h", height) ||
        !readInt(message, "IOSurfaceID", surfaceId) || surfaceId < 0) {
        return false;
    }
    // The peer's word on sizes and regions is checked before any pixel is read.
    if (width <= 0 || height <= 0 || width > kMaxRemoteFrameDimension ||
        height > kMaxRemoteFrameDimension || rects.empty()) {
        return false;
    }
    const SxRect& region = rects.front();
    SxRect frame;
    frame.w = int32_t(width);
    frame.h = int32_t(height);
    if (region.w <= 0 || region.h <= 0 || !contains(frame, region)) {
        return false;
    }
    linux->setFrameSize(int(width), int(height));
    RefPtr<SxSurfaceWrapper> handle = _surfacePool->getIOSurface(uint32_t(surfaceId));
    if (!handle || !handle->getSurface()) {
        return false;
    }
    ZT::SharedSurface& surface = *handle->getSurface();
    // The region's pixels start at the surface's own top left corner, so sizes are compared and
    // the position is not. A region of 64 by 32 at 300,200 is read from surface rows 0 to 31 and
    // moved to its place in beforePaint.
    if (region.w > surface.getWidth() || region.h > surface.getHeight()) {
        return false;
    }
    cairo_surface_t* fragment = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, region.w, region.h);
    // Cairo returns an error surface instead of null, so the status is the test, and even an error
    // surface is given back with destroy. Without a fragment, beforePaint skips the drawing and
    // presents the accumulated frame.
    if (cairo_surface_status(fragment) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(fragment);
        return true;  // nothing to draw; the frame still counts as prepared
    }
    // Cairo requires a flush before and a mark dirty after direct writes to an image's pixels.
    cairo_surface_flush(fragment);
    unsigned char* target = cairo_image_surface_get_data(fragment);
    const int targetStride = cairo_image_surface_get_stride(fragment);
    const uint8_t* source = surface.getPixels();
    // Copied row by row, because the two strides may differ and either may carry padding beyond
    // the region's w * 4 bytes.
    for (int row = 0; row < region.h; ++row) {
        std::memcpy(target + size_t(row) * targetStride,
                    source + size_t(row) * size_t(surface.getStride()), size_t(region.w) * 4);
    }
    cairo_surface_mark_dirty(fragment);
    linux->setImageFragment(fragment);
    return true;
}

// Lays the painter's fragment onto _frame, which keeps the picture between paints, then gives the
// painter the whole frame as a surface or as bytes. It must run in queue order, since each
// fragment covers what older ones left. False tells performPaint to skip doPaint.
bool SxRemotePaintClientPvtLinux::beforePaint(const RefPtr<SxClientPainter>& painter) {
    auto* linux = dynamic_cast<LinuxPainter*>(painter.get());
    if (linux == nullptr || painter->rects.size() != 1) {
        return false;
    }
    int frameWidth = 0;
    int frameHeight = 0;
    linux->getFrameSize(frameWidth, frameHeight);
    // A change of size starts a new frame, so whatever lies outside this region stays transparent
    // until later frames paint it.
    if (_frame == nullptr || frameWidth != _frameWidth || frameHeight != _frameHeight) {
        if (_frame != nullptr) {
            cairo_surface_destroy(_frame);
            _frame = nullptr;
        }
        cairo_surface_t* frame =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, frameWidth, frameHeight);
        if (cairo_surface_status(frame) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(frame);
            _frameWidth = 0;
            _frameHeight = 0;
            return false;
        }
        _frame = frame;  // starts transparent
        _frameWidth = frameWidth;
        _frameHeight = frameHeight;
    }
    const SxRect& region = painter->rects.front();
    if (linux->getImageFragment() != nullptr) {
        cairo_t* cr = cairo_create(_frame);
        // SOURCE replaces the target pixels, alpha included; the default OVER would blend a
        // translucent fragment with the old picture.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, linux->getImageFragment(), region.x, region.y);
        cairo_rectangle(cr, region.x, region.y, region.w, region.h);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(_frame);
    }
    if (linux->useImage()) {
        // Valid for the paint that follows at once, on this thread.
        linux->setFullFrameImage(cairo_surface_reference(_frame));
        return true;
    }
    // The painter's buffer has no gap between rows: at a width of 100, row 3 starts at byte 1200,
    // whereas the source row starts at 3 times cairo's stride.
    linux->sizeBuffer(_frameWidth, _frameHeight);
    const unsigned char* source = cairo_image_surface_get_data(_frame);
    const int sourceStride = cairo_image_surface_get_stride(_frame);
    for (int row = 0; row < _frameHeight; ++row) {
        std::memcpy(linux->pixels.data() + size_t(row) * size_t(_frameWidth) * 4,
                    source + size_t(row) * sourceStride, size_t(_frameWidth) * 4);
    }
    return true;
}

// ---- the client -------------------------------------------------------------------------------

SxRemotePaintClient::SxRemotePaintClient(const RefPtr<SxChannel>& channel)
    : _pvt(new SxRemotePaintClientPvtLinux()),
      _channel(channel),
      _holder(new Holder(this)),
      _jobSync(new ZT::UIJobSync()) {
    // The popup client is built with a null channel and so registers nothing; its messages come
    // from the main client's onChannelMessage.
    if (_channel) {
        _channelHandlerId = _channel->addHandler(
            [this](const SxChannel::Msg& message) { return onChannelMessage(message); });
    }
}

// The handler is removed first so that no new message comes in, and the holder before _pvt and
// _popupClient, because a job that still obtained a lease may be using them.
SxRemotePaintClient::~SxRemotePaintClient() {
    if (_channel && _channelHandlerId != 0) {
        _channel->removeHandler(_channelHandlerId);
    }
    _holder->remove();
    _pvt.reset();
    _popupClient.reset();
    _jobSync.reset();
}

// The link is also remembered for a popup client created later. The popup is called after _mutex
// is released, through a reference taken under it, so the two clients' locks are not nested here.
void SxRemotePaintClient::setSurfaceLink(const RefPtr<ZT::SurfaceLink>& link) {
    RefPtr<SxRemotePaintClient> popup;
    {
        ZT::ScopedLock lock(_mutex);
        _surfaceLink = link;
        popup = _popupClient;
    }
    _pvt->setSurfaceLink(link);
    if (popup) {
        popup->setSurfaceLink(link);
    }
}

// The listener's thread choice is asked once and cached, so a listener that changes its answer has
// to be set again.
void SxRemotePaintClient::setPaintListener(SxPaintListener* listener) {
    ZT::ScopedLock lock(_mutex);
    _paintListener = listener;
    _paintOnMainThread = listener == nullptr || listener->paintOnMainThread();
}

// The popup client is made at the first non-null listener and then kept: a later null is passed on
// to it. The stored link goes just to a newly created client, as setSurfaceLink forwards later
// links itself.
void SxRemotePaintClient::setPopupListener(SxPopupListener* listener) {
    RefPtr<SxRemotePaintClient> popup;
    RefPtr<ZT::SurfaceLink> link;
    bool created = false;
    {
        ZT::ScopedLock lock(_mutex);
        _popupListener = listener;
        if (listener != nullptr && !_popupClient) {
            _popupClient = RefPtr<SxRemotePaintClient>(new SxRemotePaintClientPopup());
            created = true;
        }
        popup = _popupClient;
        link = _surfaceLink;
    }
    if (popup) {
        if (created && link) {
            popup->setSurfaceLink(link);
        }
        popup->setPopupListener(listener);
    }
}

SxPopupListener* SxRemotePaintClient::getPopupListener() {
    ZT::ScopedLock lock(_mutex);
    return _popupListener;
}

void SxRemotePaintClient::setAffordanceListener(SxAffordanceListener* listener) {
    ZT::ScopedLock lock(_mutex);
    _affordanceListener = listener;
}

void SxRemotePaintClient::setConsoleListener(SxConsoleListener* listener) {
    ZT::ScopedLock lock(_mutex);
    _consoleListener = listener;
}

// Runs the call right away when the listener does not need the main thread, otherwise as a UI job.
// The job may run after the caller has returned, so call has to capture by value and work on the
// client passed in; once the holder has been emptied, the call is skipped.
void SxRemotePaintClient::runOnListenerThread(
    const std::function<void(SxRemotePaintClient&)>& call) {
    if (!_paintOnMainThread) {
        call(*this);
        return;
    }
    RefPtr<Holder> holder = _holder;
    _jobSync->submitUIJob(ZT::makeLambdaJob([holder, call]() {
                              RefPtr<Holder::ResourceWrapper> lease = holder->getResource();
                              if (lease->get() == nullptr) {
                                  return ZT::eJobResult(2);
                              }
                              call(*lease->get());
                              return ZT::eJobResult(0);
                          }),
                          0);
}

// The result says whether the message was claimed. A paint for the main view is claimed even when
// its frame is refused, while cursor and console messages return false after being handled.
bool SxRemotePaintClient::onChannelMessage(const SxChannel::Msg& message) {
    const std::string& action = message.getAction();
    if (action == "popupVis" || action == "popupSize") {
        RefPtr<SxRemotePaintClient> popup;
        {
            ZT::ScopedLock lock(_mutex);
            popup = _popupClient;
        }
        return popup ? popup->onChannelMessage(message) : false;
    }
    if (action == "paint") {
        bool isPopup = false;
        GetJsonType<json::Boolean, bool>("popup", isPopup, message);
        if (isPopup) {
            RefPtr<SxRemotePaintClient> popup;
            {
                ZT::ScopedLock lock(_mutex);
                popup = _popupClient;
            }
            return popup ? popup->onChannelMessage(message) : false;
        }
        const bool onMainThread = _paintOnMainThread;
        if (_prepareToPaint(message, onMainThread)) {
            if (onMainThread) {
                runOnListenerThread([](SxRemotePaintClient& client) { client.performPaint(); });
            } else {
                performPaint();
            }
        }
        return true;
    }
    if (action == "onCursorChanged") {
        std::string name;
        GetJsonType<json::String, std::string>("cursorName", name, message);
        runOnListenerThread([name](SxRemotePaintClient& client) {
            SxAffordanceListener* listener = nullptr;
            {
                ZT::ScopedLock lock(client._mutex);
                listener = client._affordanceListener;
            }
            if (listener != nullptr) {
                listener->onCursorChanged(name);
            }
        });
        return false;
    }
    if (action == "onConsoleMessage") {
        std::string text;
        std::string source;
        int64_t line = 0;
        GetJsonType<json::String, std::string>("message", text, message);
        GetJsonType<json::String, std::string>("source", source, message);
        // The line stays 0 when the number is missing or out of range, and the message is still
        // delivered.
        readInt(message, "line", line);
        runOnListenerThread([text, source, line](SxRemotePaintClient& client) {
            SxConsoleListener* listener = nullptr;
            {
                ZT::ScopedLock lock(client._mutex);
                listener = client._consoleListener;
            }
            if (listener != nullptr) {
                listener->onConsoleMessage(text, source, int32_t(line));
            }
        });
        return false;
    }
    return false;
}

// Returns whether the caller has to start a paint. For the main thread that is true just for the
// frame that finds the queue empty: if three frames arrive before the job runs, the first
// schedules it and performPaint takes all three. Otherwise each queued frame asks for its own
// paint.
bool SxRemotePaintClient::_prepareToPaint(const SxChannel::Msg& message, bool onMainThread) {
    RefPtr<SxClientPainter> painter;
    {
        ZT::ScopedLock lock(_mutex);
        if (!_canPrepare()) {
            return false;
        }
        painter = _pvt->createPainter(_paintListener);
    }
    std::vector<SxRect> rects;
    SxRect::DeserializeRects(message, rects);
    if (!_pvt->preparePainter(painter, message, rects)) {
        return false;
    }
    bool wasEmpty = false;
    {
        ZT::ScopedLock lock(_mutex);
        wasEmpty = _queue.empty();
        _queue.push_back(painter);
    }
    return !onMainThread || wasEmpty;
}

// Takes the whole queue in one swap; leaving it empty is what makes the next frame schedule a new
// job. With no listener the taken frames are discarded.
void SxRemotePaintClient::performPaint() {
    std::vector<RefPtr<SxClientPainter>> painters;
    SxPaintListener* listener = nullptr;
    {
        ZT::ScopedLock lock(_mutex);
        painters.swap(_queue);
        listener = _paintListener;
    }
    if (listener == nullptr) {
        return;
    }
    // A frame whose region a later frame repaints whole may be dropped.
    std::vector<bool> droppable(painters.size(), false);
    if (painters.size() >= 2) {
        // Walks from newest to oldest, with covered as the last rectangle that has to be painted.
        // Take A at 10,10 sized 20 by 20, then B at 0,0 sized 100 by 100, then C at 200,0 sized 50
        // by 50: C is kept, B is not inside C and becomes covered, and A lies inside B and may go.
        // As covered is not a union, an older frame hidden by C alone would still be painted.
        SxRect covered;
        for (size_t i = painters.size(); i-- > 0;) {
            const std::vector<SxRect>& rects = painters[i]->rects;
            // Coverage is worked out for single rectangles, so this frame and the older ones stay
            // undroppable.
            if (rects.size() != 1) {
                break;
            }
            if (contains(covered, rects.front())) {
                droppable[i] = true;
            } else {
                covered = rects.front();
            }
        }
    }
    // Painted oldest first, as each frame builds on the one before. The listener is asked about
    // droppable frames alone, and if it refuses, the frame is painted normally.
    for (size_t i = 0; i < painters.size(); ++i) {
        if (droppable[i] && painters[i]->canListenerSkipFrame(listener)) {
            continue;
        }
        if (_pvt->beforePaint(painters[i])) {
            painters[i]->doPaint(listener, painters[i]->rects);
        }
    }
}

// ---- the popup client -------------------------------------------------------------------------

SxRemotePaintClientPopup::SxRemotePaintClientPopup() : SxRemotePaintClient(RefPtr<SxChannel>()) {}

// Unlike the base, this makes no further popup client. _mutex is released first because
// setPaintListener takes it too.
void SxRemotePaintClientPopup::setPopupListener(SxPopupListener* listener) {
    {
        ZT::ScopedLock lock(_mutex);
        _popupListener = listener;
    }
    setPaintListener(listener != nullptr ? listener->getPaintListener() : nullptr);
}

bool SxRemotePaintClientPopup::onChannelMessage(const SxChannel::Msg& message) {
    const std::string& action = message.getAction();
    SxPopupListener* listener = nullptr;
    {
        ZT::ScopedLock lock(_mutex);
        listener = _popupListener;
    }
    if (action == "popupVis") {
        bool show = false;
        if (!GetJsonType<json::Boolean, bool>("show", show, message) || listener == nullptr) {
            return false;
        }
        if (show) {
            ZT::ScopedLock lock(_popupMutex);
            _showPending = true;  // shown with its next frame
        } else {
            runOnListenerThread([](SxRemotePaintClient& client) {
                SxPopupListener* popupListener = client.getPopupListener();
                if (popupListener != nullptr) {
                    popupListener->hidePopup();
                }
            });
        }
        return true;
    }
    if (action == "popupSize") {
        int64_t x = 0;
        int64_t y = 0;
        int64_t w = 0;
        int64_t h = 0;
        if (!readInt(message, "x", x) || !readInt(message, "y", y) || !readInt(message, "w", w) ||
            !readInt(message, "h", h) || listener == nullptr) {
            return false;
        }
        SxRect rect;
        rect.x = int32_t(x);
        rect.y = int32_t(y);
        rect.w = int32_t(w);
        rect.h = int32_t(h);
        {
            ZT::ScopedLock lock(_popupMutex);
            // While a show is waiting, its size waits with it, and a second size replaces the
            // first; paintPopup applies the latest after showPopup. Otherwise the popup is resized
            // without waiting for a frame.
            if (_showPending) {
                _pendingRect = rect;
                _sizePending = true;
                return true;
            }
        }
        runOnListenerThread([rect](SxRemotePaintClient& client) {
            SxPopupListener* popupListener = client.getPopupListener();
            if (popupListener != nullptr) {
                popupListener->sizePopup(rect);
            }
        });
        return true;
    }
    if (action == "paint") {
        // Passing false makes each queued frame start its own paintPopup. If two are queued before
        // the first job runs, that job paints both and the second finds the queue empty.
        if (_prepareToPaint(message, false)) {
            runOnListenerThread([](SxRemotePaintClient& client) {
                static_cast<SxRemotePaintClientPopup&>(client).paintPopup();
            });
        }
        return true;
    }
    return false;
}

// Called by _prepareToPaint with _mutex held, so it reads the listeners without locking.
bool SxRemotePaintClientPopup::_canPrepare() {
    // A popup's view, and so its paint listener, may only come with the show that this frame
    // brings: the listener is looked up again when the frame is painted.
    return _popupListener != nullptr || _paintListener != nullptr;
}

// Order matters: the pending show comes first, then its size, then the paint listener is fetched,
// as the popup may have gained one by being shown. Frames are painted last because performPaint
// discards them without a listener. The two mutexes are taken one after the other, and the popup
// listener is called with neither held.
void SxRemotePaintClientPopup::paintPopup() {
    bool show = false;
    bool size = false;
    SxRect rect;
    {
        ZT::ScopedLock lock(_popupMutex);
        if (_showPending) {
            _showPending = false;
            show = true;
            if (_sizePending) {
                _sizePending = false;
                size = true;
                rect = _pendingRect;
            }
        }
    }
    SxPopupListener* listener = nullptr;
    {
        ZT::ScopedLock lock(_mutex);
        listener = _popupListener;
    }
    if (listener != nullptr) {
        if (show) {
            listener->showPopup();
        }
        if (size) {
            listener->sizePopup(rect);
        }
        setPaintListener(listener->getPaintListener());
    }
    performPaint();
}

}  // namespace SX_2_3
