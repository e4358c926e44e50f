/*
 * Answers a WebKit custom-scheme request through a GInputStream that WebKit reads while other
 * threads fill it. The constructor copies the request, and didReceiveResponse() posts a job that
 * hands WebKit the stream. The data calls queue chunks in a Stream that the task and the
 * GInputStream share, so chunks that arrive before that job runs are kept. A read blocks on the
 * Stream's condition until there is a chunk, an end, a failure or a stop. In the other direction,
 * a cancelled read or an early close reaches the task's writer through Stream::stop().
 */
#include "sorrel/webkit/SxSchemeTaskWebKit.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/StringUtils.h"
#include "sorrel/webkit/SxMessageWriterWK.h"

namespace SX_2_3 {

// What the task and its body stream share: the chunks not read yet and how the body ends.
struct SxSchemeTaskWebKit::Stream {
    // Guards the fields below once the stream is shared between threads.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> chunks;
    size_t readOffset = 0;  // into the first chunk
    bool finished = false;
    // Zero means no failure; otherwise the code that the read reports after the queued chunks are
    // used up.
    int failure = 0;
    bool stopped = false;                 // WebKit cancelled a read or closed the stream
    const SxSchemeTask* owner = nullptr;  // cleared when the task goes

    // Only the first call does anything, so a cancelled read followed by a close cancels the
    // writer once. The task pointer is picked under the lock, but CancelTask() is called after the
    // lock is released.
    void stop() {
        const SxSchemeTask* task = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopped) {
                return;
            }
            stopped = true;
            task = finished ? nullptr : owner;  // a stream closed after its end stops nothing
            changed.notify_all();
        }
        if (task != nullptr) {
            SxMessageWriterWK::CancelTask(task);
        }
    }
};

}  // namespace SX_2_3

namespace {

using SxStream = SX_2_3::SxSchemeTaskWebKit::Stream;

// A GInputStream whose read blocks (on GIO's worker thread) until the task feeds it.
struct SxBodyStream {
    // Must stay the first member: the casts between GInputStream and SxBodyStream rely on both
    // starting at the same address.
    GInputStream parent;
    // A pointer to a heap-allocated shared_ptr, because GObject allocates the instance itself and
    // runs no C++ constructor or destructor on its members.
    std::shared_ptr<SxStream>* state;
};
struct SxBodyStreamClass {
    GInputStreamClass parentClass;
};

GType sx_body_stream_get_type();
G_DEFINE_TYPE(SxBodyStream, sx_body_stream, G_TYPE_INPUT_STREAM)

void wakeOnCancel(GCancellable*, gpointer data) {
    auto* state = static_cast<SxStream*>(data);
    // Taking the lock keeps the wake-up from falling between the reader's check of its condition
    // and the start of its wait, where it would be lost.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->changed.notify_all();
}

gssize sx_body_stream_read(GInputStream* stream, void* buffer, gsize count,
                           GCancellable* cancellable, GError** error) {
    std::shared_ptr<SxStream> state = *reinterpret_cast<SxBodyStream*>(stream)->state;
    // Connected before the mutex is taken: for a cancellable that is already cancelled,
    // g_cancellable_connect() runs wakeOnCancel() at once, and that locks the same mutex.
    const gulong handler =
        cancellable != nullptr
            ? g_cancellable_connect(cancellable, G_CALLBACK(wakeOnCancel), state.get(), nullptr)
            : 0;
    gssize result = 0;
    bool cancelled = false;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait(lock, [&] {
            cancelled = cancellable != nullptr && g_cancellable_is_cancelled(cancellable);
            return cancelled || !state->chunks.empty() || state->finished || state->failure != 0 ||
                   state->stopped;
        });
        // Queued chunks come before a failure or the end, so WebKit gets the bytes that were
        // written before either. When only finished is set, no branch applies and the result stays
        // 0, which GIO takes as end of stream.
        if (!cancelled && !state->chunks.empty()) {
            std::string& chunk = state->chunks.front();
            // One read takes from one chunk only. With a chunk of 40000 bytes and a count of
            // 16384, three reads give 16384, 16384 and 7232 bytes; the third brings readOffset to
            // 40000 and removes the chunk.
            const size_t take = std::min<size_t>(count, chunk.size() - state->readOffset);
            std::memcpy(buffer, chunk.data() + state->readOffset, take);
            state->readOffset += take;
            if (state->readOffset == chunk.size()) {
                state->chunks.pop_front();
                state->readOffset = 0;
            }
            result = static_cast<gssize>(take);
        } else if (!cancelled && state->failure != 0) {
            g_set_error(error, g_quark_from_static_string(SX_2_3::SxSchemeTask::kErrorDomain),
                        state->failure, "The content failed with status %d", state->failure);
            result = -1;
        } else if (cancelled || (state->stopped && !state->finished)) {
            // Only noted here, because stop() locks the mutex that is still held.
            cancelled = true;
        }
    }
    // Done without the mutex: g_cancellable_disconnect() waits for a running handler, and
    // wakeOnCancel() may be waiting for that mutex.
    if (handler != 0) {
        g_cancellable_disconnect(cancellable, handler);
    }
    if (cancelled) {
        state->stop();
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "The load was stopped");
        return -1;
    }
    return result;
}

// A close before didFinish() cancels the writer; a close after it only marks the stream stopped.
gboolean sx_body_stream_close(GInputStream* stream, GCancellable*, GError**) {
    std::shared_ptr<SxStream> state = *reinterpret_cast<SxBodyStream*>(stream)->state;
    state->stop();
    return TRUE;
}

// Gives up this stream's share of the state; the Stream itself lives on while the task still holds
// it.
void sx_body_stream_finalize(GObject* object) {
    delete reinterpret_cast<SxBodyStream*>(object)->state;
    G_OBJECT_CLASS(sx_body_stream_parent_class)->finalize(object);
}

// Only the blocking calls are supplied. GInputStream's own asynchronous versions run them on a
// worker thread, so a waiting read does not hold up the main loop.
void sx_body_stream_class_init(SxBodyStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = sx_body_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = sx_body_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = sx_body_stream_close;
}

void sx_body_stream_init(SxBodyStream* stream) {
    stream->state = nullptr;
}

// The caller owns the returned reference. The state is set before the stream is handed out, since
// read and close dereference it unchecked.
GInputStream* newBodyStream(const std::shared_ptr<SxStream>& state) {
    auto* stream = static_cast<SxBodyStream*>(g_object_new(sx_body_stream_get_type(), nullptr));
    stream->state = new std::shared_ptr<SxStream>(state);
    return G_INPUT_STREAM(stream);
}

// Runs the WebKit call on the main thread, after the calls posted before it.
void postToUI(std::function<void()> call) {
    // The job runs later, when the task may be gone, so callers capture copies and a counted
    // request reference instead of the task itself.
    ZT::JobManager::getInstance().submitJob(ZT::makeLambdaJob([call]() {
                                                call();
                                                return ZT::eJobSuccess;
                                            }),
                                            ZT::JobManager::kUIPool, 0);
}

}  // namespace

namespace SX_2_3 {

SxSchemeTaskWebKit::SxSchemeTaskWebKit(WebKitURISchemeRequest* request)
    : _request(request), _stream(std::make_shared<Stream>()) {
    // Held for the task's whole life and given up by the job that the destructor posts.
    g_object_ref(_request);
    _stream->owner = this;
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    _url = uri != nullptr ? uri : "";
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    _method = method != nullptr ? method : "GET";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            // Names are folded here so that getHeader() can find them in any case; a repeated
            // field keeps its last value.
            _headers[ZT::LowerAscii(name)] = value;
        }
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        char chunk[16 * 1024];
        gssize got = 0;
        // The size is checked after each read, so at most one chunk beyond the limit is held. A
        // body of exactly 67108864 bytes is kept; one byte more ends the loop and drops it.
        while ((got = g_input_stream_read(body, chunk, sizeof(chunk), nullptr, nullptr)) > 0 &&
               _body.size() <= kMaxRequestBodyBytes) {
            _body.append(chunk, static_cast<size_t>(got));
        }
        _hasBody = _body.size() <= kMaxRequestBodyBytes;
        if (!_hasBody) {
            _body.clear();
            ZT::logTo(ZT::Logger::getSharedInstance()->getLoggingComponent("sorrel"),
                      ZT::kLogWarning,
                      "SxSchemeTaskWebKit: a request body above " +
                          std::to_string(kMaxRequestBodyBytes) + " bytes was dropped: " + _url);
        }
        g_object_unref(body);
    }
}

SxSchemeTaskWebKit::~SxSchemeTaskWebKit() {
    {
        // From here on, a stop() by the surviving body stream finds no task to cancel.
        std::lock_guard<std::mutex> lock(_stream->mutex);
        _stream->owner = nullptr;
    }
    WebKitURISchemeRequest* request = _request;
    if (!_responded) {
        // Never answered (the writer was dropped unused): WebKit must still hear the end.
        postToUI([request]() {
            GError* error =
                g_error_new_literal(g_quark_from_static_string(kErrorDomain), 500, "No answer");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            g_object_unref(request);
        });
        return;
    }
    // Posted rather than done here, so that the reference is dropped on the main thread, after the
    // jobs this task posted earlier.
    postToUI([request]() { g_object_unref(request); });
}

bool SxSchemeTaskWebKit::getHeader(const std::string& name, std::string& value) {
    const auto found = _headers.find(ZT::LowerAscii(name));
    if (found == _headers.end()) {
        return false;
    }
    value = found->second;
    return true;
}

// Leaves the argument untouched when there is no body.
bool SxSchemeTaskWebKit::getBody(std::string& body) {
    if (_hasBody) {
        body = _body;
    }
    return _hasBody;
}

void SxSchemeTaskWebKit::didReceiveResponse(const SxUrlResponse& response) {
    // Set before the job runs: from now on an error goes into the stream, and the destructor no
    // longer reports a missing answer.
    _responded = true;
    WebKitURISchemeRequest* request = _request;
    std::shared_ptr<Stream> stream = _stream;
    g_object_ref(request);
    postToUI([request, stream, response]() {
        // WebKit takes -1 as a length that is not known, which is the case without a
        // Content-Length field.
        gint64 length = -1;
        const std::string contentLength = response.header("Content-Length");
        if (!contentLength.empty()) {
            length = g_ascii_strtoll(contentLength.c_str(), nullptr, 10);
        }
        GInputStream* body = newBodyStream(stream);
        WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(body, length);
        webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.statusCode),
                                              nullptr);
        const std::string type = response.header("Content-Type");
        if (!type.empty()) {
            webkit_uri_scheme_response_set_content_type(answer, type.c_str());
        }
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& field : response.headers) {
            soup_message_headers_append(headers, field.first.c_str(), field.second.c_str());
        }
        // Takes over the headers object, which is why it is not released below, unlike the answer
        // and the body.
        webkit_uri_scheme_response_set_http_headers(answer, headers);
        webkit_uri_scheme_request_finish_with_response(request, answer);
        g_object_unref(answer);
        g_object_unref(body);
        g_object_unref(request);
    });
}

// Copies the bytes into a chunk of their own, so the caller may reuse its buffer. The exception is
// how a writer learns that WebKit no longer wants the data.
void SxSchemeTaskWebKit::didReceiveData(const char* bytes, size_t length) {
    std::lock_guard<std::mutex> lock(_stream->mutex);
    if (_stream->stopped) {
        throw std::runtime_error("the load was stopped");
    }
    _stream->chunks.emplace_back(bytes, length);
    _stream->changed.notify_all();
}

// Queued chunks stay readable; the end shows once they are used up.
void SxSchemeTaskWebKit::didFinish() {
    std::lock_guard<std::mutex> lock(_stream->mutex);
    _stream->finished = true;
    _stream->changed.notify_all();
}

// After a response, the error can reach WebKit only through the body, so the code is stored in the
// stream and the domain is unused: the read reports kErrorDomain. Before a response, the request
// itself is finished with the error, and setting _responded keeps the destructor from finishing it
// again.
void SxSchemeTaskWebKit::didFailWithError(const std::string& domain, int code) {
    if (_responded) {
        std::lock_guard<std::mutex> lock(_stream->mutex);
        _stream->failure = code;
        _stream->changed.notify_all();
        return;
    }
    _responded = true;
    WebKitURISchemeRequest* request = _request;
    g_object_ref(request);
    postToUI([request, domain, code]() {
        GError* error = g_error_new(g_quark_from_string(domain.c_str()), code,
                                    "The content failed with status %d", code);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_object_unref(request);
    });
}

}  // namespace SX_2_3
