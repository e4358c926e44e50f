/*
 * Sorts request failures into causes and words them for a user. FromException separates connection
 * failures by kind and reply status, and passes the text of everything else to FromText, which
 * looks for known phrases in a fixed order. The resulting record keeps the original words as its
 * detail. Later, describe turns cause, status and detail into one line, digging a readable
 * sentence out of the detail when that is a JSON record.
 */
#include "messaging/client/RequestFailure.h"

#include <algorithm>

#include "foundation/StringUtils.h"
#include "foundation/json/picojson.h"
#include "messaging/TesselConnectionException.h"

namespace ZTL {

namespace {

constexpr int kFirstServerErrorStatus = 500;

// The search is case-sensitive and FromText passes lower-cased text, so each word in the lists
// must be written in lower case to match.
bool containsAny(const std::string& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return text.find(word) != std::string::npos; });
}

// The reason a reply record of the service carries ("msg" of a sign-in, "error" of a property),
// or its "details" where that reason is itself an error record; empty when there is none.
std::string carriedReason(const std::string& text, int depth = 0) {
    // Depths 0, 1 and 2 are parsed: the outer record and two records nested in its strings. A
    // third nested record is at depth 3 and gives an empty reason, which bounds the recursion.
    constexpr int kMaxRecordDepth = 2;
    picojson::value record;
    if (depth > kMaxRecordDepth || !picojson::parse(record, text).empty() ||
        !record.is<picojson::object>()) {
        return std::string();
    }
    // The order is the priority: {"msg": "", "error": "x"} gives "x", because an empty, missing or
    // non-text member is passed over.
    for (const char* member : {"msg", "error", "details"}) {
        const picojson::value& reason = record.get(member);
        if (!reason.is<std::string>() || reason.get<std::string>().empty()) {
            continue;
        }
        const std::string& words = reason.get<std::string>();
        const size_t start = words.find_first_not_of(" \t\r\n");
        // A nested record decides the result alone; if it holds no reason, the outer record's
        // remaining members are not tried.
        if (start != std::string::npos && words[start] == '{') {
            return carriedReason(words, depth + 1);
        }
        return words;
    }
    return std::string();
}

// A detail worth showing, on one line: a plain sentence, or the reason a reply record carries,
// never the record itself, which is meant for programs.
std::string shown(const std::string& detail) {
    const size_t start = detail.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        return std::string();
    }
    std::string words = detail;
    // An array also goes through carriedReason, which accepts objects only, so a detail starting
    // with "[" shows nothing.
    if (detail[start] == '{' || detail[start] == '[') {
        words = carriedReason(detail);
    }
    std::string line;
    bool blank = false;
    for (const char c : words) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // A gap is only remembered here and written once the next visible character comes, so
            // leading and trailing blanks vanish and inner runs shrink to one space: " a \n b "
            // becomes ": a b".
            blank = !line.empty();
            continue;
        }
        if (blank) {
            line += ' ';
            blank = false;
        }
        line += c;
    }
    return line.empty() ? std::string() : ": " + line;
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
        case FailureCause::kServiceFailed:
            return "Cause: the Veltro service failed without saying why (status " +
                   std::to_string(status) + "); its log may say more";
        case FailureCause::kWrongCredentials:
            return "Cause: the user name or password is wrong";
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
    // The text from shown starts with ": ", which completes "Cause". Without showable words the
    // line is empty although the request failed, so callers must test the cause, not the line.
    const std::string text = shown(detail);
    return text.empty() ? std::string() : "Cause" + text;
}

RequestFailure RequestFailure::FromText(const std::string& text) {
    const std::string words = ZT::LowerAscii(text);
    RequestFailure failure;
    failure.detail = text;
    // The first match wins, so the order matters. "Failed to connect: timed out" counts as a
    // timeout because that test comes before the connection phrases. A "user.login-failed" without
    // "invalid_grant" falls through, so a sign-in that failed on a timeout is not blamed on the
    // password.
    if (containsAny(words, {"no space left", "disk full", "disk is full", "enospc"})) {
        failure.cause = FailureCause::kDiskFull;
    } else if (containsAny(words, {"user.login-failed"}) &&
               containsAny(words, {"invalid_grant"})) {
        // The identity service's refusal of a password grant: these credentials are wrong.
        failure.cause = FailureCause::kWrongCredentials;
    } else if (containsAny(words, {"user.notfound", "has not logged in", "not logged in"})) {
        failure.cause = FailureCause::kNotSignedIn;
    } else if (containsAny(words, {"product.not-found", "release-uuid.not-found",
                                   "product-missing"})) {
        failure.cause = FailureCause::kNotFound;
    } else if (containsAny(words, {"timed out", "timeout", "time-out", "operation too slow"})) {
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
    // Only a timeout without a reply status ends here; one that carries a code is handled below as
    // an answer of the service.
    if (connection->getKind() == TesselConnectionException::kTimeout && connection->getCode() == 0) {
        failure.cause = FailureCause::kServiceTimeout;
        return failure;
    }
    // A status reply carries the service's words as its body; a failure status without any
    // says that the service, which was there to answer, failed.
    const std::string& body =
        connection->getDetail().empty() ? connection->getMessage() : connection->getDetail();
    RequestFailure answered = FromText(body);
    answered.status = connection->getCode();
    // Status 503 with a blank body becomes kServiceFailed, while 404 with a blank body stays
    // kOther. Any words in the body keep the cause that FromText found.
    if (answered.cause == FailureCause::kOther &&
        body.find_first_not_of(" \t\r\n") == std::string::npos &&
        answered.status >= kFirstServerErrorStatus) {
        answered.cause = FailureCause::kServiceFailed;
    }
    return answered;
}

}  // namespace ZTL
