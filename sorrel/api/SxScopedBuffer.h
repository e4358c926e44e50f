#pragma once

#include <cstddef>
#include <string>

namespace SX_2_3 {

// The bytes of one stored payload, shared through RefPtr; they are freed with the last handle.
class SxScopedBuffer {
  public:
    virtual ~SxScopedBuffer() = default;
    virtual size_t getBufferSize() const = 0;
    virtual const char* getBuffer() const = 0;
    // The whole buffer as a string ("" when it is empty).
    virtual void toString(std::string& out);
};

// A buffer that owns one string; appends grow it in place.
class SxScopedBufferString : public SxScopedBuffer {
  public:
    SxScopedBufferString() = default;
    explicit SxScopedBufferString(std::string text) : _text(std::move(text)) {}
    SxScopedBufferString(const char* data, size_t length) : _text(data, length) {}

    size_t getBufferSize() const override { return _text.size(); }
    const char* getBuffer() const override { return _text.data(); }
    void toString(std::string& out) override { out = _text; }

    void append(const char* data, size_t length) { _text.append(data, length); }

  private:
    std::string _text;
};

// The buffer kind that channel storage keeps on both sides of a channel lives with that storage
// (sorrel/remote/SxFastLaneStorageChannel.h).

}  // namespace SX_2_3
