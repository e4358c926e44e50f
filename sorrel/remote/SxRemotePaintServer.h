#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"
#include "sorrel/content/SxConsoleLogger.h"
#include "sorrel/remote/SxBufferPool.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/view/SxAffordanceListener.h"
#include "sorrel/view/SxPaintListener.h"
#include "sorrel/view/SxPopupListener.h"
#include "sorrel/view/SxPositionSource.h"

namespace ZT {
template <class T>
class Promise;
class SurfaceLink;
}  // namespace ZT

namespace SX_2_3 {

class SxSharedIOSurfacePool;

// Frames wider or taller than this are neither sent nor accepted (the largest shared surface).
constexpr int kMaxRemoteFrameDimension = 16384;

// Turns one frame into a region copied into a shared surface; resolves with the "paint"
// message once the surface holds it.
class SxRemotePaintServerPvt {
  public:
    using FramePromise = ZT::Promise<SerializableJsonObject>;

    virtual ~SxRemotePaintServerPvt() = default;
    virtual RefPtr<FramePromise> handlePaint(const SxPaintListener::PaintInfo& info,
                                             const std::vector<SxRect>& dirtyRects,
                                             const SerializableJsonObject& message) = 0;
    virtual void setSurfaceLink(const RefPtr<ZT::SurfaceLink>& link) = 0;
};

// One copied frame on its way from the painting thread to the surface job.
class SxRemotePaintServerPvtBufferCtx : public SxBufferContext {
  public:
    RefPtr<SxRemotePaintServerPvt::FramePromise> promise;
    SerializableJsonObject message;
    size_t byteLength = 0;
    SxRect region;
    int frameWidth = 0;
    int frameHeight = 0;
};

// Copies each frame's changed rows into a pool of two buffers on the painting thread; a job of
// its own on "sx.pool.mac.paint" draws the region into a shared surface (cairo) and resolves the
// frame. Each live instance keeps one thread of that pool busy.
class SxRemotePaintServerPvtLinux : public SxRemotePaintServerPvt {
  public:
    static constexpr const char* kPaintPool = "sx.pool.mac.paint";
    static constexpr int kBufferCount = 2;

    SxRemotePaintServerPvtLinux();
    ~SxRemotePaintServerPvtLinux() override;

    RefPtr<FramePromise> handlePaint(const SxPaintListener::PaintInfo& info,
                                     const std::vector<SxRect>& dirtyRects,
                                     const SerializableJsonObject& message) override;
    void setSurfaceLink(const RefPtr<ZT::SurfaceLink>& link) override;

    int getLastFrameWidth() const { return _lastFrameWidth; }
    const RefPtr<SxBufferPool>& getBufferPool() const { return _bufferPool; }
    // Live instances, and threads added to the paint pool so far.
    static int activeThreads() { return s_activeThreads.load(); }
    static int numThreads() { return s_numThreads.load(); }

  private:
    static void runSurfaceJob(const RefPtr<SxBufferPool>& buffers,
                              const std::shared_ptr<SxSharedIOSurfacePool>& surfaces);

    int _lastFrameWidth = 0;  // painting thread only
    int _lastFrameHeight = 0;
    RefPtr<SxBufferPool> _bufferPool;
    std::shared_ptr<SxSharedIOSurfacePool> _surfacePool;
    static std::atomic<int> s_activeThreads;
    static std::atomic<int> s_numThreads;
};

// The renderer's end of the paint protocol: frames, popups, cursors and console lines become
// channel messages for the application's paint client. Frame pixels travel in shared surfaces;
// only a surface id goes on the channel. The view and screen properties are what the host last
// reported ("viewProps").
class SxRemotePaintServer : public SxPaintListener,
                            public SxPopupListener,
                            public SxPositionSource,
                            public SxAffordanceListener,
                            public SxConsoleListener {
  public:
    static constexpr int kDefaultViewWidth = 600;
    static constexpr int kDefaultViewHeight = 400;

    explicit SxRemotePaintServer(const RefPtr<SxChannel>& channel);
    ~SxRemotePaintServer() override;

    // Where the surfaces are published; frames painted before it is set reach no one.
    void setSurfaceLink(const RefPtr<ZT::SurfaceLink>& link);

    float getDeviceResolutionScaleFactor() override;
    void getViewSize(int& width, int& height) override;
    void onPaint(const PaintInfo& info, const std::vector<SxRect>& dirtyRects) override;

    void showPopup() override;
    void hidePopup() override;
    void sizePopup(const SxRect& rect) override;
    SxPositionSource* getPositionSource() override { return this; }
    SxPaintListener* getPaintListener() override { return this; }

    void onCursorChanged(const std::string& cursorName) override;
    void onConsoleMessage(const std::string& message, const std::string& source,
                          int32_t line) override;

    void getViewScreenOffset(int& x, int& y) override;
    bool getViewScreenRect(int& x, int& y, int& width, int& height) override;

    virtual void setViewProperties(int width, int height, float scale);
    virtual void setScreenProperties(int offsetX, int offsetY, int screenX, int screenY,
                                     int screenWidth, int screenHeight);
    virtual void setViewAndScreenProperties(int width, int height, float scale, int offsetX,
                                            int offsetY, int screenX, int screenY, int screenWidth,
                                            int screenHeight);

  protected:
    SxRemotePaintServerPvt* privatePart() { return _pvt.get(); }

  private:
    std::unique_ptr<SxRemotePaintServerPvt> _pvt;
    RefPtr<SxChannel> _channel;
    ZT::Mutex _mutex{true};  // guards the view and screen fields
    int _viewWidth = kDefaultViewWidth;
    int _viewHeight = kDefaultViewHeight;
    float _scale = 1.0f;
    int _offsetX = 0;
    int _offsetY = 0;
    int _screenX = 0;
    int _screenY = 0;
    int _screenWidth = 0;
    int _screenHeight = 0;
};

}  // namespace SX_2_3
