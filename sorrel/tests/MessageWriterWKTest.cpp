/*
 * Drives the scheme-task message writer and its request wrapper against a task that records the
 * calls made on it. A test builds a task, lets a writer answer it and then reads back the
 * response, the body and a trace with one letter per call: R for the response, D for data, F for
 * the finish and E for a failure. Releasing the last handle of a writer ends its answer, so tests
 * that rely on this read the task after the writer's scope has closed. The task outlives the
 * writer through its own handle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json/Elements.h"
#include "sorrel/webkit/SxMessageWriterWK.h"
#include "sorrel/webkit/SxRequestWK.h"
#include "testing/LogCapture.h"
#include "testing/RecordingSchemeTask.h"

using SX_2_3::SxMessageWriterWK;
using SX_2_3::SxUrlResponse;
using ZT::test::RecordingSchemeTask;

namespace {

constexpr const char* kUrl = "sxtp://localhost/content/a.bin";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Byte i is 'a' + i % 26, so a slice shows where it was cut: the one starting at 100 begins with
// 'w', since 100 % 26 is 22. An offset wrong by one changes every byte.
std::string kiloBody() {
    std::string body(1000, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('a' + i % 26);
    }
    return body;
}

// Writes a type and the 1000-byte body, as an asset job does, then lets the writer go.
void writeKiloBody(SxMessageWriterWK& writer) {
    // The whole body goes in as one chunk, and its size is the 1000 that appears as the total in
    // the range cases. The message is not closed here.
    writer.setMimeType("application/octet-stream");
    writer.addToMessage(kiloBody());
}

// One exchange: `respond` plays the responder on a fresh writer, and the remaining fields are what
// the task must have recorded. `headers` is a vector of pairs, so the order of the headers is
// compared as well as their content.
struct WriterCase {
    const char* what;
    const char* range;  // nullptr: no Range header
    std::function<void(SxMessageWriterWK&)> respond;
    int status;
    Headers headers;
    std::string body;
    const char* trace;
};

TEST(MessageWriterWKTest, AnswersEachResponderAsTheTaskExpects) {
    const std::string kilo = kiloBody();
    const Headers octets = {{"Content-Type", "application/octet-stream"}};
    // Builds the headers of a 206 answer, with the range headers ahead of the content type. The
    // length follows from the inclusive bounds: 100-999 covers 999 - 100 + 1 = 900 bytes.
    const auto ranged = [](const char* contentRange, const char* length) {
        return Headers{{"Content-Range", contentRange},
                       {"Content-Length", length},
                       {"Accept-Ranges", "bytes"},
                       {"Content-Type", "application/octet-stream"}};
    };
    // The kind of range decides the answer. A closed range ending beyond the body yields 200 with
    // everything, while "0-" yields 206 although it covers the same bytes. A reversed range gives
    // 400 but still sends the body, and an open range starting at the body's end gives 416 without
    // data. Forms the parser does not accept are treated as if no range had been asked for.
    const WriterCase cases[] = {
        {"type and ten bytes, no range", nullptr,
         [](SxMessageWriterWK& w) {
             w.setMimeType("text/html");
             w.addToMessage(std::string("0123456789"));
         },
         200, {{"Content-Type", "text/html"}}, "0123456789", "RDF"},
        {"first hundred bytes", "bytes=0-99", writeKiloBody, 206,
         ranged("bytes 0-99/1000", "100"), kilo.substr(0, 100), "RDF"},
        {"end beyond the body sends it whole", "bytes=0-5000", writeKiloBody, 200, octets, kilo,
         "RDF"},
        {"reversed range", "bytes=200-100", writeKiloBody, 400, octets, kilo, "RDF"},
        {"only an error", nullptr, [](SxMessageWriterWK& w) { w.setError(404); }, 404,
         {{"Content-Type", ""}}, "", "RF"},
        {"open end from zero, as media loading asks", "bytes=0-", writeKiloBody, 206,
         ranged("bytes 0-999/1000", "1000"), kilo, "RDF"},
        {"open end from a hundred", "bytes=100-", writeKiloBody, 206,
         ranged("bytes 100-999/1000", "900"), kilo.substr(100), "RDF"},
        {"open end past the body", "bytes=1000-", writeKiloBody, 416,
         {{"Content-Range", "bytes */1000"}, {"Content-Type", "application/octet-stream"}}, "",
         "RF"},
        {"suffix range is ignored", "bytes=-100", writeKiloBody, 200, octets, kilo, "RDF"},
        {"multiple ranges are ignored", "bytes=0-1,5-6", writeKiloBody, 200, octets, kilo, "RDF"},
        {"non-numbers are ignored", "bytes=a-b", writeKiloBody, 200, octets, kilo, "RDF"},
        {"another unit is ignored", "items=0-1", writeKiloBody, 200, octets, kilo, "RDF"},
        {"responder that provides the range itself", "bytes=10-19",
         [](SxMessageWriterWK& w) {
             // The responder has already cut its ten bytes, and 10-19 of 1000 merely describes
             // them. It is announced after the data and still shapes the headers, so the response
             // cannot have gone out by then. Without it, the writer would measure 10-19 against a
             // ten-byte body.
             w.setMimeType("video/mp4");
             w.addToMessage(std::string("0123456789"));
             w.setProvidedRange(10, 19, 1000);
         },
         206,
         {{"Content-Range", "bytes 10-19/1000"},
          {"Content-Length", "10"},
          {"Accept-Ranges", "bytes"},
          {"Content-Type", "video/mp4"}},
         "0123456789", "RDF"},
        {"data before the type is held until the response", nullptr,
         [](SxMessageWriterWK& w) {
             // Three chunks arrive but the trace shows two D's, so chunks held back for the type
             // are joined when they go out. Their order is kept.
             w.addToMessage(std::string("ab"));
             w.addToMessage(std::string("cd"));
             w.setMimeType("text/plain");
             w.addToMessage(std::string("ef"));
         },
         200, {{"Content-Type", "text/plain"}}, "abcdef", "RDDF"},
        {"data without a type goes out when the writer ends", nullptr,
         [](SxMessageWriterWK& w) { w.addToMessage(std::string("ab")); }, 200,
         {{"Content-Type", ""}}, "ab", "RDF"},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.what);
        RefPtr<RecordingSchemeTask> task(new RecordingSchemeTask(kUrl));
        if (c.range != nullptr) {
            task->withHeader("Range", c.range);
        }
        {
            // The inner scope matters: dropping the handle at its end closes the message, and for
            // a responder that sets no type this is what sends the response at all.
            RefPtr<SxMessageWriterWK> writer(new SxMessageWriterWK(task));
            c.respond(*writer);
        }
        const SxUrlResponse response = task->response();
        EXPECT_EQ(response.statusCode, c.status);
        // A response sent without a type still carries a Content-Type header, with an empty value.
        EXPECT_EQ(response.headers, c.headers);
        EXPECT_EQ(response.url, kUrl);
        EXPECT_EQ(response.httpVersion, "1.1");
        EXPECT_EQ(task->body(), c.body);
        EXPECT_EQ(task->trace(), c.trace);
    }
}

// The unit is matched without regard to case, and blanks around the parts are accepted. A reversed
// range still parses as closed with its bounds untouched, which leaves the 400 to the writer. An
// open end is reported as last = -1, and a rejected value has -1 in both bounds. Signs are
// refused, and so is a 19-digit number that would fit in int64_t, so the limit on digits is
// tighter than overflow alone demands.
TEST(MessageWriterWKTest, ReadsOnlyWellFormedSingleRanges) {
    using Range = SxMessageWriterWK::RequestedRange;
    struct Case {
        const char* value;
        Range::Kind kind;
        int64_t first;
        int64_t last;
    } const cases[] = {
        {"bytes=0-1023", Range::kClosed, 0, 1023},
        {" Bytes = 5 - 7 ", Range::kClosed, 5, 7},
        {"bytes=200-100", Range::kClosed, 200, 100},
        {"bytes=0-", Range::kOpenEnded, 0, -1},
        {"bytes=100-", Range::kOpenEnded, 100, -1},
        {"bytes=-100", Range::kNone, -1, -1},
        {"bytes=0-1,5-6", Range::kNone, -1, -1},
        {"bytes=1-2-3", Range::kNone, -1, -1},
        {"bytes=x-9", Range::kNone, -1, -1},
        {"bytes=+1-9", Range::kNone, -1, -1},
        {"bytes=1234567890123456789-", Range::kNone, -1, -1},
        {"0-99", Range::kNone, -1, -1},
        {"", Range::kNone, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Range range = SxMessageWriterWK::ParseRangeHeader(c.value);
        EXPECT_EQ(range.kind, c.kind);
        EXPECT_EQ(range.first, c.first);
        EXPECT_EQ(range.last, c.last);
    }
}

// Once the response is out, its status can no longer change. A 500 then fails the task: "second"
// is dropped and no finish follows. A 304 is passed over, so "second" is sent and the answer
// finishes normally.
TEST(MessageWriterWKTest, AnErrorAfterTheResponseFailsTheTaskOnlyFromFourHundredOn) {
    struct Case {
        int status;
        const char* trace;
        int failure;
    } const cases[] = {{500, "RDE", 500}, {304, "RDDF", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        RefPtr<RecordingSchemeTask> task(new RecordingSchemeTask(kUrl));
        {
            RefPtr<SxMessageWriterWK> writer(new SxMessageWriterWK(task));
            writer->setMimeType("text/plain");
            writer->addToMessage(std::string("first"));
            // The type and the first chunk have already sent the response, which is what makes
            // this error a late one.
            writer->setError(c.status);
            writer->addToMessage(std::string("second"));
        }
        EXPECT_EQ(task->trace(), c.trace);
        EXPECT_EQ(task->failureCode(), c.failure);
        // The domain is read from the last recorded call, which is the failure only in the case
        // that expects one.
        if (c.failure != 0) {
            EXPECT_EQ(task->calls().back().domain, SX_2_3::SxSchemeTask::kErrorDomain);
        }
    }
}

// Two writers share one task, and cancelling reaches the one made first, so the order of
// construction below matters.
TEST(MessageWriterWKTest, CancelTaskSilencesTheFirstWriterOfTheTaskOnly) {
    RefPtr<RecordingSchemeTask> task(new RecordingSchemeTask(kUrl));
    RefPtr<RecordingSchemeTask> other(new RecordingSchemeTask(kUrl));
    RefPtr<SxMessageWriterWK> first(new SxMessageWriterWK(task));
    RefPtr<SxMessageWriterWK> second(new SxMessageWriterWK(task));
    RefPtr<SxMessageWriterWK> unrelated(new SxMessageWriterWK(other));

    SxMessageWriterWK::CancelTask(task.get());
    // The three writers get identical calls, so any difference in the traces comes from the cancel
    // alone. A second answer on the shared task would show up as letters after "RDF".
    for (SxMessageWriterWK* writer : {first.get(), second.get(), unrelated.get()}) {
        writer->setMimeType("text/plain");
        writer->addToMessage(std::string("x"));
        writer->closeMessage();
    }
    // Only the second writer and the other task's writer answered.
    EXPECT_EQ(task->trace(), "RDF");
    EXPECT_EQ(other->trace(), "RDF");

    // Compared as a difference, so the check does not depend on how many writers exist. A
    // cancelled writer still counts as live until it is destroyed.
    const size_t live = SxMessageWriterWK::LiveWriterCount();
    first.reset();
    EXPECT_EQ(SxMessageWriterWK::LiveWriterCount(), live - 1);
    EXPECT_EQ(task->trace(), "RDF");  // a cancelled writer does not close at destruction either
}

TEST(MessageWriterWKTest, AStoppedTaskEndsTheWritersUseOfItWithoutThrowing) {
    // Set up before the writer is used, so that the line logged for the failed response is
    // captured.
    ZT::test::LogCapture log("sorrel");
    RefPtr<RecordingSchemeTask> task(new RecordingSchemeTask(kUrl));
    RefPtr<SxMessageWriterWK> writer(new SxMessageWriterWK(task));
    task->stop();
    writer->setMimeType("text/plain");
    EXPECT_NO_THROW(writer->addToMessage(std::string("x")));
    EXPECT_NO_THROW(writer->closeMessage());
    // Destruction normally ends the answer, so this is one more point at which the stopped task
    // could be touched. The log is read afterwards and therefore covers it too.
    EXPECT_NO_THROW(writer.reset());
    const std::string text = log.text();
    EXPECT_NE(text.find("[ERR] sorrel: SxMessageWriterWK::_setResponse caught: the task has been "
                        "stopped\n"),
              std::string::npos)
        << text;
    // The failed response cancels the writer: nothing more is tried.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST(MessageWriterWKTest, WriterAnswersOnItsOwnChannelAndIsValidOnlyWithATask) {
    RefPtr<RecordingSchemeTask> task(new RecordingSchemeTask(kUrl));
    SxMessageWriterWK writer(task);
    ZT::ResponderChannelAttribs attributes;
    // Preset to the opposite value, so the false below proves that the writer fills the field in
    // and does not merely leave it alone.
    attributes.encrypted = true;
    writer.getChannelAttributes(attributes);
    EXPECT_FALSE(attributes.encrypted);
    EXPECT_EQ(attributes.channelKind, "sx-wk");
    EXPECT_TRUE(writer.isValid());
    EXPECT_EQ(writer.getTask().get(), task.get());
    // Braces are needed: with parentheses the line would declare a function instead of a writer.
    SxMessageWriterWK without{RefPtr<SX_2_3::SxSchemeTask>()};
    EXPECT_FALSE(without.isValid());
    without.addToMessage(std::string("nowhere"));  // nothing to answer, nothing breaks
}

// PUT maps to the update action. The method is matched by exact case, and whatever is not
// recognised falls back to get, as "PATCH" and the lower-case "post" show.
TEST(RequestWKTest, MapsTheMethodAndTakesTheBodyAndUrlOfTheTask) {
    struct Case {
        const char* method;
        ZT::_zt_server_request_methods action;
    } const cases[] = {
        {"GET", ZT::eServerRequestGet},     {"POST", ZT::eServerRequestPost},
        {"PUT", ZT::eServerRequestUpdate},  {"DELETE", ZT::eServerRequestDelete},
        {"PATCH", ZT::eServerRequestGet},   {"post", ZT::eServerRequestGet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        RefPtr<RecordingSchemeTask> task(
            new RecordingSchemeTask("sxtp://localhost/sx_api/a/b?x=1", c.method));
        // The empty path argument makes the request take its path from the task's URL, query
        // included. The path components leave the query out, so "b?x=1" ends as "b". With no body
        // on the task, the content passed in is used.
        RefPtr<SX_2_3::SxApiRequest> request = SX_2_3::SxRequestWK::Create(
            task, "api", "", SX_2_3::SxApiRequest::eApiRequest, "given");
        EXPECT_EQ(request->getAction(), c.action);
        EXPECT_EQ(request->getContent(), "given");
        EXPECT_EQ(request->getTargetId(), "api");
        EXPECT_EQ(request->getRequestType(), SX_2_3::SxApiRequest::eApiRequest);
        EXPECT_EQ(request->getRequestPath(), "/sx_api/a/b?x=1");
        EXPECT_EQ(request->getPathComponents(), (std::vector<std::string>{"sx_api", "a", "b"}));
        // Creating the request also attaches a writer for the task; the check is fatal because the
        // writer is dereferenced next.
        ASSERT_TRUE(request->getMessageWriter());
        ZT::ResponderChannelAttribs attributes;
        request->getMessageWriter()->getChannelAttributes(attributes);
        EXPECT_EQ(attributes.channelKind, "sx-wk");
    }

    // The opposite precedence: a body on the task wins over the content passed in, whereas a path
    // passed in wins over the URL.
    RefPtr<RecordingSchemeTask> posted(new RecordingSchemeTask(kUrl, "POST"));
    posted->withBody("{\"from\":\"body\"}");
    RefPtr<SX_2_3::SxApiRequest> request = SX_2_3::SxRequestWK::Create(
        posted, "api", "/override", SX_2_3::SxApiRequest::eContentRequest, "given");
    EXPECT_EQ(request->getContent(), "{\"from\":\"body\"}");
    EXPECT_EQ(request->getRequestPath(), "/override");
}

}  // namespace
