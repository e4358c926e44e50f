/*
 * Serves a signed push-message document over TLS and can distort its signature, layout or status
 * on request. The test sets messages and a shape, which are kept in a mutex-guarded state; each
 * request has its query recorded there and its body built and signed afresh from the current
 * values. Starting also points the process-wide CA file and verification key at the test's own,
 * and stopping undoes the CA change, so start and stop must be paired.
 */
#include "testing/FakeConfigurationService.h"

#include <mutex>

#include "foundation/SignedJson.h"
#include "foundation/Url.h"
#include "foundation/json/Writer.h"
#include "messaging/HttpRequestParams.h"

namespace ZT {
namespace test {

namespace {

// Must equal the "/config/" of baseUrl followed by kPushMessagesFile, or the URLs handed to tests
// miss the handler.
constexpr const char* kDocumentPath = "/config/qva_push_messages.json";

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty: it would match at every
    // step and the loop would not end.
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// Every multi-byte UTF-8 sequence of the text (two or three bytes) as a \u escape.
std::string escapeNonAscii(const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned code = 0;
        size_t length = 1;
        if (c < 0x80) {
            out += text[i++];
            continue;
        }
        if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            length = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                   (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            length = 3;
        } else {
            // Four-byte sequences, stray continuation bytes and sequences cut off by the end of
            // the text pass through unchanged, one byte at a time.
            out += text[i++];
            continue;
        }
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
            out += kHex[(code >> shift) & 0xF];
        }
        i += length;
    }
    return out;
}

// The array with the first two members of its first object in the other order.
json::Array withSwappedMembers(const json::Array& messages) {
    json::Array swapped;
    bool done = false;
    for (const json::UnknownElement& element : messages) {
        const json::Object& message = element;
        // A message with fewer than two members has nothing to swap, so the swap falls on the
        // first one that has at least two.
        if (done || message.Size() < 2) {
            swapped.Insert(message);
            continue;
        }
        json::Object reordered;
        auto it = message.Begin();
        const json::Object::Member first = *it++;
        const json::Object::Member second = *it++;
        reordered.Insert(second);
        reordered.Insert(first);
        for (; it != message.End(); ++it) {
            reordered.Insert(*it);
        }
        swapped.Insert(reordered);
        done = true;
    }
    return swapped;
}

}  // namespace

struct FakeConfigurationService::State {
    mutable std::mutex mutex;
    json::Array messages;
    Shape shape = Shape::Signed;
    std::vector<std::map<std::string, std::string>> queries;
};

FakeConfigurationService::FakeConfigurationService(int keyBits)
    : _key(keyBits), _state(std::make_shared<State>()) {}

FakeConfigurationService::~FakeConfigurationService() {
    stop();
}

void FakeConfigurationService::observe(HttpTestObserver observer) {
    if (_server) {
        _server->observe(std::move(observer));
    }
}

void FakeConfigurationService::start(const TestCertificates& certificates) {
    _certificates = certificates;
    _server.reset(new HttpTestServer(
        HttpTestServer::TlsFiles{_certificates.certificateChainFile, _certificates.privateKeyFile}));
    _server->on(kDocumentPath, [this](const HttpTestRequest& request) {
        std::map<std::string, std::string> query;
        // The target holds no scheme or host, so a fixed one is put in front to make a full URL
        // for the parser. The query is stored before the answer is made, so a test that has its
        // response also finds its query.
        Url("https://localhost" + request.target).getQueryParams(query, true);
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            _state->queries.push_back(query);
        }
        return answer();
    });
    _server->start();
    // Saved before it is overwritten, for stop to put back.
    _previousCaFile = HttpRequestsCaFile::getInstance();
    HttpRequestsCaFile::getInstance() = _certificates.caFile;
    Plenora::SignedJsonVerifyKey::set(_key.publicKeyPem());
}

void FakeConfigurationService::stop() {
    // Makes a repeated stop harmless, such as the destructor's after an explicit one: a CA file
    // set in between is not overwritten.
    if (!_server) {
        return;
    }
    _server->stop();
    _server.reset();
    HttpRequestsCaFile::getInstance() = _previousCaFile;
    Plenora::SignedJsonVerifyKey::set("");
}

std::string FakeConfigurationService::baseUrl() const {
    return _server ? _server->baseUrl() + "/config/" : std::string();
}

// The query is appended as it is, so it must bring its own "?". Without a running server the base
// is empty and only the file name and query remain.
std::string FakeConfigurationService::pushMessagesUrl(const std::string& query) const {
    return baseUrl() + kPushMessagesFile + query;
}

void FakeConfigurationService::serve(const json::Array& messages, Shape shape) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->messages = messages;
    _state->shape = shape;
}

std::string FakeConfigurationService::body() const {
    json::Array messages;
    Shape shape;
    {
        // Copies are taken so that signing and writing happen outside the lock.
        std::lock_guard<std::mutex> lock(_state->mutex);
        messages = _state->messages;
        shape = _state->shape;
    }
    // For SwappedMembers the signature covers the reordered array while the document carries the
    // original order, so the signed text differs from the served one.
    const json::Array signedArray =
        shape == Shape::SwappedMembers ? withSwappedMembers(messages) : messages;
    json::Object document;
    if (shape != Shape::WithoutMessages) {
        document["messages"] = messages;
    }
    if (shape != Shape::Unsigned) {
        document["signature"] = json::String(_key.signBase64(json::Writer::ToString(signedArray)));
    }
    document["signedElement"] = json::String("messages");
    const std::string text = json::Writer::ToString(document);
    switch (shape) {
        case Shape::Reindented:
            // Tabs stand only in indentation: strings write theirs as "\t".
            return replaceAll(replaceAll(text, "\t", "   "), " : ", ":  ");
        case Shape::UnicodeEscapes:
            return escapeNonAscii(text);
        case Shape::ArrayBody:
            return json::Writer::ToString(messages);
        // Other shapes are already settled by the members put into the document; NotFound gets an
        // ordinary body here, as its 404 is chosen in answer.
        default:
            return text;
    }
}

HttpTestResponse FakeConfigurationService::answer() const {
    Shape shape;
    {
        // The lock must be released before body is called, which takes the same non-recursive
        // mutex.
        std::lock_guard<std::mutex> lock(_state->mutex);
        shape = _state->shape;
    }
    if (shape == Shape::NotFound) {
        return HttpTestResponse::Text(404, "not found");
    }
    return HttpTestResponse::Text(200, body());
}

std::vector<std::map<std::string, std::string>> FakeConfigurationService::queries() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->queries;
}

}  // namespace test
}  // namespace ZT
