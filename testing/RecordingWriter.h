#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "messaging/MessageWriter.h"

namespace ZT {
namespace test {

// A message writer that keeps what a handler wrote and counts how often the reply went out
// (explicit closes and the one on destruction, reported to a shared record that outlives it).
class RecordingWriter : public MessageWriter {
  public:
    struct Record {
        std::mutex mutex;
        std::condition_variable changed;
        std::string body;
        EServerError status = 0;
        int sent = 0;
        std::string mimeType;
    };

    RecordingWriter() : _record(std::make_shared<Record>()) {}
    ~RecordingWriter() override { closeMessage(); }

    using MessageWriter::addToMessage;
    void setError(EServerError status) override {
        std::lock_guard<std::mutex> lock(_record->mutex);
        _record->status = status;
    }
    void addToMessage(const std::string& text) override {
        std::lock_guard<std::mutex> lock(_record->mutex);
        _record->body += text;
    }
    bool isValid() override { return true; }
    void closeMessage() override {
        std::lock_guard<std::mutex> lock(_record->mutex);
        if (_closed) {
            return;
        }
        _closed = true;
        ++_record->sent;
        _record->changed.notify_all();
    }
    void getChannelAttributes(ResponderChannelAttribs& attributes) override {
        attributes.encrypted = false;
        attributes.channelKind = "test";
    }
    void setMimeType(const std::string& mimeType) override {
        std::lock_guard<std::mutex> lock(_record->mutex);
        _record->mimeType = mimeType;
    }

    std::shared_ptr<Record> record() const { return _record; }
    std::string body() const {
        std::lock_guard<std::mutex> lock(_record->mutex);
        return _record->body;
    }
    EServerError status() const {
        std::lock_guard<std::mutex> lock(_record->mutex);
        return _record->status;
    }
    int closeCount() const {
        std::lock_guard<std::mutex> lock(_record->mutex);
        return _record->sent;
    }

    // Waits until the reply has gone out (or the time is up); true when it has.
    static bool waitSent(const std::shared_ptr<Record>& record, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(record->mutex);
        return record->changed.wait_for(lock, limit, [&] { return record->sent > 0; });
    }

  private:
    std::shared_ptr<Record> _record;
    bool _closed = false;
};

}  // namespace test
}  // namespace ZT
