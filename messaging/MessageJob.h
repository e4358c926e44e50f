#pragma once

#include <string>

#include "foundation/Job.h"
#include "foundation/RefPtr.h"
#include "messaging/MessageWriter.h"

namespace ZT {

// A job that answers a request later: its body writes through the writer, and its completion
// hooks (success, abort or failure alike) close the message when asked to.
class MessageJob : public Job {
  public:
    MessageJob(const RefPtr<MessageWriter>& writer, bool shouldClose);

    eJobResult executeJob() override;
    void onComplete() override;
    void onAbort() override;
    void onFailed() override;

    virtual void setMessageWriter(const RefPtr<MessageWriter>& writer) { _writer = writer; }
    virtual RefPtr<MessageWriter> getMessageWriter() { return _writer; }
    virtual void setShouldCloseMessage(bool shouldClose) { _shouldClose = shouldClose; }
    virtual bool getShouldCloseMessage() { return _shouldClose; }
    virtual void writeMessage(const RefPtr<MessageWriter>& writer) = 0;

  private:
    void closeIfAsked();

    RefPtr<MessageWriter> _writer;
    bool _shouldClose;
};

// Sends a file as the reply, whole or the requested byte range.
class SendFileMessageJob : public MessageJob {
  public:
    // Files above 100 MiB are refused with 500.
    static constexpr int64_t kMaxFileBytes = 100 * 1024 * 1024;
    static constexpr size_t kChunkBytes = 512;

    SendFileMessageJob(const RefPtr<MessageWriter>& writer, bool shouldClose,
                       const std::string& filePath, bool allowCaching);

    const char* getJobIdentifier() const override { return "job.message.file"; }
    void writeMessage(const RefPtr<MessageWriter>& writer) override;
    virtual void setMimeType(const std::string& mimeType);
    virtual void setShouldAllowCaching(bool allow) { _allowCaching = allow; }

  private:
    std::string _filePath;
    bool _allowCaching;
};

}  // namespace ZT
