#pragma once

#include <cstdint>
#include <exception>
#include <string>

// What the service throws when its product database cannot be created, read or upgraded.
class TesselDatabaseException : public std::exception {
  public:
    explicit TesselDatabaseException(std::string message, int32_t code = 0)
        : message_(std::move(message)), code_(code) {}

    const char* what() const noexcept override { return message_.c_str(); }
    int32_t code() const { return code_; }

  private:
    std::string message_;
    int32_t code_;
};
