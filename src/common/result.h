// Result<T>: a value or an error text, the way every boundary of the program reports failure.
//
//   Result<std::string> read_text(const std::filesystem::path& p);
//   auto text = read_text(p);
//   if (!text) return Error{text.error()};
//   use(*text);
//
// Exceptions are kept for programming errors; nothing the user or the system can cause throws
// across a boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zelvan {

// The failure side of a Result: the text shown to whoever asked, the operating-system error
// number when there is one (0 otherwise), and, for failures the window words itself, a stable
// code (failure_codes.h) with what it concerns (a file, an address). The page words a failure by
// its code and number; the text stays for the terminal, the log and the report.
struct Error {
  std::string message;
  int os_error = 0;
  std::string code = {};
  std::string subject = {};
  bool operator==(const Error&) const = default;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error_value() const { return std::get<1>(state_); }
  const std::string& error() const { return error_value().message; }

 private:
  std::variant<T, Error> state_;
};

// Result<void>: success carries nothing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  const Error& error_value() const { return error_; }
  const std::string& error() const { return error_.message; }

 private:
  Error error_;
  bool failed_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace zelvan
