/*
 * Holds the default behaviour of a reply writer, chiefly the bookkeeping of byte ranges. A
 * requested range is set first; a producer that cuts the content itself then records a provided
 * range, and trimToRange uses both to pick the final status and cut the body if nobody has yet.
 */
#include "messaging/MessageWriter.h"

namespace ZT {

namespace {
constexpr EServerError kPartialContent = 206;
constexpr EServerError kWriterBadRequest = 400;
constexpr EServerError kWriterInternalError = 500;
}  // namespace

MessageWriter::~MessageWriter() = default;

void MessageWriter::addToMessage(const void* bytes, size_t length) {
    if (bytes == nullptr) {
        return;
    }
    addToMessage(std::string(static_cast<const char*>(bytes), length));
}

void MessageWriter::setMimeType(const std::string&) {}

void MessageWriter::setShouldAllowCaching(bool) {}

void MessageWriter::sendAbortedResponse() {
    setError(kWriterBadRequest);
}

void MessageWriter::setRpcMethod(const std::string&) {}

// Both outputs are written even when the result is false, and may then hold kUnset.
bool MessageWriter::getRequestedRange(int64_t& first, int64_t& last) {
    first = _requestedFirst;
    last = _requestedLast;
    return first != kUnset && last != kUnset;
}

void MessageWriter::setProvidedRange(int64_t first, int64_t last, int64_t total) {
    int64_t requestedFirst = 0;
    int64_t requestedLast = 0;
    if (!getRequestedRange(requestedFirst, requestedLast)) {
        return;
    }
    _providedFirst = first;
    _providedLast = last;
    _providedTotal = total;
}

void MessageWriter::setRequestedRange(int64_t first, int64_t last) {
    _requestedFirst = first;
    _requestedLast = last;
}

bool MessageWriter::getProvidedRange(int64_t& first, int64_t& last, int64_t& total) {
    first = _providedFirst;
    last = _providedLast;
    total = _providedTotal;
    return first != kUnset && last != kUnset;
}

// Errors pass through unchanged, and a 206 without a requested range becomes 0. For the body
// "0123456789" and the range 2 to 4, the body becomes "234", the provided range is 2 to 4 of 10,
// and the status is 206.
EServerError MessageWriter::trimToRange(std::string& body, EServerError status) {
    if (status != 0 && status != kPartialContent) {
        return status;
    }
    int64_t first = 0;
    int64_t last = 0;
    if (!getRequestedRange(first, last)) {
        return 0;
    }
    // The producer already cut the body, so it must have delivered exactly the range asked for;
    // another one is an internal error.
    if (_providedFirst != kUnset && _providedLast != kUnset) {
        return _providedFirst == first && _providedLast == last ? kPartialContent
                                                                : kWriterInternalError;
    }
    // A negative start cannot be cut from a body; it is as malformed as a reversed range.
    if (last < first || first < 0) {
        return kWriterBadRequest;
    }
    const int64_t size = static_cast<int64_t>(body.size());
    // A range reaching past the end is not cut: with 10 bytes and a last index of 10, the whole
    // body goes out with status 0.
    if (last >= size) {
        return 0;
    }
    setProvidedRange(first, last, size);
    body = body.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
    return kPartialContent;
}

}  // namespace ZT
