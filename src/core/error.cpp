/*
 * Builds CoreError values from their parts and turns them into text for logs. The factories fill
 * one alternative of the variant; to_string and debug_dump each visit it with a function object
 * that needs an overload for every alternative, so adding one without them doesn't compile. source
 * works differently: it tests for three alternatives by hand and gives nothing for the rest, so
 * the compiler won't point to it when a new alternative carries a cause.
 */
#include "core/error.h"

#include <fmt/format.h>

#include <cerrno>

namespace varu::core {

// Takes the text from the code's own message and leaves the cause empty.
IoSource::IoSource(std::error_code c) : code(c), text(c.message()) {}

bool IoSource::storage_full() const {
  // Comparing with std::errc goes through the portable error condition, so a code matches whether
  // it was made in the generic or the system category.
  return code == std::errc::no_space_on_device;
}

bool IoSource::permission_denied() const {
  // Covers both EACCES and EPERM, since systems report a refused operation as either.
  return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

CoreError CoreError::network(std::string url, std::optional<std::uint16_t> status,
                             std::optional<ErrorSource> source) {
  // The file member isn't set here and stays empty; it can be filled in afterwards through the
  // mutable get.
  return NetworkError{std::move(url), status, std::move(source)};
}

CoreError CoreError::io(std::filesystem::path path, std::error_code code) {
  return IoError{std::move(path), IoSource(code)};
}

CoreError CoreError::io(std::filesystem::path path, IoSource source) {
  return IoError{std::move(path), std::move(source)};
}

CoreError CoreError::io_errno(std::filesystem::path path, int errnum) {
  // Works from the number passed in and doesn't read errno, so the caller must save errno before
  // another call can change it.
  return io(std::move(path), std::error_code(errnum, std::generic_category()));
}

CoreError CoreError::io_other(std::filesystem::path path, std::string text) {
  // EIO stands in as the kind, so storage_full and permission_denied are both false for such an
  // error; the given text replaces the system's message.
  return IoError{std::move(path), IoSource(std::error_code(EIO, std::system_category()), std::move(text))};
}

CoreError CoreError::json(std::string context, std::string text) {
  return JsonError{std::move(context), ErrorSource(std::move(text))};
}

CoreError CoreError::hash_mismatch(std::string what, std::string expected, std::string actual) {
  return HashMismatchError{std::move(what), std::move(expected), std::move(actual)};
}

CoreError CoreError::size_mismatch(std::string what, std::uint64_t expected, std::uint64_t actual) {
  return SizeMismatchError{std::move(what), expected, actual};
}

CoreError CoreError::cancelled() { return CancelledError{}; }

CoreError CoreError::not_found(std::string what) { return NotFoundError{std::move(what)}; }

CoreError CoreError::invalid_input(std::string message) { return InvalidInputError{std::move(message)}; }

CoreError CoreError::invalid_data(std::string what, std::string reason) {
  return InvalidDataError{std::move(what), std::move(reason)};
}

CoreError CoreError::area(std::string code, std::string english, Params params,
                          std::optional<std::string> detail) {
  // Phrase is filled by position as code, params, english, while this function takes english
  // before params. Two of these are strings, so a mix-up of code and english would still compile.
  return AreaError{Phrase{std::move(code), std::move(params), std::move(english)}, std::move(detail)};
}

namespace {

// One line for each alternative. Causes of a network error and the params of a coded error are
// left out; debug_dump shows them.
struct DiagnosticText {
  std::string operator()(const NetworkError& e) const {
    // The status is absent when no answer came: "request to U failed", against "request to U
    // failed with status 404".
    std::string status = e.status ? fmt::format(" with status {}", *e.status) : std::string();
    return fmt::format("request to {} failed{}", e.url, status);
  }
  std::string operator()(const IoError& e) const { return fmt::format("{}: {}", e.path.string(), e.source.text); }
  std::string operator()(const JsonError& e) const {
    return fmt::format("invalid JSON in {}: {}", e.context, e.source.text);
  }
  std::string operator()(const HashMismatchError& e) const {
    return fmt::format("hash mismatch for {}: expected {}, got {}", e.what, e.expected, e.actual);
  }
  std::string operator()(const SizeMismatchError& e) const {
    return fmt::format("size mismatch for {}: expected {} bytes, got {}", e.what, e.expected, e.actual);
  }
  std::string operator()(const CancelledError&) const { return "cancelled"; }
  std::string operator()(const NotFoundError& e) const { return fmt::format("not found: {}", e.what); }
  std::string operator()(const InvalidInputError& e) const { return fmt::format("invalid input: {}", e.message); }
  std::string operator()(const InvalidDataError& e) const {
    return fmt::format("invalid data in {}: {}", e.what, e.reason);
  }
  std::string operator()(const AreaError& e) const {
    // With code "c", english "Sentence." and detail "why" the line reads "c: Sentence. (why)";
    // without a detail the brackets vanish too.
    std::string detail = e.detail ? fmt::format(" ({})", *e.detail) : std::string();
    return fmt::format("{}: {}{}", e.said.code, e.said.english, detail);
  }
};

// Adds the quotes without escaping what is inside, so the dump is meant for reading, not for
// parsing back.
std::string quoted(const std::string& s) { return fmt::format("\"{}\"", s); }

// Keeps the list's order and tags each value with its type, as in [("name", Text("a")), ("count",
// Number(3))]; an empty list gives "[]".
std::string dump_params(const Params& params) {
  std::string out = "[";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) out += ", ";
    const auto& p = params[i];
    if (const auto* t = std::get_if<std::string>(&p.value)) {
      out += fmt::format("({}, Text({}))", quoted(p.name), quoted(*t));
    } else {
      // ParamValue has just two alternatives, so after the string test this get can't throw. A
      // third one would make it throw for that type.
      out += fmt::format("({}, Number({}))", quoted(p.name), std::get<std::int64_t>(p.value));
    }
  }
  return out + "]";
}

template <class T>
std::string dump_optional(const std::optional<T>& v) {
  if (!v) return "None";
  // Must be decided at compile time: quoted takes a string, so its branch wouldn't compile for the
  // numeric status. A status of 404 gives Some(404), a detail gives Some("why").
  if constexpr (std::is_same_v<T, std::string>) {
    return fmt::format("Some({})", quoted(*v));
  } else {
    return fmt::format("Some({})", *v);
  }
}

// Doubled braces in the format strings are fmt's escape for a single literal brace.
struct DebugDump {
  std::string operator()(const NetworkError& e) const {
    // Written out here because dump_optional can't format an ErrorSource. Only the first link's
    // text is shown; its cause chain isn't followed.
    std::string source = e.source ? fmt::format("Some({})", quoted(e.source->text)) : "None";
    return fmt::format("Network {{ url: {}, status: {}, source: {} }}", quoted(e.url), dump_optional(e.status),
                       source);
  }
  std::string operator()(const IoError& e) const {
    return fmt::format("Io {{ path: {}, source: {} }}", quoted(e.path.string()), quoted(e.source.text));
  }
  std::string operator()(const JsonError& e) const {
    return fmt::format("Json {{ context: {}, source: {} }}", quoted(e.context), quoted(e.source.text));
  }
  std::string operator()(const HashMismatchError& e) const {
    return fmt::format("HashMismatch {{ what: {}, expected: {}, actual: {} }}", quoted(e.what), quoted(e.expected),
                       quoted(e.actual));
  }
  std::string operator()(const SizeMismatchError& e) const {
    return fmt::format("SizeMismatch {{ what: {}, expected: {}, actual: {} }}", quoted(e.what), e.expected,
                       e.actual);
  }
  std::string operator()(const CancelledError&) const { return "Cancelled"; }
  std::string operator()(const NotFoundError& e) const { return fmt::format("NotFound({})", quoted(e.what)); }
  std::string operator()(const InvalidInputError& e) const {
    return fmt::format("InvalidInput({})", quoted(e.message));
  }
  std::string operator()(const InvalidDataError& e) const {
    return fmt::format("InvalidData {{ what: {}, reason: {} }}", quoted(e.what), quoted(e.reason));
  }
  std::string operator()(const AreaError& e) const {
    return fmt::format("Area {{ said: Phrase {{ code: {}, params: {}, english: {} }}, detail: {} }}",
                       quoted(e.said.code), dump_params(e.said.params), quoted(e.said.english),
                       dump_optional(e.detail));
  }
};

}  // namespace

std::string CoreError::to_string() const { return std::visit(DiagnosticText{}, v_); }

std::string CoreError::debug_dump() const { return std::visit(DebugDump{}, v_); }

// Returns a copy, but the deeper links are shared through their pointers. An empty result can also
// mean a NetworkError that was raised without a source.
std::optional<ErrorSource> CoreError::source() const {
  if (const auto* n = get<NetworkError>()) return n->source;
  // IoSource is a type of its own, so its text and cause are repackaged as an ErrorSource; the
  // error code doesn't come along and has to be read from the IoError.
  if (const auto* i = get<IoError>()) return ErrorSource(i->source.text, i->source.cause);
  if (const auto* j = get<JsonError>()) return j->source;
  return std::nullopt;
}

}  // namespace varu::core
