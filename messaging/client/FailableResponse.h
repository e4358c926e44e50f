#pragma once

#include <memory>
#include <utility>

#include "model/QVErrorResponse.h"

namespace Plenora {

// A value or an error, never an exception: what every request of the service client answers.
// An empty error is success; a failed response carries a default-constructed value.
template <class T>
class FailableResponse {
  public:
    FailableResponse() = default;
    explicit FailableResponse(const QVErrorResponse& error)
        : _error(std::make_unique<QVErrorResponse>(error)) {}
    FailableResponse(const FailableResponse& other)
        : _value(other._value),
          _error(other._error ? std::make_unique<QVErrorResponse>(*other._error) : nullptr) {}
    FailableResponse& operator=(const FailableResponse& other) {
        if (this != &other) {
            FailableResponse copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    FailableResponse(FailableResponse&&) noexcept = default;
    FailableResponse& operator=(FailableResponse&&) noexcept = default;

    bool isValid() const { return !_error; }
    const T& getValue() const { return _value; }
    T& getValue() { return _value; }
    void setValue(T value) { _value = std::move(value); }

    void setError(const QVErrorResponse& error) { _error = std::make_unique<QVErrorResponse>(error); }
    // Copies the error into `out`; false (and `out` untouched) on success.
    bool getError(QVErrorResponse& out) const {
        if (!_error) {
            return false;
        }
        out = *_error;
        return true;
    }
    const QVErrorResponse* error() const { return _error.get(); }

  private:
    T _value{};
    std::unique_ptr<QVErrorResponse> _error;
};

template <class T>
FailableResponse<T> make_valid_response(T value) {
    FailableResponse<T> response;
    response.setValue(std::move(value));
    return response;
}

}  // namespace Plenora
