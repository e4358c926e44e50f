/*
 * Answers a request from a job: the base class checks the writer, lets the subclass write, and
 * closes the message from the completion hooks if asked. The file job streams a file into the
 * writer in small chunks, either whole or cut to the requested range. File errors are reported as
 * a status on the writer, so the job itself still counts as successful.
 */
#include "messaging/MessageJob.h"

#include <sys/stat.h>

#include <fstream>

#include "messaging/MimeTypes.h"

namespace ZT {

namespace {
constexpr EServerError kJobBadRequest = 400;
constexpr EServerError kNotFound = 404;
constexpr EServerError kJobInternalError = 500;
}  // namespace

MessageJob::MessageJob(const RefPtr<MessageWriter>& writer, bool shouldClose)
    : _writer(writer), _shouldClose(shouldClose) {}

eJobResult MessageJob::executeJob() {
    // The local handle keeps this writer alive for the whole write, even if setMessageWriter
    // replaces the member meanwhile.
    RefPtr<MessageWriter> writer = _writer;
    if (!writer || !writer->isValid()) {
        return eJobFailed;
    }
    writeMessage(writer);
    return eJobSuccess;
}

void MessageJob::closeIfAsked() {
    RefPtr<MessageWriter> writer = _writer;
    if (writer && writer->isValid() && _shouldClose) {
        writer->closeMessage();
    }
}

void MessageJob::onComplete() {
    closeIfAsked();
}
void MessageJob::onAbort() {
    closeIfAsked();
}
void MessageJob::onFailed() {
    closeIfAsked();
}

SendFileMessageJob::SendFileMessageJob(const RefPtr<MessageWriter>& writer, bool shouldClose,
                                       const std::string& filePath, bool allowCaching)
    : MessageJob(writer, shouldClose), _filePath(filePath), _allowCaching(allowCaching) {}

void SendFileMessageJob::setMimeType(const std::string& mimeType) {
    RefPtr<MessageWriter> writer = getMessageWriter();
    if (writer) {
        writer->setMimeType(mimeType);
    }
}

void SendFileMessageJob::writeMessage(const RefPtr<MessageWriter>& writer) {
    const size_t slash = _filePath.rfind('/');
    const size_t dot = _filePath.rfind('.');
    // The dot must come after the last slash: in "/a.d/file" it belongs to the directory, so no
    // type is derived.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        writer->setMimeType(
            http::HttpServer::mime_types::extension_to_type(_filePath.substr(dot + 1)));
        writer->setShouldAllowCaching(_allowCaching);
    }

    struct stat info {};
    // Only a known, too large size stops here. If stat fails, the open below decides and gives 404
    // when it fails too.
    if (::stat(_filePath.c_str(), &info) == 0 && info.st_size > kMaxFileBytes) {
        writer->setError(kJobInternalError);
        return;
    }
    std::ifstream in(_filePath, std::ios::binary);
    if (!in) {
        writer->setError(kNotFound);
        return;
    }
    char chunk[kChunkBytes];
    int64_t first = 0;
    int64_t last = 0;
    if (writer->getRequestedRange(first, last)) {
        if (first < 0 || last < first) {
            writer->setError(kJobBadRequest);
            return;
        }
        if (first > 0) {
            in.seekg(first);
        }
        // Both ends are inclusive: 0 to 999 is 1000 bytes, read as 512 and then 488.
        int64_t remaining = last - first + 1;
        while (remaining > 0) {
            in.read(chunk, static_cast<std::streamsize>(std::min<int64_t>(kChunkBytes, remaining)));
            const std::streamsize got = in.gcount();
            // The file ended before the range was filled, so a range reaching past the end gets
            // 400.
            if (got <= 0) {
                writer->setError(kJobBadRequest);
                return;
            }
            writer->addToMessage(std::string(chunk, static_cast<size_t>(got)));
            remaining -= got;
        }
        // Tells trimToRange that the body is already cut, so it is not cut a second time.
        writer->setProvidedRange(first, last, static_cast<int64_t>(info.st_size));
        return;
    }
    // The last short read fails but still delivers bytes, hence the gcount test: 1100 bytes arrive
    // as 512, 512 and 76.
    while (in.read(chunk, kChunkBytes) || in.gcount() > 0) {
        writer->addToMessage(std::string(chunk, static_cast<size_t>(in.gcount())));
    }
}

}  // namespace ZT
