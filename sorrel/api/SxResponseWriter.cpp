#include "sorrel/api/SxResponseWriter.h"

#include <string_view>

#include "sorrel/api/SxResponseHandler.h"

namespace SX_2_3 {

namespace {

constexpr ZT::EServerError kInternalError = 500;

// Views of the literals: comparing with a plain C string measured its length on every call,
// several times per answer.
bool isTextType(const std::string& mimeType) {
    const std::string_view type(mimeType);
    return type == std::string_view("text/html") || type == std::string_view("application/json") ||
           type == std::string_view("text/plain");
}

}  // namespace

SxResponseWriter::SxResponseWriter(const RefPtr<SxResponseHandler>& handler,
                                   const RefPtr<SxFastLane>& lane)
    : _handler(handler), _error(0), _fastLane(lane), _streaming(false), _closed(false) {}

SxResponseWriter::~SxResponseWriter() {
    closeMessage();
}

void SxResponseWriter::addToMessage(const std::string& text) {
    addToMessage(text.data(), text.size());
}

void SxResponseWriter::addToMessage(const void* bytes, size_t length) {
    if (bytes == nullptr) {
        return;
    }
    if (length == 0) {
        // Nothing to add; an answer that is still untyped becomes text (moving the body to the
        // lane once it is too large for one).
        if (_mimeType.empty()) {
            setMimeType("text/plain");
        }
        return;
    }
    const char* data = static_cast<const char*>(bytes);
    if (!_streaming) {
        if (_fastLane.isNull() ||
            (_body.size() + length <= kMaxInlineTextBody && !_shouldPutOnFastLane())) {
            _body.append(data, length);
            return;
        }
        if (!_moveToFastLane()) {
            _body.append(data, length);
            return;
        }
    }
    if (!_toFastLane(data, length)) {
        _body.append(data, length);
    }
}

bool SxResponseWriter::_toFastLane(const char* bytes, size_t length) {
    if (bytes == nullptr || length == 0 || _fastLane.isNull()) {
        return false;
    }
    if (!_streaming) {
        _streaming = _fastLane->accumulationBegin(_fastLaneEntry.emplace(), _mimeType.c_str());
        if (!_streaming) {
            return false;
        }
    }
    return _fastLane->accumulationAppend(bytes, length, *_fastLaneEntry);
}

bool SxResponseWriter::_shouldPutOnFastLane() const {
    if (_fastLane.isNull()) {
        return false;
    }
    if (isTextType(_mimeType)) {
        return _body.size() > kMaxInlineTextBody;
    }
    return true;
}

bool SxResponseWriter::_moveToFastLane() {
    if (_body.empty()) {
        return true;
    }
    if (!_toFastLane(_body.data(), _body.size())) {
        return false;
    }
    _body.clear();
    return true;
}

void SxResponseWriter::setMimeType(const std::string& mimeType) {
    _mimeType = mimeType.compare(0, 6, kBlobPrefix) == 0 ? mimeType.substr(6) : mimeType;
    if (!_handler.isNull()) {
        _handler->setMimeType(_mimeType);
    }
    if (_shouldPutOnFastLane() && !_streaming) {
        _moveToFastLane();
    }
}

void SxResponseWriter::closeMessage() {
    if (_handler.isNull() || _closed) {
        return;
    }
    _closed = true;
    if (_error != 0) {
        // A reason that a handler wrote along with its status ({"message": ...}) reaches the
        // page, unless the root named the failure itself.
        const std::string& text = _errorText.empty() && !_streaming ? _body : _errorText;
        _handler->sendError(_error, text);
        if (_streaming) {
            _fastLane->dispose(*_fastLaneEntry);
        }
    } else if (_streaming) {
        if (_fastLane->accumulationEnd(*_fastLaneEntry)) {
            _handler->sendFastlaneMessage(*_fastLaneEntry);
        } else {
            // An entry the reader could never take would answer success with no body.
            _fastLane->dispose(*_fastLaneEntry);
            _handler->sendError(kInternalError);
        }
    } else {
        _handler->sendMessage(_body);
    }
    _body.clear();
}

const SxFastLane::Entry& SxResponseWriter::getFastLaneEntry() const {
    // Never destroyed: messages may be read while the process exits.
    static const auto* const kNone = new SxFastLane::Entry();
    return _fastLaneEntry ? *_fastLaneEntry : *kNone;
}

void SxResponseWriter::getChannelAttributes(ZT::ResponderChannelAttribs& attributes) {
    attributes.encrypted = false;
    attributes.channelKind = kChannelName;
}

}  // namespace SX_2_3
