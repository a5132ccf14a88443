// Failures travel as values. An Error carries a kind the caller can branch
// on and the operating system's own text, which some messages show as is.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quilmor {

enum class ErrorKind {
  kNotFound,       // the path, key or variable does not exist
  kAlreadyExists,  // exclusive creation met an existing entry
  kAccessDenied,
  kInvalid,  // malformed input or an argument the OS refuses
  kIo,       // any other failure of the OS call
};

struct Error {
  ErrorKind kind = ErrorKind::kIo;
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success without a value, or the error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}
  static Status Ok() { return {}; }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace quilmor
