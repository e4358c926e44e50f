#pragma once

#include <exception>
#include <string>

#include "foundation/json/Serializable.h"

namespace ZT {

// The error of the product controller's operations on the database strand. Its JSON is
// {"key", "msg", "context"}; its what-text is key + " : " + msg + ": {" + context + "}".
class ProductException : public std::exception, public Serializable {
  public:
    static constexpr const char* kThreadingError = "err.prod.threading-error";
    static constexpr const char* kProductMissing = "err.prod.product-missing";
    static constexpr const char* kWriteError = "err.prod.write-error";
    static constexpr const char* kRemovalFailed = "err.prod.removal-failed";
    static constexpr const char* kBadParams = "err.prod.bad-params";

    explicit ProductException(const std::string& key, const std::string& msg = std::string());

    const char* what() const noexcept override { return _what.c_str(); }
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new ProductException(*this); }

    const std::string& key() const { return _key; }
    const std::string& msg() const { return _msg; }

  private:
    std::string _key;
    std::string _msg;
    std::string _what;
    SerializableJsonObject _context;  // empty; no operation adds to it
};

}  // namespace ZT
