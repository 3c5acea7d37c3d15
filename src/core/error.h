// The one error type of the system and the Result alias every fallible
// function returns. Errors are values; no exception crosses a module seam.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/expected.h"

namespace varu::core {

// A named value of an error sentence or a task phrase: Text or Number.
using ParamValue = std::variant<std::string, std::int64_t>;

struct Param {
  std::string name;
  ParamValue value;
  bool operator==(const Param&) const = default;
};

// Ordered list of (name, value); insertion order is kept.
using Params = std::vector<Param>;

// The content of a coded error, and the title and stage of a task.
struct Phrase {
  std::string code;
  Params params;
  std::string english;
  bool operator==(const Phrase&) const = default;
};

// One link of a cause chain (an HTTP-client error, a JSON reader error, ...).
struct ErrorSource {
  std::string text;
  std::shared_ptr<const ErrorSource> cause;

  ErrorSource() = default;
  explicit ErrorSource(std::string t, std::shared_ptr<const ErrorSource> c = nullptr)
      : text(std::move(t)), cause(std::move(c)) {}
};

// An operating-system I/O error: its error code (the kind) and its own text.
struct IoSource {
  std::error_code code;
  std::string text;
  std::shared_ptr<const ErrorSource> cause;

  IoSource() = default;
  explicit IoSource(std::error_code c);
  IoSource(std::error_code c, std::string t, std::shared_ptr<const ErrorSource> cause = nullptr)
      : code(c), text(std::move(t)), cause(std::move(cause)) {}

  bool storage_full() const;
  bool permission_denied() const;
};

struct NetworkError {
  std::string url;
  std::optional<std::uint16_t> status;
  std::optional<ErrorSource> source;
  // The file a download was fetching, by name, for the words of its failure.
  std::optional<std::string> file;
};
struct IoError {
  std::filesystem::path path;
  IoSource source;
};
struct JsonError {
  std::string context;
  ErrorSource source;
};
struct HashMismatchError {
  std::string what;
  std::string expected;
  std::string actual;
};
struct SizeMismatchError {
  std::string what;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
};
struct CancelledError {};
struct NotFoundError {
  std::string what;  // a noun phrase that can open a sentence
};
struct InvalidInputError {
  std::string message;  // a whole sentence for the user
};
struct InvalidDataError {
  std::string what;
  std::string reason;
};
struct AreaError {
  Phrase said;
  std::optional<std::string> detail;
};

class CoreError {
 public:
  using Variant = std::variant<NetworkError, IoError, JsonError, HashMismatchError, SizeMismatchError,
                               CancelledError, NotFoundError, InvalidInputError, InvalidDataError,
                               AreaError>;

  // Implicit from any alternative.
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, CoreError> && std::is_constructible_v<Variant, T>)
  CoreError(T&& alternative) : v_(std::forward<T>(alternative)) {}  // NOLINT

  // Shorthands for the raising code.
  static CoreError network(std::string url, std::optional<std::uint16_t> status = std::nullopt,
                           std::optional<ErrorSource> source = std::nullopt);
  static CoreError io(std::filesystem::path path, std::error_code code);
  static CoreError io(std::filesystem::path path, IoSource source);
  // Io from the current errno.
  static CoreError io_errno(std::filesystem::path path, int errnum);
  // Io of kind "other" with a text of its own.
  static CoreError io_other(std::filesystem::path path, std::string text);
  static CoreError json(std::string context, std::string text);
  static CoreError hash_mismatch(std::string what, std::string expected, std::string actual);
  static CoreError size_mismatch(std::string what, std::uint64_t expected, std::uint64_t actual);
  static CoreError cancelled();
  static CoreError not_found(std::string what);
  static CoreError invalid_input(std::string message);
  static CoreError invalid_data(std::string what, std::string reason);
  static CoreError area(std::string code, std::string english, Params params = {},
                        std::optional<std::string> detail = std::nullopt);

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&v_);
  }

  bool is_cancelled() const { return is<CancelledError>(); }

  // The one-line English diagnostic text (logs, the detail of a command error).
  std::string to_string() const;
  // The structure for logs: alternative name and fields by name.
  std::string debug_dump() const;
  // The error's own cause: the client error of Network, the I/O error of Io,
  // the JSON error of Json; nothing for the other alternatives.
  std::optional<ErrorSource> source() const;

 private:
  Variant v_;
};

// `std::expected<T, CoreError>` that can't be dropped unread: a call whose
// Result is ignored is a warning.
template <class T>
using Result = base::Expected<T, CoreError>;
using Status = Result<void>;

// A value, or the reason it couldn't be had where that reason's text is the
// product: a parser's or a check's words, which the caller puts into an error
// or a message of its own. Like Result, it can't be dropped unread.
template <class T>
using TextResult = base::Expected<T, std::string>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

}  // namespace varu::core

// Unwraps a Result inside a function returning Result: yields the value, or
// returns the error to the caller.
#define VARU_TRY(expr)                                                   \
  ({                                                                     \
    auto varu_try_result_ = (expr);                                      \
    if (!varu_try_result_) return ::std::unexpected(std::move(varu_try_result_).error()); \
    std::move(varu_try_result_).value();                                 \
  })

#define VARU_TRY_VOID(expr)                                              \
  do {                                                                   \
    auto varu_try_result_ = (expr);                                      \
    if (!varu_try_result_) return ::std::unexpected(std::move(varu_try_result_).error()); \
  } while (0)
