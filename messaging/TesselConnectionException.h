#pragma once

#include <cstdint>
#include <exception>
#include <string>

// The client side's failure on the service connection: a numeric kind, the reply status as code
// (0 when there was none) and the readable reply body as detail.
class TesselConnectionException : public std::exception {
  public:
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

    TesselConnectionException(_kx_conn_exception kind, const std::string& message,
                              uint16_t code = 0);

    const char* what() const noexcept override { return _what.c_str(); }
    _kx_conn_exception getKind() const { return _kind; }
    const std::string& getMessage() const { return _message; }
    const std::string& getDetail() const { return _detail; }
    void setDetail(const std::string& detail) { _detail = detail; }
    uint16_t getCode() const { return _code; }

    static TesselConnectionException BadParams(const std::string& message, uint16_t code);
    static TesselConnectionException PermissionError(const std::string& message, uint16_t code);
    static TesselConnectionException NotFound(const std::string& message, uint16_t code);
    static TesselConnectionException NotImplemented(const std::string& message, uint16_t code);
    static TesselConnectionException Timeout(const std::string& message, uint16_t code);
    static TesselConnectionException ServerError(const std::string& message, uint16_t code);
    static TesselConnectionException Unavailable(const std::string& message, uint16_t code);

    // Throws the typed error for 400, 401, 403, 404, 408, 500, 501 and 503; returns otherwise.
    static void ThrowFromServerErrorCode(uint16_t status, const std::string& body);

  private:
    _kx_conn_exception _kind;
    std::string _message;
    std::string _what;
    std::string _detail;
    uint16_t _code;
};
