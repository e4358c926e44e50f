#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/HttpTestServer.h"
#include "testing/TestCertificates.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace test {

// A stand-in for the analytics collector: a loopback HTTPS server that takes POST ".../telem",
// checks the upload header as DataUpload describes it (letters, time token, CRC-32 of the body),
// unzips a "Z" body, splits it into lines and reads each as JSON, keeping the events by session.
// Tests choose the answer: a status, a delay, or a dropped connection.
//
// start() also makes the process's HTTP client trust the stand-in's test authority and points
// both collector settings at it; stop() undoes both.
class AnalyticsCollector {
  public:
    struct Event {
        std::string name;
        std::vector<std::pair<std::string, std::string>> params;  // in line order
        std::string sessionId;
        int64_t timeStamp = 0;
        bool timeStampIsInteger = false;  // written without fraction or exponent
        std::string line;                 // as received
    };

    struct Upload {
        char endpointLetter = 0;
        char compressionLetter = 0;
        uint32_t tokenS = 0;
        uint32_t tokenP = 0;
        bool crcMatches = false;
        bool tokenMatches = false;  // S is P through the token table
        std::string body;           // after the header, uncompressed
        std::vector<Event> events;
        int status = 0;  // what the stand-in answered (0 for a dropped connection)
        std::vector<std::string> problems;  // anything that did not read as expected
    };

    AnalyticsCollector();
    ~AnalyticsCollector();
    AnalyticsCollector(const AnalyticsCollector&) = delete;
    AnalyticsCollector& operator=(const AnalyticsCollector&) = delete;

    // With a new authority in the test's root. Inline, so that a program using the other start
    // needs no test root.
    void start() { start(TestCertificates::Create(TestRoot::makeFolder("collector-tls"))); }
    // Serves with these certificates (an authority shared with other stand-ins).
    void start(const TestCertificates& certificates);
    // Hears every request (see HttpTestServer::observe); call after start.
    void observe(HttpTestObserver observer);
    void stop();
    std::string baseUrl() const;

    void setStatus(int status);
    void setDelay(std::chrono::milliseconds delay);
    void setDropConnection(bool drop);
    // While held, each answer waits, after its upload was recorded, until released; stop()
    // releases too.
    void holdAnswers();
    void releaseAnswers();

    std::vector<Upload> uploads() const;
    size_t uploadCount() const;
    // Events of the uploads the stand-in accepted (2xx), by session.
    std::map<std::string, std::vector<Event>> acceptedEvents() const;
    // Every event received, accepted or not, in arrival order.
    std::vector<Event> receivedEvents() const;
    bool waitForUploads(size_t count, std::chrono::milliseconds timeout) const;

    // Decodes one request body (header and payload) as the stand-in does.
    static Upload decode(const std::string& requestBody);

  private:
    HttpTestResponse handle(const HttpTestRequest& request);

    std::unique_ptr<HttpTestServer> _server;
    TestCertificates _certificates;
    mutable std::mutex _mutex;
    int _status = 200;
    std::chrono::milliseconds _delay{0};
    bool _drop = false;
    bool _held = false;
    std::condition_variable _released;
    std::vector<Upload> _uploads;
    std::string _previousCaFile;
};

}  // namespace test
}  // namespace ZT
