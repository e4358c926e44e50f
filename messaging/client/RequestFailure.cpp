#include "messaging/client/RequestFailure.h"

#include <algorithm>

#include "foundation/StringUtils.h"
#include "messaging/TesselConnectionException.h"

namespace ZTL {

namespace {

bool containsAny(const std::string& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return text.find(word) != std::string::npos; });
}

// A detail worth showing: a plain sentence, not an error record meant for programs.
std::string shown(const std::string& detail) {
    const size_t start = detail.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || detail[start] == '{' || detail[start] == '[') {
        return std::string();
    }
    const size_t end = detail.find_last_not_of(" \t\r\n");
    return ": " + detail.substr(start, end - start + 1);
}

}  // namespace

std::string RequestFailure::describe() const {
    switch (cause) {
        case FailureCause::kNone:
            return std::string();
        case FailureCause::kServiceUnreachable:
            return "Cause: the Veltro service is not running or cannot be reached";
        case FailureCause::kServiceTimeout:
            return "Cause: the Veltro service did not answer in time";
        case FailureCause::kNotSignedIn:
            return "Cause: no user is signed in (sign in with \"qv1 user login\")";
        case FailureCause::kWebServiceUnreachable:
            return "Cause: the Veltro web services cannot be reached" + shown(detail);
        case FailureCause::kWebServiceTimeout:
            return "Cause: the Veltro web services did not answer in time" + shown(detail);
        case FailureCause::kNotFound:
            return "Cause: no such product or release";
        case FailureCause::kDiskFull:
            return "Cause: the disk is full" + shown(detail);
        case FailureCause::kOther:
            break;
    }
    const std::string text = shown(detail);
    return text.empty() ? std::string() : "Cause" + text;
}

RequestFailure RequestFailure::FromText(const std::string& text) {
    const std::string words = ZT::LowerAscii(text);
    RequestFailure failure;
    failure.detail = text;
    if (containsAny(words, {"no space left", "disk full", "enospc"})) {
        failure.cause = FailureCause::kDiskFull;
    } else if (containsAny(words, {"user.notfound", "has not logged in", "not logged in"})) {
        failure.cause = FailureCause::kNotSignedIn;
    } else if (containsAny(words, {"product.not-found", "release-uuid.not-found",
                                   "product-missing"})) {
        failure.cause = FailureCause::kNotFound;
    } else if (containsAny(words, {"timed out", "timeout", "time-out"})) {
        failure.cause = FailureCause::kWebServiceTimeout;
    } else if (containsAny(words, {"couldn't connect", "could not connect", "failed to connect",
                                   "connection refused", "resolve host", "offline",
                                   "answered with http status", "no response", "empty reply",
                                   "recv failure", "connection reset"})) {
        failure.cause = FailureCause::kWebServiceUnreachable;
    } else {
        failure.cause = FailureCause::kOther;
    }
    return failure;
}

RequestFailure RequestFailure::FromException(const std::exception& error) {
    const auto* connection = dynamic_cast<const TesselConnectionException*>(&error);
    if (connection == nullptr) {
        return FromText(error.what());
    }
    RequestFailure failure;
    if (connection->getKind() == TesselConnectionException::kConnect) {
        failure.cause = FailureCause::kServiceUnreachable;
        failure.detail = connection->getMessage();
        return failure;
    }
    if (connection->getKind() == TesselConnectionException::kTimeout && connection->getCode() == 0) {
        failure.cause = FailureCause::kServiceTimeout;
        return failure;
    }
    // A status reply carries the service's words as its body.
    const std::string& body =
        connection->getDetail().empty() ? connection->getMessage() : connection->getDetail();
    return FromText(body);
}

}  // namespace ZTL
