#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/view/SxPaintListener.h"
#include "sorrel/view/SxRect.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ZT {
class SurfaceLink;
class UIJobSync;
template <class T>
class ResourceHolder;
}  // namespace ZT

namespace SX_2_3 {

class SxAffordanceListener;
class SxConsoleListener;
class SxPopupListener;
class SxSharedIOSurfacePool;

// One frame ready to hand to a paint listener.
class SxClientPainter {
  public:
    virtual ~SxClientPainter() = default;
    virtual void doPaint(SxPaintListener* listener, const std::vector<SxRect>& rects) = 0;
    // Whether the listener lets this frame be skipped; a skipped frame still reports its paint.
    virtual bool canListenerSkipFrame(SxPaintListener* listener);

    std::vector<SxRect> rects;
};

// Paints from a pixel buffer of its own.
class SxClientPainterDefault : public SxClientPainter {
  public:
    ~SxClientPainterDefault() override;
    void doPaint(SxPaintListener* listener, const std::vector<SxRect>& rects) override;
    virtual void sizeBuffer(int width, int height);

    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// The platform part: painters, the surfaces they are read from, the composed frame.
class SxRemotePaintClientPvt {
  public:
    virtual ~SxRemotePaintClientPvt() = default;
    virtual RefPtr<SxClientPainter> createPainter(SxPaintListener* listener) = 0;
    // Takes the frame's region out of its surface; false drops the frame.
    virtual bool preparePainter(const RefPtr<SxClientPainter>& painter,
                                const SxChannel::Msg& message,
                                const std::vector<SxRect>& rects) = 0;
    // Composes the region into the kept frame; false leaves the frame unpainted.
    virtual bool beforePaint(const RefPtr<SxClientPainter>& painter) = 0;
    virtual void setSurfaceLink(const RefPtr<ZT::SurfaceLink>& link) = 0;
};

// Composes regions with cairo into one ARGB32 frame (top-left origin) that it keeps.
class SxRemotePaintClientPvtLinux : public SxRemotePaintClientPvt {
  public:
    class LinuxPainter : public SxClientPainterDefault {
      public:
        explicit LinuxPainter(bool useImage) : _useImage(useImage) {}
        ~LinuxPainter() override;
        void doPaint(SxPaintListener* listener, const std::vector<SxRect>& rects) override;
        void sizeBuffer(int width, int height) override;

        bool useImage() const { return _useImage; }
        // Each takes the caller's reference and drops the one held before.
        void setImageFragment(cairo_surface_t* image);
        cairo_surface_t* getImageFragment() const { return _fragment; }
        void setFullFrameImage(cairo_surface_t* image);
        void setFrameSize(int width, int height);
        void getFrameSize(int& width, int& height) const;

      private:
        const bool _useImage;
        cairo_surface_t* _fragment = nullptr;
        cairo_surface_t* _fullFrame = nullptr;
        int _frameWidth = 0;
        int _frameHeight = 0;
    };

    SxRemotePaintClientPvtLinux();
    ~SxRemotePaintClientPvtLinux() override;

    RefPtr<SxClientPainter> createPainter(SxPaintListener* listener) override;
    bool preparePainter(const RefPtr<SxClientPainter>& painter, const SxChannel::Msg& message,
                        const std::vector<SxRect>& rects) override;
    bool beforePaint(const RefPtr<SxClientPainter>& painter) override;
    void setSurfaceLink(const RefPtr<ZT::SurfaceLink>& link) override;

  private:
    std::unique_ptr<SxSharedIOSurfacePool> _surfacePool;
    cairo_surface_t* _frame = nullptr;  // painting thread only
    int _frameWidth = 0;
    int _frameHeight = 0;
};

// The application's end of the paint protocol: takes each frame's region out of the shared
// surface it names, composes the full frame and hands it to the paint listener, on the main
// thread when the listener asks for it. Frames that pile up while the main thread is busy are
// painted by one job. Popup frames and visibility go to a popup client of the same kind.
// Destroyed on the main thread.
class SxRemotePaintClient {
  public:
    explicit SxRemotePaintClient(const RefPtr<SxChannel>& channel);
    virtual ~SxRemotePaintClient();
    SxRemotePaintClient(const SxRemotePaintClient&) = delete;
    SxRemotePaintClient& operator=(const SxRemotePaintClient&) = delete;

    // On the channel's receive thread.
    virtual bool onChannelMessage(const SxChannel::Msg& message);
    virtual void setPaintListener(SxPaintListener* listener);
    virtual void setPopupListener(SxPopupListener* listener);
    virtual void setAffordanceListener(SxAffordanceListener* listener);
    virtual void setConsoleListener(SxConsoleListener* listener);
    virtual void performPaint();
    // Where the frames' surfaces are found (the popup client shares it).
    virtual void setSurfaceLink(const RefPtr<ZT::SurfaceLink>& link);

    bool paintsOnMainThread() const { return _paintOnMainThread.load(); }
    // Read when a posted job runs, so a listener replaced meanwhile is the one called.
    SxPopupListener* getPopupListener();

  protected:
    using Holder = ZT::ResourceHolder<SxRemotePaintClient>;

    virtual bool _prepareToPaint(const SxChannel::Msg& message, bool onMainThread);
    // Under _mutex: whether a frame may be prepared now.
    virtual bool _canPrepare() { return _paintListener != nullptr; }
    // Runs the call now, or as a main-thread job that finds this client through its holder.
    void runOnListenerThread(const std::function<void(SxRemotePaintClient&)>& call);

    std::unique_ptr<SxRemotePaintClientPvt> _pvt;
    RefPtr<SxChannel> _channel;
    int _channelHandlerId = 0;
    ZT::Mutex _mutex{true};  // guards the listeners and the queue
    SxPaintListener* _paintListener = nullptr;
    SxPopupListener* _popupListener = nullptr;
    SxAffordanceListener* _affordanceListener = nullptr;
    SxConsoleListener* _consoleListener = nullptr;
    std::atomic<bool> _paintOnMainThread{true};
    std::vector<RefPtr<SxClientPainter>> _queue;
    RefPtr<Holder> _holder;
    std::unique_ptr<ZT::UIJobSync> _jobSync;
    RefPtr<SxRemotePaintClient> _popupClient;
    RefPtr<ZT::SurfaceLink> _surfaceLink;
};

// Paints a popup's frames; shows and sizes the popup with its next frame.
class SxRemotePaintClientPopup : public SxRemotePaintClient {
  public:
    SxRemotePaintClientPopup();
    bool onChannelMessage(const SxChannel::Msg& message) override;
    void setPopupListener(SxPopupListener* listener) override;
    virtual void paintPopup();

  protected:
    bool _canPrepare() override;

  private:
    ZT::Mutex _popupMutex{true};
    bool _showPending = false;
    bool _sizePending = false;
    SxRect _pendingRect;
};

}  // namespace SX_2_3
