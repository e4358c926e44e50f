/*
 * Plays the engine's side of a custom-scheme load, so that a handler can be tested without a web
 * view. The test builds the request with the chained `with...` calls and passes the task to the
 * handler, whose answers all go through `record`. The readers then work on a copy of the recorded
 * list. The mutex covers that list and the stopped flag but not the request fields, so the request
 * must be complete before another thread uses the task.
 */
#pragma once

#include <strings.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sorrel/webkit/SxSchemeTask.h"

namespace ZT {
namespace test {

// A scheme task whose request is set by the test and whose answer is recorded call by call.
// Once stopped (as the engine stops a load) every answering call throws, as a stopped task does.
class RecordingSchemeTask : public SX_2_3::SxSchemeTask {
  public:
    // Just the fields that belong to the kind are filled: `response` for kResponse, `data` for
    // kData, `domain` and `code` for kFail.
    struct Call {
        // The order matters: `trace` uses the value as an index into its letters.
        enum Kind { kResponse, kData, kFinish, kFail } kind;
        SX_2_3::SxUrlResponse response;
        std::string data;
        std::string domain;
        int code = 0;
    };

    explicit RecordingSchemeTask(const std::string& url, const std::string& method = "GET")
        : _url(url), _method(method) {}

    RecordingSchemeTask& withHeader(const std::string& name, const std::string& value) {
        _headers[name] = value;
        return *this;
    }
    RecordingSchemeTask& withBody(const std::string& body) {
        _body = body;
        // Kept apart from the text so that an empty body still counts as a body.
        _hasBody = true;
        return *this;
    }
    void stop() {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopped = true;
    }

    std::string getUrl() override { return _url; }
    std::string getMethod() override { return _method; }
    bool getHeader(const std::string& name, std::string& value) override {
        for (const auto& field : _headers) {
            // Header names match without regard to case, so a request for "range" finds "Range".
            if (::strcasecmp(field.first.c_str(), name.c_str()) == 0) {
                value = field.second;
                return true;
            }
        }
        return false;
    }
    bool getBody(std::string& body) override {
        // Without a body the caller's string is left untouched.
        if (_hasBody) {
            body = _body;
        }
        return _hasBody;
    }

    void didReceiveResponse(const SX_2_3::SxUrlResponse& response) override {
        Call call{Call::kResponse, response, {}, {}, 0};
        record(call);
    }
    void didReceiveData(const char* bytes, size_t length) override {
        // The length is passed on, so data with zero bytes in it is kept whole.
        Call call{Call::kData, {}, std::string(bytes, length), {}, 0};
        record(call);
    }
    void didFinish() override {
        Call call{Call::kFinish, {}, {}, {}, 0};
        record(call);
    }
    void didFailWithError(const std::string& domain, int code) override {
        Call call{Call::kFail, {}, {}, domain, code};
        record(call);
    }

    // Returns a copy, so the readers below can loop without holding the mutex. They must not lock
    // it themselves around this call, as it is not recursive.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    // The calls as letters in order: R response, D data, F finish, E failure.
    std::string trace() {
        static const char kLetters[] = {'R', 'D', 'F', 'E'};
        std::string out;
        for (const Call& call : calls()) {
            out += kLetters[call.kind];
        }
        return out;
    }
    // The first response, or a default one (status 0) when none came.
    SX_2_3::SxUrlResponse response() {
        for (const Call& call : calls()) {
            if (call.kind == Call::kResponse) {
                return call.response;
            }
        }
        SX_2_3::SxUrlResponse none;
        none.statusCode = 0;
        return none;
    }
    std::string body() {
        std::string out;
        for (const Call& call : calls()) {
            if (call.kind == Call::kData) {
                out += call.data;
            }
        }
        return out;
    }
    // Zero means no failure or a failure with code 0; an 'E' in `trace` tells them apart.
    int failureCode() {
        for (const Call& call : calls()) {
            if (call.kind == Call::kFail) {
                return call.code;
            }
        }
        return 0;
    }
    bool finished() { return trace().find('F') != std::string::npos; }

  private:
    void record(const Call& call) {
        std::lock_guard<std::mutex> lock(_mutex);
        // Checked under the same lock as the append, so nothing is recorded once `stop` has
        // returned.
        if (_stopped) {
            throw std::runtime_error("the task has been stopped");
        }
        _calls.push_back(call);
    }

    std::string _url;
    std::string _method;
    std::map<std::string, std::string> _headers;
    std::string _body;
    bool _hasBody = false;
    std::mutex _mutex;
    bool _stopped = false;
    std::vector<Call> _calls;
};

}  // namespace test
}  // namespace ZT
