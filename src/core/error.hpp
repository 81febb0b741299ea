#pragma once
// Errors as values: an Error carries a chain of context messages, outermost first.
// Handlers turn the outermost message into the reply; logs may show the whole chain.

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quoma {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error in an outer message: the new message becomes the outermost.
  [[nodiscard]] Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  [[nodiscard]] Error context(std::string outer) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(outer));
  }

  // Wraps this error in an outer message that carries the cause after it ("outer: cause:
  // …"), for a caller whose reply shows the outermost message alone.
  [[nodiscard]] Error context_with_cause(const std::string& outer) && {
    chain_ = {outer + ": " + full()};
    return std::move(*this);
  }

  const std::string& message() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  const std::vector<std::string>& chain() const { return chain_; }
  // "outer: inner: innermost", for logs.
  std::string full() const;

 private:
  std::vector<std::string> chain_;
};

// Builds an Error from errno-style system failures: "<what>: <strerror>".
Error system_error(const std::string& what, int err);

// A value or an Error. Small on purpose: C++20 has no std::expected.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }
  // Adds an outer message to a failure; a success passes through.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(outer));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }
  Result context(std::string outer) && {
    if (ok()) return {};
    return std::move(error_).context(std::move(outer));
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace quoma
