/*
 * Builds the exceptions that report a failed exchange with the service. Each named factory pairs
 * one kind with the caller's message and numeric code and returns the exception by value, so
 * throwing is left to the caller. ThrowFromServerErrorCode instead picks a factory by status
 * number and throws its result itself, with the reply body as the message.
 */
#include "messaging/TesselConnectionException.h"

// The text in _what is composed from the parameters, not the members, so it doesn't depend on
// member order. A kind numbered 3 with code 404 and message "gone" gives "[3]: (404) gone".
TesselConnectionException::TesselConnectionException(_kx_conn_exception kind,
                                                     const std::string& message, uint16_t code)
    : _kind(kind),
      _message(message),
      _what("[" + std::to_string(static_cast<int32_t>(kind)) + "]: (" + std::to_string(code) +
            ") " + message),
      _code(code) {}

TesselConnectionException TesselConnectionException::BadParams(const std::string& m, uint16_t c) {
    return TesselConnectionException(kBadParams, m, c);
}

TesselConnectionException TesselConnectionException::PermissionError(const std::string& m,
                                                                     uint16_t c) {
    return TesselConnectionException(kPermission, m, c);
}

TesselConnectionException TesselConnectionException::NotFound(const std::string& m, uint16_t c) {
    return TesselConnectionException(kNotFound, m, c);
}

TesselConnectionException TesselConnectionException::NotImplemented(const std::string& m,
                                                                    uint16_t c) {
    return TesselConnectionException(kNotImplemented, m, c);
}

TesselConnectionException TesselConnectionException::Timeout(const std::string& m, uint16_t c) {
    return TesselConnectionException(kTimeout, m, c);
}

TesselConnectionException TesselConnectionException::ServerError(const std::string& m, uint16_t c) {
    return TesselConnectionException(kServerError, m, c);
}

TesselConnectionException TesselConnectionException::Unavailable(const std::string& m, uint16_t c) {
    return TesselConnectionException(kUnavailable, m, c);
}

// A status without a case, such as 200 but also 502, returns normally, so a return alone doesn't
// prove success.
void TesselConnectionException::ThrowFromServerErrorCode(uint16_t status, const std::string& body) {
    switch (status) {
        case 400:
            throw BadParams(body, status);
        // Both statuses become one kind; the stored code still tells 401 from 403.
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
