#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/Mutex.h"
#include "sorrel/remote/SxChannel.h"

namespace SX_2_3 {

// The two ends of a channel over POSIX named pipes, one FIFO per direction. Each payload is one
// frame (see SxChannelFrameParser). The FIFOs are made by the renderer side and named to us, so
// both ends open them without following links and use them only when they are FIFOs of our own
// user; anything else is a drop, with nothing read or written.

class SxChannelNamedPipeSender : public SxChannel::Sender {
  public:
    // How long the first send waits for a reader to open the FIFO before it counts as a drop.
    static constexpr int kFifoOpenTimeoutMs = 10000;
    // How long a write may make no progress (a reader that stopped reading) before it is a drop.
    static constexpr int kFifoWriteStallTimeoutMs = 30000;
    // After the channel shut down, how long a write may make no progress before it gives up.
    static constexpr int kInterruptedWriteStallMs = 2000;
    // Waits are made of steps this long, so that an interruption is seen at once.
    static constexpr int kWaitStepMs = 20;

    struct Timeouts {
        int openMs = kFifoOpenTimeoutMs;
        int writeStallMs = kFifoWriteStallTimeoutMs;
        int interruptedWriteStallMs = kInterruptedWriteStallMs;
    };

    explicit SxChannelNamedPipeSender(bool createPipe = false);
    ~SxChannelNamedPipeSender() override;

    void setTimeouts(const Timeouts& timeouts) { _timeouts = timeouts; }

    bool initSender(const std::string& path) override;
    bool useQueuedSend() override { return true; }
    // Used from the channel's queue thread only.
    void send(const char* data, int64_t length, SxChannel::ePayloadType type) override;
    // Once the FIFO is open, a frame that the pipe takes whole (at most PIPE_BUF bytes) goes
    // out in one non-blocking write from the caller's thread; anything else (not open yet,
    // failed, a full pipe, a reader gone) is left to the queue, which waits and reports.
    bool trySendNow(const char* data, int64_t length, SxChannel::ePayloadType type) override;
    // Closes, and removes the FIFO only while it is still the one this sender opened.
    void shutdownSender() override;
    void interruptSend() override;

  protected:
    // Writes the header and the payload, all of it, or reports the drop.
    virtual bool _doSend(const char* header, size_t headerLength, const char* data,
                         size_t length);
    virtual void _onSendFail();

  private:
    // The frame header ("<length>|<type>:"); returns its length.
    static int formatHeader(char (&header)[48], int64_t length, SxChannel::ePayloadType type);
    bool openFifo();
    // Waits for the descriptor to take more bytes; false on time-out or interruption.
    bool waitWritable(int64_t& stalledSinceMs);
    void closeFd();

    std::string _path;
    bool _opened = false;
    bool _failed = false;  // for good: later payloads are dropped without waiting
    int _fd = -1;
    dev_t _device = 0;
    ino_t _inode = 0;
    bool _createPipe;
    Timeouts _timeouts;
    std::atomic<bool> _interrupted{false};
    int _wakeFd = -1;  // an eventfd that interruptSend writes
};

class SxChannelNamedPipeReceiver : public SxChannel::Receiver {
  public:
    // One read takes this much, or, inside a large frame, up to the larger size: the frame's
    // bytes then go straight into place in fewer reads.
    static constexpr size_t kReadChunkBytes = 64 * 1024;
    static constexpr size_t kLargeFrameReadBytes = 1024 * 1024;

    explicit SxChannelNamedPipeReceiver(bool createPipe = false);
    ~SxChannelNamedPipeReceiver() override;

    bool initReceiver(const std::string& path) override;
    bool needsBlockingWait() override { return true; }
    // Reads until the writer hangs up after it came, the stream breaks or shutdownReceiver.
    void waitOnMessages() override;
    void shutdownReceiver() override;

  private:
    void drop();

    std::string _path;
    std::atomic<bool> _stop{false};
    int _fd = -1;
    bool _createPipe;
    ZT::Mutex _mutex{true};  // guards _fd
    int _wakeFd = -1;        // an eventfd that shutdownReceiver writes
};

// Both ends ask for pipes this large (the system may grant less): a large payload then takes
// fewer wake-ups of the two sides.
constexpr int kPipeBytes = 1024 * 1024;

// Opens a FIFO that the other side named: never through a symbolic link, without blocking, and
// only when it is a FIFO owned by this process's user. -1 otherwise (errno ELOOP, ENXIO when it
// has no reader yet for a write end, EPERM for a file of another kind or owner).
int OpenOwnFifo(const std::string& path, int accessMode, struct stat* details);

}  // namespace SX_2_3
