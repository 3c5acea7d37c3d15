// Reading a call's params one key at a time: the one vocabulary of the
// launcher's call surfaces (the dev host's methods, the control endpoint's,
// the MCP tools', and under the front-end commands' decoders).
//
// The params are one JSON value; only an object has keys, so params that
// aren't an object behave as an object without keys, and a key holding null
// counts as missing. A value is read as its kind by the kind's `Reader<T>`
// (record.h: text, flag, integers, lists, records; below: the MCP tools'
// trimmed text and item lists). Each read comes in two forms:
//
//   strict   a value of the wrong kind is refused with "Invalid `{}`: {}."
//            around the kind reader's own message (no position); a missing
//            required value with "`{}` is required."
//   lenient  a value of the wrong kind counts as absent; a missing required
//            value gets the surface's own refusal (by default the strict one)
//
// Every refusal is `invalid_input` with the text as its message. A surface
// that reads its params whole as one record (`ParamReader::arguments`)
// refuses with "Invalid arguments: {}." around the reader's text.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"
#include "core/json/record.h"

namespace varu::core::json {

// A call's params: none when the call had no "params" member.
using Params = std::optional<Value>;

// The value under `key`; none when params aren't an object, the key is
// missing or it holds null.
std::optional<Value> param_value(const Params& params, std::string_view key);

// "`{key}` is required." and "Invalid `{key}`: {reason}.", both `invalid_input`.
CoreError param_required(std::string_view key);
CoreError param_invalid(std::string_view key, const ReadError& error);
// "Invalid arguments: {text}." with the reader's text (its position included).
CoreError arguments_invalid(const ReadError& error);

enum class ParamForm { Strict, Lenient };

// The refusal of a missing required value.
using MissingParam = CoreError (*)(std::string_view key);

// The params of one call read in one form. Cheap to copy; valid while the
// params' document lives.
class ParamReader {
 public:
  explicit ParamReader(Params params, ParamForm form = ParamForm::Strict, MissingParam missing = param_required)
      : params_(std::move(params)), form_(form), missing_(missing) {}

  const Params& params() const { return params_; }
  ParamForm form() const { return form_; }

  // The value under `key` read as `T`; none when absent (or, lenient, of
  // the wrong kind).
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const auto value = param_value(params_, key);
    if (!value) return std::optional<T>();
    auto read = read_as<T>(*value);
    if (read) return std::optional<T>(std::move(*read));
    if (form_ == ParamForm::Lenient) return std::optional<T>();
    return std::unexpected(param_invalid(key, read.error()));
  }

  // The same, refused when there is no value.
  template <class T>
  Result<T> required(std::string_view key) const {
    auto read = optional<T>(key);
    if (!read) return std::unexpected(std::move(read).error());
    if (!*read) return std::unexpected(missing_(key));
    return std::move(**read);
  }

  // A flag: false when absent.
  Result<bool> flag(std::string_view key) const;
  // A JSON value of any kind but null, refused when there is none.
  Result<Value> required_value(std::string_view key) const;
  // A JSON value of any kind but null; none when there is none.
  std::optional<Value> optional_value(std::string_view key) const { return param_value(params_, key); }
  // The same as written JSON, a key repeated inside it keeping its last
  // value; a value that can't be written is "Invalid `{}`: {}.".
  Result<std::optional<ordered_json>> optional_json(std::string_view key) const;

  // The whole params read by `read` (absent params read as null); its
  // failure is "Invalid arguments: {}.".
  template <class T>
  Result<T> arguments(Read<T> (*read)(const Value&)) const {
    auto out = read(params_ ? *params_ : null_value());
    if (!out) return std::unexpected(arguments_invalid(out.error()));
    return std::move(*out);
  }

 private:
  static Value null_value();

  Params params_;
  ParamForm form_;
  MissingParam missing_;
};

// ---- the MCP tools' kinds ----

// A JSON string with white space removed at both ends; empty after trimming
// is of the wrong kind (so, read leniently, absent).
struct TrimmedText {
  std::string text;
  bool operator==(const TrimmedText&) const = default;
};
// The string items of a JSON array, as they are; other items are skipped.
struct TextItems {
  std::vector<std::string> items;
  bool operator==(const TextItems&) const = default;
};
// The string items of a JSON array as they are and its integer items in
// decimal; other items are skipped.
struct ArgItems {
  std::vector<std::string> items;
  bool operator==(const ArgItems&) const = default;
};
// A JSON string as it is (empty kept), or a non-negative integer in decimal.
struct TextOrCount {
  std::string text;
  bool operator==(const TextOrCount&) const = default;
};

template <>
struct Reader<TrimmedText> {
  static Read<TrimmedText> read(const Value& v);
};
template <>
struct Reader<TextItems> {
  static Read<TextItems> read(const Value& v);
};
template <>
struct Reader<ArgItems> {
  static Read<ArgItems> read(const Value& v);
};
template <>
struct Reader<TextOrCount> {
  static Read<TextOrCount> read(const Value& v);
};

}  // namespace varu::core::json
