#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Deserializable.h"

namespace ZT {
struct HttpResponse;
}

namespace Plenora {

// A configuration document of the maker's package configuration service (push messages): one
// GET without authorisation, the body read into a fresh record.
namespace RemoteConfiguration {

// The document is outside input: a longer answer fails the query.
constexpr size_t kMaxDocumentBytes = 4 * 1024 * 1024;
constexpr const char* kRequestFailed = "config request failed";
constexpr const char* kDeserializeFailed = "failed to deserialize";

// The response handler: for status 200, reads the body into `record` (initWithJson) and answers
// empty, or kDeserializeFailed when it does not read; for another status, kRequestFailed. Logs
// on category "rxconfig".
std::string ReadResponse(const ZT::HttpResponse& response, const std::string& fileName,
                         Deserializable& record);

// Sends the GET; the handler gets the response, or the promise the HTTP client's failure.
void Fetch(const std::string& url, const std::function<void(const ZT::HttpResponse&)>& handler,
           const RefPtr<ZT::PromiseBase>& failure);

}  // namespace RemoteConfiguration

// Fetches the document at `url` (named `fileName` in the log) and resolves with the record read
// from it, or rejects with RemoteConfiguration's texts or the HTTP client's failure unchanged.
template <class Record>
RefPtr<ZT::Promise<RefPtr<Record>>> QueryRemoteConfiguration(const std::string& url,
                                                              const std::string& fileName) {
    RefPtr<ZT::Promise<RefPtr<Record>>> result(new ZT::Promise<RefPtr<Record>>());
    RemoteConfiguration::Fetch(
        url,
        [result, fileName](const ZT::HttpResponse& response) {
            RefPtr<Record> record(new Record());
            const std::string failure =
                RemoteConfiguration::ReadResponse(response, fileName, *record);
            if (failure.empty()) {
                result->resolve(record);
            } else {
                result->reject(failure);
            }
        },
        result);
    return result;
}

}  // namespace Plenora
