/*
 * Follows an analytics upload from a single JSON line to the answer of a local collector. The
 * first tests call the line and header functions directly and compare them with fixed values. The
 * fixture's tests go through DataUpload::send, and the collector decodes what arrives, so header,
 * compression and body are checked from the receiving side. The clock stands at kNow during those
 * tests, and the collector addresses come from the shared AnalyticsSettings, which some tests
 * change before sending.
 */
#include <gtest/gtest.h>

#include <random>

#include "foundation/TaskClock.h"
#include "service/analytics/AnalyticsSettings.h"
#include "service/analytics/DataUpload.h"
#include "service/analytics/Db2Jsonl.h"
#include "testing/AnalyticsCollector.h"

namespace ZT {
namespace {

using test::AnalyticsCollector;

constexpr int64_t kNow = 1700000000;

TEST(Db2JsonlTest, LinesAreCompactWithIntegerTimeStamps) {
    struct Case {
        const char* name;
        Db2Jsonl::Params params;
        int64_t timeStamp;
        // The expected lines fix the details: a repeated key keeps its first place but takes its
        // last value, so b=1, a=2, b=3 gives b=3, a=2. Quotes, backslashes and control characters
        // are escaped, while the slash and the é stay as they are. Time stamps are plain integers
        // even at 2^40 or below zero.
        const char* line;
    } cases[] = {
        {"open", {}, kNow,
         R"({"event":{"name":"open","params":{},"sessionId":"S","timeStamp":1700000000}})"},
        {"dup", {{"b", "1"}, {"a", "2"}, {"b", "3"}}, 0,
         R"({"event":{"name":"dup","params":{"b":"3","a":"2"},"sessionId":"S","timeStamp":0}})"},
        {"q\"\\\n\x01é", {{"k\t", "v/"}}, (int64_t(1) << 40),
         R"({"event":{"name":"q\"\\\n\u0001é","params":{"k\t":"v/"},"sessionId":"S",)"
         R"("timeStamp":1099511627776}})"},
        {"neg", {}, -5, R"({"event":{"name":"neg","params":{},"sessionId":"S","timeStamp":-5}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Db2Jsonl::eventToJsonLine("S", c.name, c.timeStamp, c.params), c.line);
    }
}

TEST(DataUploadHeaderTest, LettersTokenAndChecksumFollowTheLayout) {
    struct Case {
        bool production;
        int32_t mode;
        int64_t now;
        // M marks a production upload and D a development one.
        char endpoint;
        // Z appears for mode 1 only; 0 and the unknown mode 7 are both marked X.
        char compression;
        // The upper 32 bits of the time with their bytes reversed: 0x0102030405060708 has the
        // upper half 0x01020304 and gives 0x04030201, 2^32 gives 0x01000000, and kNow fits into
        // the lower half and gives 0.
        uint32_t p;
    } cases[] = {
        {true, 1, kNow, 'M', 'Z', 0},
        {false, 0, kNow, 'D', 'X', 0},
        {false, 7, int64_t(1) << 32, 'D', 'X', 0x01000000},
        {true, 1, int64_t(0x0102030405060708), 'M', 'Z', 0x04030201},
    };
    const std::string body = "some bytes\n";
    for (const auto& c : cases) {
        const std::string header = DataUpload::makeHeader(c.production, c.mode, body, c.now);
        ASSERT_EQ(header.size(), DataUpload::kHeaderSize);
        const AnalyticsCollector::Upload read =
            AnalyticsCollector::decode(header + std::string(body));
        EXPECT_EQ(read.endpointLetter, c.endpoint);
        EXPECT_EQ(read.compressionLetter, c.compression);
        EXPECT_EQ(read.tokenP, c.p);
        EXPECT_EQ(read.tokenS, DataUpload::timeTokenS(c.p));
        EXPECT_TRUE(read.tokenMatches);
        EXPECT_TRUE(read.crcMatches);
        // The checksum covers exactly the bytes after the header.
        EXPECT_FALSE(AnalyticsCollector::decode(header + body + "x").crcMatches);
    }
    // The loop above compares the second token with the same function that makes it, so these two
    // constants pin the function itself.
    EXPECT_EQ(DataUpload::timeTokenS(0), 0xbbbbbbbbu);
    EXPECT_EQ(DataUpload::timeTokenS(0x0123abcd), 0xb4e92ad3u);
}

class DataUploadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TaskClock::install(_clock);
        _collector.start();
    }
    void TearDown() override {
        _collector.stop();
        TaskClock::install(nullptr);
    }

    // Three events in two sessions, two for S1 and one for S2, with time stamps one second apart.
    // Each line ends in a newline, the last one too.
    static std::string payload() {
        return Db2Jsonl::eventToJsonLine("S1", "open", kNow, {}) + "\n" +
               Db2Jsonl::eventToJsonLine("S1", "click", kNow + 1, {{"button", "ok"}}) + "\n" +
               Db2Jsonl::eventToJsonLine("S2", "close", kNow + 2, {}) + "\n";
    }
    // Builds a new DataUpload for each call, so no compressed bytes carry over from an earlier
    // one. The defaults give a compressed development upload.
    static bool send(const std::string& body, int32_t mode = DataUpload::kModeGzip,
                     bool production = false) {
        DataUpload upload;
        upload.production = production;
        upload.mode = mode;
        upload.body = body;
        return upload.send();
    }

    std::shared_ptr<ManualTaskClock> _clock = std::make_shared<ManualTaskClock>(kNow);
    AnalyticsCollector _collector;
};

TEST_F(DataUploadTest, CollectorReadsTheCompressedLinesBack) {
    ASSERT_TRUE(send(payload()));
    const auto uploads = _collector.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const AnalyticsCollector::Upload& upload = uploads[0];
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(upload.problems.empty()) << upload.problems.front();
    EXPECT_EQ(upload.endpointLetter, 'D');
    EXPECT_EQ(upload.compressionLetter, 'Z');
    EXPECT_TRUE(upload.crcMatches);
    EXPECT_TRUE(upload.tokenMatches);
    EXPECT_EQ(upload.body, payload());
    auto bySession = _collector.acceptedEvents();
    // Indexing the map creates an empty entry for a missing session; the size assertions stop the
    // test before the element accesses below.
    ASSERT_EQ(bySession["S1"].size(), 2u);
    ASSERT_EQ(bySession["S2"].size(), 1u);
    EXPECT_EQ(bySession["S1"][0].name, "open");
    EXPECT_TRUE(bySession["S1"][0].params.empty());
    // The raw line is checked as well, so that a missing params member cannot pass for an empty
    // one.
    EXPECT_NE(bySession["S1"][0].line.find(R"("params":{})"), std::string::npos);
    EXPECT_EQ(bySession["S1"][1].params,
              (std::vector<std::pair<std::string, std::string>>{{"button", "ok"}}));
    EXPECT_TRUE(bySession["S1"][1].timeStampIsInteger);
    EXPECT_EQ(bySession["S2"][0].timeStamp, kNow + 2);
}

TEST_F(DataUploadTest, LargeBodiesCompressInSeveralSteps) {
    // The fixed seed gives the same body on each run.
    std::mt19937 random(7);
    std::string body;
    // A random hex digit carries 4 bits, so compression can at best halve the noise. It makes up
    // 200 of the 284 characters in a line; of at least 6 chunks about 4.2 are noise, which leaves
    // more than the 2 compressed chunks expected below.
    while (body.size() < 3 * DataUpload::kCompressChunkSize * 2) {
        std::string noise(200, ' ');
        for (char& c : noise) {
            c = "0123456789abcdef"[random() % 16];
        }
        body += Db2Jsonl::eventToJsonLine("S", "noise", kNow, {{"n", noise}}) + "\n";
    }
    // Compressed separately only to look at the size; send below works on an upload of its own.
    DataUpload upload;
    upload.body = body;
    ASSERT_TRUE(upload.compressBody());
    EXPECT_GT(upload.compressed.size(), 2 * DataUpload::kCompressChunkSize);
    ASSERT_TRUE(send(body));
    const auto uploads = _collector.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].crcMatches);
    EXPECT_TRUE(uploads[0].problems.empty());
    EXPECT_EQ(uploads[0].body, body);
}

TEST_F(DataUploadTest, PlainModeGoesUnchangedToTheProductionCollector) {
    // Each collector is a setting of its own.
    AnalyticsSettings settings = AnalyticsSettings::get();
    // The development address is moved away from the running collector, so an upload that used the
    // wrong setting would not be recorded there.
    settings.developmentCollectorUrl = "https://127.0.0.1:1";
    AnalyticsSettings::set(settings);
    ASSERT_TRUE(send(payload(), 0, true));
    const auto uploads = _collector.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].endpointLetter, 'M');
    EXPECT_EQ(uploads[0].compressionLetter, 'X');
    EXPECT_TRUE(uploads[0].crcMatches);
    EXPECT_EQ(uploads[0].body, payload());
}

// The cases sit on both sides of the upper limit: 299 counts as sent and 300 does not. In the last
// case the collector is set to 200 but drops the connection, so no status reaches the client.
TEST_F(DataUploadTest, OnlyA2xxAnswerCountsAsSent) {
    struct Case {
        int status;
        bool drop;
        bool sent;
    } cases[] = {{200, false, true}, {299, false, true}, {300, false, false},
                 {404, false, false}, {408, false, false}, {500, false, false},
                 {200, true, false}};
    size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.drop ? " dropped" : ""));
        _collector.setStatus(c.status);
        _collector.setDropConnection(c.drop);
        EXPECT_EQ(send(payload()), c.sent);
        // A connection dropped without an answer may be tried once more by the client.
        EXPECT_GT(_collector.uploadCount(), requests);
        requests = _collector.uploadCount();
    }
}

TEST_F(DataUploadTest, NothingIsSentForAnEmptyBodyAFailedCompressionOrAnUnsafeCollector) {
    // An empty body is refused in both the compressed and the plain mode.
    EXPECT_FALSE(send(""));
    EXPECT_FALSE(send("", 0));

    DataUpload broken;
    broken.mode = DataUpload::kModeGzip;
    // Compression levels end at 9, so 42 makes compression fail. send then fails as well instead
    // of falling back to the plain body.
    broken.compressionLevel = 42;
    broken.body = payload();
    EXPECT_FALSE(broken.compressBody());
    EXPECT_FALSE(broken.send());

    AnalyticsSettings settings = AnalyticsSettings::get();
    // Plain http to another host is refused, and so are the ftp and file schemes, even though the
    // ftp address is the local machine.
    for (const char* url : {"http://collector.example.com", "ftp://127.0.0.1", "file:///tmp"}) {
        settings.developmentCollectorUrl = url;
        AnalyticsSettings::set(settings);
        EXPECT_FALSE(send(payload())) << url;
    }
    EXPECT_EQ(_collector.uploadCount(), 0u);
}

}  // namespace
}  // namespace ZT
