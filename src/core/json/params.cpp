/*
 * Looks params up by key, words the refusals and reads the kinds that have rules of their own.
 * Lookups by key go through `param_value`, so params that aren't an object, a missing key and a
 * null are one case for the callers.
 */
#include "core/json/params.h"

#include <nlohmann/json.hpp>

#include "core/util/utf8.h"

namespace varu::core::json {

std::optional<Value> param_value(const Params& params, std::string_view key) {
  if (!params || !params->is_object()) return std::nullopt;
  auto value = params->find(key);
  if (!value || value->is_null()) return std::nullopt;
  return value;
}

CoreError param_required(std::string_view key) {
  return CoreError::invalid_input(fmt::format("`{}` is required.", key));
}

CoreError param_invalid(std::string_view key, const ReadError& error) {
  return CoreError::invalid_input(fmt::format("Invalid `{}`: {}.", key, error.message));
}

CoreError arguments_invalid(const ReadError& error) {
  return CoreError::invalid_input(fmt::format("Invalid arguments: {}.", error.text()));
}

// A value of the wrong kind is refused in the strict form, but gives false in the lenient one,
// where `optional` reports it as absent.
Result<bool> ParamReader::flag(std::string_view key) const {
  auto read = optional<bool>(key);
  if (!read) return std::unexpected(std::move(read).error());
  return read->value_or(false);
}

Result<Value> ParamReader::required_value(std::string_view key) const {
  auto value = param_value(params_, key);
  if (!value) return std::unexpected(missing_(key));
  return *value;
}

Result<std::optional<ordered_json>> ParamReader::optional_json(std::string_view key) const {
  const auto value = param_value(params_, key);
  if (!value) return std::optional<ordered_json>();
  // A failure here is refused in both forms, as `form_` isn't consulted.
  auto out = value->to_json(Duplicates::LastWins);
  if (!out) return std::unexpected(param_invalid(key, out.error()));
  return std::optional<ordered_json>(std::move(*out));
}

Value ParamReader::null_value() {
  // Static, so the document outlives each `Value` handed out from it.
  static const Document null_doc = *Document::parse("null");
  return null_doc.root();
}

Read<TrimmedText> Reader<TrimmedText>::read(const Value& v) {
  auto text = v.string();
  if (!text) return std::unexpected(std::move(text).error());
  const std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return fail(v.invalid_value("a text that isn't blank"));
  return TrimmedText{std::string(trimmed)};
}

Read<TextItems> Reader<TextItems>::read(const Value& v) {
  auto elements = v.array();
  if (!elements) return std::unexpected(std::move(elements).error());
  TextItems out;
  for (const Value& el : *elements)
    if (auto s = el.string()) out.items.push_back(std::move(*s));
  return out;
}

Read<ArgItems> Reader<ArgItems>::read(const Value& v) {
  auto elements = v.array();
  if (!elements) return std::unexpected(std::move(elements).error());
  ArgItems out;
  for (const Value& el : *elements) {
    // Unsigned is tried before signed to keep integers above the signed maximum, such as
    // 18446744073709551615; the signed try then takes the negatives, so `["a", 5, -3, true]` gives
    // "a", "5", "-3".
    if (auto s = el.string()) {
      out.items.push_back(std::move(*s));
    } else if (auto u = el.integer<std::uint64_t>()) {
      out.items.push_back(std::to_string(*u));
    } else if (auto i = el.integer<std::int64_t>()) {
      out.items.push_back(std::to_string(*i));
    }
  }
  return out;
}

Read<TextOrCount> Reader<TextOrCount>::read(const Value& v) {
  // A string isn't checked for digits: "007" stays as it is, the integer 7 becomes "7", and -1 is
  // refused.
  if (auto s = v.string()) return TextOrCount{std::move(*s)};
  auto count = v.integer<std::uint64_t>();
  if (!count) return fail(v.invalid_type("a string or a non-negative integer"));
  return TextOrCount{std::to_string(*count)};
}

}  // namespace varu::core::json
