/*
 * Runs a test HTTPS server that decodes each analytics upload, records it and answers as the test
 * has chosen. Each request goes to handle, where decode checks the header, unpacks the body and
 * reads its lines through readLine. The answer settings and the recorded uploads share _mutex, so
 * a test can change or inspect them while requests arrive. Unexpected content is noted in the
 * upload's problems instead of stopping the server, so a test should look there as well as at the
 * events.
 */
#include "testing/AnalyticsCollector.h"

#include <cstring>
#include <thread>

#include <rapidjson/document.h>
#include <zlib.h>

#include "messaging/HttpRequestParams.h"
#include "service/analytics/AnalyticsSettings.h"
#include "service/analytics/DataUpload.h"

namespace ZT {
namespace test {

namespace {

// Unpacks a complete gzip stream; on damaged input it returns what came out so far and notes a
// problem.
std::string gunzip(const std::string& data, std::vector<std::string>& problems) {
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    if (inflateInit2(&stream, DataUpload::kGzipWindowBits) != Z_OK) {
        problems.push_back("inflateInit2 failed");
        return std::string();
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char chunk[65536];
    int rc = Z_OK;
    // The loop ends at the stream's end, on corrupt data, or when cut-off input runs dry, since
    // inflate then reports Z_BUF_ERROR for making no progress.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof(chunk) - stream.avail_out);
    }
    // Bytes left over after the stream's end, such as a second gzip member, count as a problem
    // too.
    if (rc != Z_STREAM_END || stream.avail_in != 0) {
        problems.push_back("body is not one gzip stream");
    }
    inflateEnd(&stream);
    return out;
}

// Replaces each hex digit of p, highest first, by the digit the table holds for it. For p =
// 0x12345678, shift 28 looks up entry 1 and shift 24 entry 2; a symbol '7' adds 7 and 'c' adds 12.
// The table must hold lower-case hex digits for this arithmetic to work.
uint32_t hexDigitsThroughTable(uint32_t p) {
    uint32_t s = 0;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const char symbol = DataUpload::kTokenTable[(p >> shift) & 0xF];
        s = (s << 4) | static_cast<uint32_t>(symbol <= '9' ? symbol - '0' : symbol - 'a' + 10);
    }
    return s;
}

// Reads what it can from one line. The raw line is kept even when parsing fails, and a wrong
// member adds a problem without discarding the others.
AnalyticsCollector::Event readLine(const std::string& line, std::vector<std::string>& problems) {
    AnalyticsCollector::Event event;
    event.line = line;
    rapidjson::Document document;
    document.Parse(line.data(), line.size());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("event") ||
        !document["event"].IsObject()) {
        problems.push_back("line is not an event object: " + line);
        return event;
    }
    const rapidjson::Value& body = document["event"];
    static const char* const kOrder[] = {"name", "params", "sessionId", "timeStamp"};
    size_t index = 0;
    for (auto member = body.MemberBegin(); member != body.MemberEnd(); ++member, ++index) {
        // The index is tested first so that a fifth member does not read past kOrder. A missing
        // sessionId shows up here because timeStamp then stands in third place; a missing
        // timeStamp is caught further down.
        if (index >= 4 || std::strcmp(member->name.GetString(), kOrder[index]) != 0) {
            problems.push_back("unexpected member order: " + line);
            break;
        }
    }
    if (body.HasMember("name") && body["name"].IsString()) {
        // Copied with its length, so a zero character inside the string does not cut it short.
        event.name.assign(body["name"].GetString(), body["name"].GetStringLength());
    }
    if (body.HasMember("sessionId") && body["sessionId"].IsString()) {
        event.sessionId.assign(body["sessionId"].GetString(), body["sessionId"].GetStringLength());
    }
    if (body.HasMember("params") && body["params"].IsObject()) {
        for (auto member = body["params"].MemberBegin(); member != body["params"].MemberEnd();
             ++member) {
            if (!member->value.IsString()) {
                problems.push_back("parameter is not a string: " + line);
                continue;
            }
            event.params.emplace_back(
                std::string(member->name.GetString(), member->name.GetStringLength()),
                std::string(member->value.GetString(), member->value.GetStringLength()));
        }
    } else {
        problems.push_back("no params object: " + line);
    }
    // RapidJSON reads 1000.0 and 1e3 as doubles, so neither passes as an integer here.
    if (body.HasMember("timeStamp") && body["timeStamp"].IsInt64()) {
        event.timeStamp = body["timeStamp"].GetInt64();
        event.timeStampIsInteger = true;
    } else {
        problems.push_back("time stamp is not an integer: " + line);
    }
    return event;
}

}  // namespace

AnalyticsCollector::Upload AnalyticsCollector::decode(const std::string& requestBody) {
    Upload upload;
    // The fixed offsets below reach header[13], so a shorter body must be turned away first.
    if (requestBody.size() < DataUpload::kHeaderSize) {
        upload.problems.push_back("body shorter than the header");
        return upload;
    }
    const auto* header = reinterpret_cast<const uint8_t*>(requestBody.data());
    upload.endpointLetter = static_cast<char>(header[0]);
    upload.compressionLetter = static_cast<char>(header[1]);
    // The eight token bytes are spread over two words, and the layout names the word and the place
    // of each. Index 0 is the highest byte: 0xAB with index 1 is shifted by 16 and adds
    // 0x00AB0000. The words must start at zero because bytes are only ORed in.
    for (size_t i = 0; i < 8; ++i) {
        const DataUpload::TokenByte& at = DataUpload::kTokenLayout[i];
        uint32_t& value = at.value == 'S' ? upload.tokenS : upload.tokenP;
        value |= uint32_t(header[2 + i]) << (8 * (3 - at.index));
    }
    upload.tokenMatches = hexDigitsThroughTable(upload.tokenP) == upload.tokenS;
    uint32_t crc = 0;
    for (size_t i = 0; i < 4; ++i) {
        crc |= uint32_t(header[10 + i]) << (8 * (3 - DataUpload::kCrcLayout[i]));
    }
    // The CRC covers the payload as sent, still compressed, so it is computed before unpacking. A
    // mismatch is recorded and decoding goes on.
    const std::string sent = requestBody.substr(DataUpload::kHeaderSize);
    upload.crcMatches =
        crc == static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(sent.data()),
                                           static_cast<uInt>(sent.size())));
    if (upload.compressionLetter == DataUpload::kGzipLetter) {
        upload.body = gunzip(sent, upload.problems);
    } else if (upload.compressionLetter == DataUpload::kPlainLetter) {
        upload.body = sent;
    } else {
        upload.problems.push_back("unknown compression letter");
        return upload;
    }
    size_t start = 0;
    // Each line feed ends a line: "a\nb\n" gives two events, while "a\nb" gives two events and a
    // problem. An empty body gives neither.
    while (start < upload.body.size()) {
        const size_t end = upload.body.find('\n', start);
        if (end == std::string::npos) {
            upload.problems.push_back("last line has no line feed");
            upload.events.push_back(readLine(upload.body.substr(start), upload.problems));
            break;
        }
        upload.events.push_back(readLine(upload.body.substr(start, end - start), upload.problems));
        start = end + 1;
    }
    return upload;
}

AnalyticsCollector::AnalyticsCollector() = default;

AnalyticsCollector::~AnalyticsCollector() {
    stop();
}

void AnalyticsCollector::observe(HttpTestObserver observer) {
    // Before start there is no server, and the observer is dropped.
    if (_server) {
        _server->observe(std::move(observer));
    }
}

void AnalyticsCollector::start(const TestCertificates& certificates) {
    _certificates = certificates;
    _server.reset(new HttpTestServer(
        HttpTestServer::TlsFiles{_certificates.certificateChainFile, _certificates.privateKeyFile}));
    // The handler is in place before the server starts, so the first request already finds it.
    _server->on(DataUpload::kTelemetryPath,
                [this](const HttpTestRequest& request) { return handle(request); });
    _server->start();
    _previousCaFile = HttpRequestsCaFile::getInstance();
    HttpRequestsCaFile::getInstance() = _certificates.caFile;
    // Changes a copy of the current settings, so the fields not named here keep their values.
    AnalyticsSettings settings = AnalyticsSettings::get();
    settings.productionCollectorUrl = _server->baseUrl();
    settings.developmentCollectorUrl = _server->baseUrl();
    AnalyticsSettings::set(settings);
}

void AnalyticsCollector::stop() {
    // Makes a second stop harmless, including the one from the destructor. Recorded uploads stay
    // readable afterwards.
    if (!_server) {
        return;
    }
    // Comes before the server's stop, which could otherwise wait on a handler that is itself
    // waiting for release.
    releaseAnswers();
    _server->stop();
    _server.reset();
    HttpRequestsCaFile::getInstance() = _previousCaFile;
}

std::string AnalyticsCollector::baseUrl() const {
    return _server ? _server->baseUrl() : std::string();
}

void AnalyticsCollector::setStatus(int status) {
    std::lock_guard<std::mutex> lock(_mutex);
    _status = status;
}

void AnalyticsCollector::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(_mutex);
    _delay = delay;
}

void AnalyticsCollector::setDropConnection(bool drop) {
    std::lock_guard<std::mutex> lock(_mutex);
    _drop = drop;
}

void AnalyticsCollector::holdAnswers() {
    std::lock_guard<std::mutex> lock(_mutex);
    _held = true;
}

void AnalyticsCollector::releaseAnswers() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _held = false;
    }
    _released.notify_all();
}

HttpTestResponse AnalyticsCollector::handle(const HttpTestRequest& request) {
    // Decoded before the lock is taken, so unpacking a large body does not block the test or other
    // requests.
    Upload upload = decode(request.body);
    if (request.method != "POST") {
        upload.problems.push_back("method " + request.method);
    }
    HttpTestResponse response;
    std::unique_lock<std::mutex> lock(_mutex);
    // The answer is fixed on arrival: if a held request came in under status 200, a later
    // setStatus(500) affects only requests after it.
    response.status = _status;
    response.delayBeforeHeaders = _delay;
    response.dropConnection = _drop;
    upload.status = _drop ? 0 : _status;
    _uploads.push_back(std::move(upload));
    // The wait gives up the mutex while it sleeps, so other uploads can be recorded and
    // releaseAnswers can get in. The condition is checked again on each wake-up, and at once if
    // nothing is held.
    _released.wait(lock, [this] { return !_held; });
    return response;
}

std::vector<AnalyticsCollector::Upload> AnalyticsCollector::uploads() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _uploads;
}

size_t AnalyticsCollector::uploadCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _uploads.size();
}

std::map<std::string, std::vector<AnalyticsCollector::Event>> AnalyticsCollector::acceptedEvents()
    const {
    std::map<std::string, std::vector<Event>> bySession;
    // Works on a copy taken under the lock, so grouping runs without holding up new requests.
    for (const Upload& upload : uploads()) {
        if (upload.status < 200 || upload.status > 299) {
            continue;
        }
        for (const Event& event : upload.events) {
            // An event without a session id is filed under the empty string.
            bySession[event.sessionId].push_back(event);
        }
    }
    return bySession;
}

std::vector<AnalyticsCollector::Event> AnalyticsCollector::receivedEvents() const {
    std::vector<Event> all;
    for (const Upload& upload : uploads()) {
        all.insert(all.end(), upload.events.begin(), upload.events.end());
    }
    return all;
}

// Polls every 2 ms. The count covers all uploads since the collector was created, not since this
// call, and it is tested before the deadline, so a zero timeout succeeds if enough have arrived.
bool AnalyticsCollector::waitForUploads(size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (uploadCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace test
}  // namespace ZT
