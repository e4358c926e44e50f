/*
 * Turns a responder's writes into calls on a scheme task in two steps. Methods such as setError
 * and closeMessage change the state under the mutex and note the resulting task calls in a
 * Delivery, and _deliver makes those calls once the mutex is free. _onNewMetaInfo decides whether
 * the response may go yet; until then _write collects the body, and _close forces the response
 * out. A process-wide list of live writers lets CancelTask find a writer by its task; its lock is
 * taken before a writer's own mutex, and no method here nests them the other way round.
 */
#include "sorrel/webkit/SxMessageWriterWK.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"

namespace SX_2_3 {

namespace {

constexpr ZT::EServerError kPartialContent = 206;
constexpr ZT::EServerError kRangeNotSatisfiable = 416;
constexpr ZT::EServerError kFirstFailureStatus = 400;
// Eighteen decimal digits always fit a signed 64-bit number.
constexpr size_t kMaxRangeDigits = 18;

// Every live writer in creation order, for CancelTask. Never destroyed: writers may die at exit.
std::vector<SxMessageWriterWK*>& liveWriters() {
    static auto* writers = new std::vector<SxMessageWriterWK*>();
    return *writers;
}
// Guards liveWriters() and is left allocated for the same reason.
ZT::Mutex& liveWritersLock() {
    static auto* lock = new ZT::Mutex();
    return *lock;
}

void logCaught(const char* where, const std::exception& error) {
    ZT::logTo(ZT::Logger::getSharedInstance()->getLoggingComponent("sorrel"), ZT::kLogError,
              std::string("SxMessageWriterWK::") + where + " caught: " + error.what());
}

// Decimal digits only; false for anything else, an empty text or too many digits.
bool readRangeNumber(const std::string& text, int64_t& number) {
    if (text.empty() || text.size() > kMaxRangeDigits) {
        return false;
    }
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    // The output is written only on success, so a failed read leaves the caller's number as it
    // was.
    number = value;
    return true;
}

std::string trimBlanks(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    // Blank-only text must leave here: begin would be npos, and substr would throw.
    if (begin == std::string::npos) {
        return std::string();
    }
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

// Returning the untouched range means kNone. For "Bytes = 5-9" the equals sign splits off the
// unit, which is compared without regard to case, and the dash splits the rest into first 5 and
// last 9. "bytes=5-" leaves an empty last text and gives kOpenEnded with first 5.
SxMessageWriterWK::RequestedRange SxMessageWriterWK::ParseRangeHeader(const std::string& value) {
    RequestedRange range;
    if (value.size() > kMaxRangeHeaderBytes) {
        return range;
    }
    const std::string text = trimBlanks(value);
    const size_t equals = text.find('=');
    if (equals == std::string::npos ||
        ::strcasecmp(trimBlanks(text.substr(0, equals)).c_str(), "bytes") != 0) {
        return range;
    }
    const std::string spec = trimBlanks(text.substr(equals + 1));
    const size_t dash = spec.find('-');
    if (dash == std::string::npos || spec.find(',') != std::string::npos) {
        return range;
    }
    int64_t first = 0;
    if (!readRangeNumber(trimBlanks(spec.substr(0, dash)), first)) {
        return range;  // a suffix range ("-N") or no number
    }
    const std::string lastText = trimBlanks(spec.substr(dash + 1));
    if (lastText.empty()) {
        range.kind = RequestedRange::kOpenEnded;
        range.first = first;
        return range;
    }
    int64_t last = 0;
    if (!readRangeNumber(lastText, last)) {
        return range;
    }
    range.kind = RequestedRange::kClosed;
    range.first = first;
    range.last = last;
    return range;
}

// A closed range is passed to setRequestedRange at once, while an open one is only remembered
// because its end depends on the body's size. Joining the live list comes last, so CancelTask can
// only find a writer whose fields are set.
SxMessageWriterWK::SxMessageWriterWK(const RefPtr<SxSchemeTask>& task) : _task(task) {
    std::string rangeHeader;
    if (_task && _task->getHeader("Range", rangeHeader)) {
        const RequestedRange range = ParseRangeHeader(rangeHeader);
        if (range.kind == RequestedRange::kClosed) {
            setRequestedRange(range.first, range.last);
        } else if (range.kind == RequestedRange::kOpenEnded) {
            _openRangeFirst = range.first;
        }
    }
    ZT::ScopedLock lock(liveWritersLock());
    liveWriters().push_back(this);
}

SxMessageWriterWK::~SxMessageWriterWK() {
    {
        ZT::ScopedLock lock(liveWritersLock());
        auto& writers = liveWriters();
        auto found = std::find(writers.begin(), writers.end(), this);
        if (found != writers.end()) {
            writers.erase(found);
        }
    }
    // Out of the list, no cancel reaches the writer any more, and the last handle is gone: the
    // close is this thread's alone and needs no lock.
    Delivery out;
    // After an earlier closeMessage or a cancel this adds nothing to the Delivery, so the task is
    // not finished twice.
    _close(out);
    _deliver(out);
}

size_t SxMessageWriterWK::LiveWriterCount() {
    ZT::ScopedLock lock(liveWritersLock());
    return liveWriters().size();
}

void SxMessageWriterWK::CancelTask(const SxSchemeTask* task) {
    // The list lock is held across cancel(). A writer found here therefore cannot take itself off
    // the list, and its state stays valid until the call returns.
    ZT::ScopedLock lock(liveWritersLock());
    for (SxMessageWriterWK* writer : liveWriters()) {
        if (writer->_task.get() == task) {
            writer->cancel();
            return;
        }
    }
}

SxUrlResponse SxMessageWriterWK::CreateUrlResponse(std::string url, ZT::EServerError status,
                                                   std::string mimeType, int64_t first,
                                                   int64_t last, int64_t total) {
    SxUrlResponse response;
    response.url = std::move(url);
    response.statusCode = status == 0 ? 200 : status;
    response.headers.reserve(status == kPartialContent ? 4 : 2);
    if (status == kPartialContent) {
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                           std::to_string(last) + "/" +
                                                           std::to_string(total));
        response.headers.emplace_back("Content-Length", std::to_string(last - first + 1));
        response.headers.emplace_back("Accept-Ranges", "bytes");
    } else if (status == kRangeNotSatisfiable && total >= 0) {
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
    }
    response.headers.emplace_back("Content-Type", std::move(mimeType));
    return response;
}

RefPtr<SxSchemeTask> SxMessageWriterWK::getTask() {
    return _task;
}

bool SxMessageWriterWK::isValid() {
    return !_task.isNull();
}

void SxMessageWriterWK::getChannelAttributes(ZT::ResponderChannelAttribs& attributes) {
    attributes.encrypted = false;
    attributes.channelKind = kChannelKind;
}

// Only sets the flag; _write, _close, _setResponse and setError test it under the same mutex and
// then queue nothing.
void SxMessageWriterWK::cancel() {
    ZT::ScopedLock lock(_stateMutex);
    _cancelled = true;
}

// The type may be the last thing a waiting response needs, so output collected earlier can be sent
// from here.
void SxMessageWriterWK::setMimeType(const std::string& mimeType) {
    Delivery out;
    {
        ZT::ScopedLock lock(_stateMutex);
        _mimeType = mimeType;
        _onNewMetaInfo(out);
    }
    _deliver(out);
}

void SxMessageWriterWK::setProvidedRange(int64_t first, int64_t last, int64_t total) {
    Delivery out;
    {
        ZT::ScopedLock lock(_stateMutex);
        ZT::MessageWriter::setProvidedRange(first, last, total);
        _onNewMetaInfo(out);
    }
    _deliver(out);
}

// Before the response is out, the status goes into its head and counts as output, so an error
// without any data can still be answered. Afterwards the head cannot change, so a status of 400 or
// more fails the task instead. Setting _cancelled then stops later writes and the close, so no
// finish follows the failure.
void SxMessageWriterWK::setError(ZT::EServerError status) {
    Delivery out;
    {
        ZT::ScopedLock lock(_stateMutex);
        _status = status;
        _hasOutput = true;
        if (!_responseSent) {
            _onNewMetaInfo(out);
        } else if (status >= kFirstFailureStatus && !_cancelled && !_finished) {
            _cancelled = true;
            out.failure = status;
        }
    }
    _deliver(out);
}

void SxMessageWriterWK::addToMessage(const std::string& data) {
    _write(data.data(), data.size());
}

void SxMessageWriterWK::addToMessage(const void* bytes, size_t length) {
    if (bytes != nullptr) {
        _write(static_cast<const char*>(bytes), length);
    }
}

// Bytes are dropped after a finish or cancel, copied while the response has to wait, and otherwise
// passed on by pointer. The pointer stays valid because _deliver runs before this method returns
// to the caller.
void SxMessageWriterWK::_write(const char* bytes, size_t length) {
    Delivery out;
    {
        ZT::ScopedLock lock(_stateMutex);
        if (_finished || _cancelled) {
            return;
        }
        if (!_responseSent) {
            _hasOutput = true;
            _onNewMetaInfo(out);
            // _onNewMetaInfo may have just queued the response; these bytes then follow the head
            // directly instead of being copied.
            if (!_responseSent) {
                _pendingData.append(bytes, length);
                return;
            }
        }
        _sendData(bytes, length, out);
    }
    _deliver(out);
}

void SxMessageWriterWK::closeMessage() {
    Delivery out;
    {
        ZT::ScopedLock lock(_stateMutex);
        _close(out);
    }
    _deliver(out);
}

// Sends a response that was still waiting, for example because no type was set or the range is
// open-ended. By now the collected body is complete, so its size can settle the range.
void SxMessageWriterWK::_close(Delivery& out) {
    if (_finished || _cancelled) {
        return;
    }
    if (!_responseSent) {
        _setResponse(out);
    }
    // No new bytes are added; the call is needed to hand over the held ones.
    _sendData(nullptr, 0, out);
    out.finish = true;
    _finished = true;
}

// An open-ended range waits for _close even when type and output are there, as its end is not
// known earlier. A closed range must match exactly: requested 0-99 with provided 0-49 keeps
// collecting.
void SxMessageWriterWK::_onNewMetaInfo(Delivery& out) {
    if (_responseSent || _cancelled || !_hasOutput || _mimeType.empty() ||
        _openRangeFirst != kUnset) {
        return;
    }
    if (_requestedFirst == _providedFirst && _requestedLast == _providedLast) {
        _setResponse(out);
    }
}

void SxMessageWriterWK::_setResponse(Delivery& out) {
    if (_responseSent || _cancelled) {
        return;
    }
    _responseSent = true;
    ZT::EServerError status = _status;
    // For "5-" and 20 held bytes the range becomes 5-19. With only 5 held bytes there is no byte
    // 5, so the answer is 416 with a total of 5 and no body. Any other status, such as 404, keeps
    // its body whole.
    if (_openRangeFirst != kUnset && (status == 0 || status == kPartialContent)) {
        // Now the whole body is known, the open end is its last byte.
        const auto size = static_cast<int64_t>(_pendingData.size());
        if (_openRangeFirst < size) {
            setRequestedRange(_openRangeFirst, size - 1);
        } else {
            status = kRangeNotSatisfiable;
            _providedTotal = size;
            _pendingData.clear();
        }
    }
    // This must run before _sendData moves the held body out, and before the head is built from
    // the resulting status.
    if (_requestedFirst != kUnset) {
        status = trimToRange(_pendingData, status);
    }
    // Once the response is out the type is not read again: it goes into the head uncopied.
    out.head.emplace(CreateUrlResponse(_task ? _task->getUrl() : std::string(), status,
                                       std::move(_mimeType), _providedFirst, _providedLast,
                                       _providedTotal));
    // A moved-from string has unspecified content, so it is emptied explicitly.
    _mimeType.clear();
}

void SxMessageWriterWK::_sendData(const char* bytes, size_t length, Delivery& out) {
    if (!_pendingData.empty()) {
        out.held = std::move(_pendingData);
        _pendingData.clear();
    }
    out.direct = bytes;
    out.directLength = length;
}

// Keeps the order head, held data, direct bytes, then finish or failure. Standard exceptions stop
// here because the destructor also delivers, and one leaving a destructor would end the program.
// If the head is refused, nothing else is sent; if a data call throws, that is logged and the
// finish is still tried.
void SxMessageWriterWK::_deliver(Delivery& out) {
    if (!_task) {
        return;
    }
    if (out.head) {
        try {
            _task->didReceiveResponse(*out.head);
        } catch (const std::exception& error) {
            logCaught("_setResponse", error);
            // The callers have released the mutex by now, so taking it again cannot deadlock.
            ZT::ScopedLock lock(_stateMutex);
            _cancelled = true;
            return;
        }
    }
    try {
        if (!out.held.empty()) {
            _task->didReceiveData(out.held.data(), out.held.size());
        }
        if (out.directLength > 0) {
            _task->didReceiveData(out.direct, out.directLength);
        }
    } catch (const std::exception& error) {
        logCaught("_sendData", error);
    }
    if (out.finish) {
        try {
            _task->didFinish();
        } catch (const std::exception& error) {
            logCaught("closeMessage", error);
        }
    }
    if (out.failure != 0) {
        try {
            _task->didFailWithError(SxSchemeTask::kErrorDomain, out.failure);
        } catch (const std::exception& error) {
            logCaught("setError", error);
        }
    }
}

}  // namespace SX_2_3
