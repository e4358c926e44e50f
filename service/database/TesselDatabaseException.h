#pragma once

#include <cstdint>
#include <exception>
#include <string>

// What the service throws when its product database cannot be created, read or upgraded.
class TesselDatabaseException : public std::exception {
  public:
    static constexpr int32_t kCorruptCode = 1;

    explicit TesselDatabaseException(std::string message, int32_t code = 0)
        : _message(std::move(message)), _code(code) {}

    // A file that opens but does not hold what a product database holds:
    // "CorruptDB: [<reason>]" with code 1.
    static TesselDatabaseException Corrupt(const std::string& reason) {
        return TesselDatabaseException("CorruptDB: [" + reason + "]", kCorruptCode);
    }

    const char* what() const noexcept override { return _message.c_str(); }
    int32_t code() const { return _code; }
    bool isCorrupt() const { return _code == kCorruptCode; }

  private:
    std::string _message;
    int32_t _code;
};
