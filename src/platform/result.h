// Error values: every fallible operation returns one next to its result.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zarvel {

/// Success, or a failure with a text that describes it.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Ok() { return {}; }
  static Status Error(std::string text) {
    Status status;
    status.failed_ = true;
    status.text_ = std::move(text);
    return status;
  }

  bool ok() const { return !failed_; }
  const std::string& text() const { return text_; }

 private:
  bool failed_ = false;
  std::string text_;
};

/// Either a value or the error that kept it from being made; never both.
template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit on purpose, both: a function returning a Result returns its
  // value or its error as it is.
  Result(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  /// REQUIRES: !error.ok()
  Result(Status error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  /// The error; an ok Status when the result holds a value.
  Status status() const { return ok() ? Status::Ok() : std::get<1>(state_); }
  const std::string& error_text() const { return std::get<1>(state_).text(); }

 private:
  std::variant<T, Status> state_;
};

}  // namespace zarvel
