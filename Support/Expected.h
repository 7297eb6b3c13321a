// A value or one line of error text: how host tools return results.
//
//   Expected<Image> Parse(...);        a result with a value
//   Done MapInto(...);                 an operation that returns nothing
//   SUPPORT_TRY(MapInto(uc));          passes an error on to the caller
//   SUPPORT_TRY_ASSIGN(auto image, Parse(bytes));   or binds the value
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace support {

struct Error {
  std::string message;
};

template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}
  Expected(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  T &value() { return std::get<T>(state_); }
  const T &value() const { return std::get<T>(state_); }
  T &operator*() { return value(); }
  const T &operator*() const { return value(); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }
  const std::string &error() const { return std::get<Error>(state_).message; }

 private:
  std::variant<T, Error> state_;
};

// The form for operations that return nothing: success, or the error line.
template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const std::string &error() const { return error_->message; }

 private:
  std::optional<Error> error_;
};
using Done = Expected<void>;

inline Error Fail(std::string message) { return Error{std::move(message)}; }
inline Done Ok() { return {}; }

}  // namespace support

#define SUPPORT_CONCAT_INNER(a, b) a##b
#define SUPPORT_CONCAT(a, b) SUPPORT_CONCAT_INNER(a, b)

// Returns the error of an Expected from the enclosing function, which returns
// any Expected.
#define SUPPORT_TRY(expression)                                                       \
  do {                                                                                \
    if (auto support_try_result = (expression); !support_try_result.ok()) {           \
      return ::support::Error{support_try_result.error()};                            \
    }                                                                                 \
  } while (false)

// Declares or assigns lhs from the value of an Expected, or returns its error.
#define SUPPORT_TRY_ASSIGN(lhs, expression) \
  SUPPORT_TRY_ASSIGN_WITH(SUPPORT_CONCAT(support_try_result_, __COUNTER__), lhs, expression)
#define SUPPORT_TRY_ASSIGN_WITH(result, lhs, expression)  \
  auto result = (expression);                             \
  if (!result.ok()) return ::support::Error{result.error()}; \
  lhs = std::move(result.value())
