#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace ZT {

// The failure kinds of the client side of a local socket connection.
struct ConnectionErrorKinds {
    enum _kx_conn_exception : int32_t {
        kPermission = 1,      // status 401 or 403
        kConnect = 2,         // socket cannot be created or connected; not connected
        kBadParams = 4,       // status 400; policy not initialised
        kWrite = 5,           // a write failed; encryption failed; preamble not sent
        kRead = 6,            // waiting or reading failed; bad preamble; decryption failed
        kNotImplemented = 7,  // status 501
        kServerError = 8,     // status 500; an error frame with a status below 400
        kAlloc = 9,           // the read buffer cannot be allocated
        kTimeout = 10,        // status 408; no reply header in time
        kNotFound = 11,       // status 404
        kUnavailable = 12,    // status 503
    };
};

// "[<kind>]: (<code>) <message>"
std::string FormatConnectionError(int32_t kind, uint16_t code, const std::string& message);

// A failure on a client connection to a local socket server: a numeric kind, the reply status
// as code (0 when there was none) and the readable reply body as detail. Each client has its
// own type (Derived), so a handler catches the failures of the client it talks to.
template <class Derived>
class ConnectionException : public std::exception, public ConnectionErrorKinds {
  public:
    ConnectionException(_kx_conn_exception kind, const std::string& message, uint16_t code = 0)
        : _kind(kind),
          _message(message),
          _what(FormatConnectionError(kind, code, message)),
          _code(code) {}

    const char* what() const noexcept override { return _what.c_str(); }
    _kx_conn_exception getKind() const { return _kind; }
    const std::string& getMessage() const { return _message; }
    const std::string& getDetail() const { return _detail; }
    void setDetail(const std::string& detail) { _detail = detail; }
    uint16_t getCode() const { return _code; }

    static Derived BadParams(const std::string& message, uint16_t code) {
        return Derived(kBadParams, message, code);
    }
    static Derived PermissionError(const std::string& message, uint16_t code) {
        return Derived(kPermission, message, code);
    }
    static Derived NotFound(const std::string& message, uint16_t code) {
        return Derived(kNotFound, message, code);
    }
    static Derived NotImplemented(const std::string& message, uint16_t code) {
        return Derived(kNotImplemented, message, code);
    }
    static Derived Timeout(const std::string& message, uint16_t code) {
        return Derived(kTimeout, message, code);
    }
    static Derived ServerError(const std::string& message, uint16_t code) {
        return Derived(kServerError, message, code);
    }
    static Derived Unavailable(const std::string& message, uint16_t code) {
        return Derived(kUnavailable, message, code);
    }

    // Throws the typed error for 400, 401, 403, 404, 408, 500, 501 and 503; returns otherwise.
    static void ThrowFromServerErrorCode(uint16_t status, const std::string& body) {
        switch (status) {
            case 400:
                throw BadParams(body, status);
            case 401:
            case 403:
                throw PermissionError(body, status);
            case 404:
                throw NotFound(body, status);
            case 408:
                throw Timeout(body, status);
            case 500:
                throw ServerError(body, status);
            case 501:
                throw NotImplemented(body, status);
            case 503:
                throw Unavailable(body, status);
            default:
                return;
        }
    }

  private:
    _kx_conn_exception _kind;
    std::string _message;
    std::string _what;
    std::string _detail;
    uint16_t _code;
};

}  // namespace ZT
