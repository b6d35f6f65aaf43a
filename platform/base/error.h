#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#endif

namespace platform {

// An error value: either none (the default) or a message with an optional
// cause. Copies share one immutable record, so passing errors around is cheap.
//
// Wrapping puts the cause's text in place inside the new message and keeps the
// cause reachable through Cause(), the way a message built with "%w" does.
//
// An error is tested by name, never by conversion: `if (e.Failed())`. (A
// Result converts to true on success; an Error that did the same on failure
// would read the other way round.) Dropping a returned error unread is a
// compile-time warning.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message);
  // A message with a number that callers may test (a system error number, or
  // a code of the library that reported the failure).
  Error(std::string message, int code);

  // "before" + cause.Message() + "after", with cause kept as the cause.
  static Error Wrap(const Error& cause, std::string_view before, std::string_view after = {});

  // The system error for an operation on a path, in the form users know from
  // Go: "open /x/y.tmp: no such file or directory". The reason is the C
  // library's text for errnum with its first letter in lower case.
  static Error System(std::string_view op, std::string_view path, int errnum);

  // Whether this is an error; false for none.
  [[nodiscard]] bool Failed() const { return rep_ != nullptr; }

  // The whole text; empty for none.
  const std::string& Message() const;
  // The wrapped error, or none.
  Error Cause() const;
  // The number given with the message: the system error number for errors
  // made by System(), 0 when none was given.
  int Code() const;

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

// The C library's text for errnum with its first letter in lower case, as Go
// prints system errors ("no such file or directory", "permission denied").
std::string SystemReason(int errnum);

#if defined(__cpp_lib_expected)

template <typename T>
using Result = std::expected<T, Error>;
using Failure = std::unexpected<Error>;

#else

// clang 14, which builds the fuzz targets, cannot compile libstdc++'s
// <expected>; this is the part of it that the code uses.
struct Failure {
  explicit Failure(Error e) : error(std::move(e)) {}
  Error error;
};

// A value that builds a T, other than a failure.
template <typename U, typename T>
concept ConvertsTo = std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Failure> &&
                     !std::is_base_of_v<Failure, std::decay_t<U> >;

template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  template <typename U>
  requires ConvertsTo<U, T>
  // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
  Result(U&& value) : value_(std::forward<U>(value)) {}
  Result(Failure f) : error_(std::move(f.error)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Error& error() const { return error_; }
  template <typename U>
  T value_or(U&& other) const& {
    return value_.has_value() ? *value_ : static_cast<T>(std::forward<U>(other));
  }

 private:
  std::optional<T> value_;
  Error error_;
};

#endif

// Shorthand for returning an error from a function that returns Result<T>.
inline Failure Fail(Error e) { return Failure(std::move(e)); }
inline Failure Fail(std::string message) { return Failure(Error(std::move(message))); }

}  // namespace platform
