#pragma once

#include <exception>
#include <string>

namespace ZTL {

// Why a request failed, as far as a client can tell from what reached it.
enum class FailureCause {
    kNone,
    kServiceUnreachable,     // no service on the socket, or it refused the session
    kServiceTimeout,         // the service did not answer in time
    kServiceFailed,          // the service answered with a failure and no reason
    kNotSignedIn,            // the machine user has no account
    kWrongCredentials,       // the identity service refused the user name and password
    kWebServiceUnreachable,  // the service could not reach the web services
    kWebServiceTimeout,      // the web services did not answer in time
    kNotFound,               // no such product or release
    kDiskFull,
    kOther,
};

struct RequestFailure {
    FailureCause cause = FailureCause::kNone;
    // The service's or the system's own words; empty when there were none.
    std::string detail;
    // The reply status that came with a service failure, 0 when none did.
    int status = 0;

    // One line for a user, "Cause: ..."; empty for kNone.
    std::string describe() const;

    // The cause that a failure text names (a reply body, a task's error, an exception's text);
    // kOther with the text as detail when it names none.
    static RequestFailure FromText(const std::string& text);
    static RequestFailure FromException(const std::exception& error);
};

}  // namespace ZTL
