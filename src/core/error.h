#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace portal {

// An error value in the style "nil means success": a default-constructed
// Error is success, anything else carries a text and, when it wraps another
// error, that cause. Errors are values; nothing is thrown across threads.
class Error {
 public:
  Error() = default;

  static Error make(std::string text);
  // The text is the already formatted message; `cause` stays reachable.
  static Error wrap(std::string text, Error cause);
  // A reply's error object from the browser; text is "message (code)".
  static Error protocol(std::int64_t code, std::string message);
  static Error canceled();
  static Error deadlineExceeded();

  // True when this is an error, false for success.
  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  const std::string& text() const;
  // The wrapped error, or success when nothing is wrapped.
  Error cause() const;

  // Exactly the cancellation error (not an error wrapping it).
  bool isCanceled() const;

  struct ProtocolInfo {
    std::int64_t code;
    std::string message;
  };
  // The browser's error object when this error is one.
  std::optional<ProtocolInfo> protocolInfo() const;

 private:
  enum class Kind { plain, protocol, canceled, deadline };
  struct Rep {
    Kind kind;
    std::string text;
    std::shared_ptr<const Rep> cause;
    std::int64_t code = 0;
    std::string protocolMessage{};
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace portal
