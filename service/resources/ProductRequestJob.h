#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/RefPtr.h"

namespace ZT {

class LoggingComponent;
class ProductException;
class ServerRequest;

// The reply handling that the products resource's parts share. Each answer is written only
// while the request still has its writer; a request answered already is left alone.

// Runs `work` as one job on the database strand, holding the request. What `work` throws beyond
// what it answers itself is logged and answered 500 {"status", "message": text}; a job that
// never runs (the service is shutting down) is answered 500 with kServiceShuttingDown.
void SubmitProductRequestJob(const RefPtr<ServerRequest>& request, std::function<void()> work,
                             LoggingComponent* log);

// {"status", "message"}; the reply status is set unless it is 200.
void AnswerStatus(const RefPtr<ServerRequest>& request, int16_t status,
                  const std::string& message);
// The same object with the reply status left as it is: replies whose clients read the outcome
// from the body's "status".
void AnswerStatusInBody(const RefPtr<ServerRequest>& request, int16_t status,
                        const std::string& message);
// The exception's JSON {"key", "msg", "context"} with the reply status.
void AnswerProductException(const RefPtr<ServerRequest>& request, int16_t status,
                            const ProductException& error);
// The text as a plain body with status 400 (the release queries' failure reply).
void AnswerPlainFailure(const RefPtr<ServerRequest>& request, const std::string& message);

}  // namespace ZT
