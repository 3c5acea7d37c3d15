// Reading a manifest's value tree into typed sections, with the texts of
// its problems:
//
//   invalid type: string "x", expected u32
//   invalid value: integer `-1`, expected u32
//   missing field `path`
//   unknown field `dir`, expected one of `path`, `group`, `id`
//   unknown variant `Env`, expected `env` or `launcher`
//   invalid length 1, expected struct ListedServer with 4 elements
//   data did not match any variant of untagged enum Either
//
// A section is an object of declared keys, or a list of its values in the
// declared order. A key given null reads as absent. The shared value forms:
// `TextList` (one text or a list of texts), `LooseText` (a scalar as text)
// and `ArgList` (a command's words).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dev/records/yaml_value.h"

namespace varu::dev {

// The first problem met while reading, as one text.
template <class T>
using ValueRead = core::TextResult<T>;
using ValueStatus = ValueRead<void>;

inline constexpr std::string_view kEitherMismatch = "data did not match any variant of untagged enum Either";

// How a problem names what it met: "integer `1`", "floating point `1.5`",
// "boolean `true`", "string \"x\"", "unit value", "sequence", "map".
std::string describe_value(const YamlValue& v);

// "invalid type: {met}, expected {wanted}" and "invalid value: ...".
std::string invalid_type(const YamlValue& v, std::string_view wanted);
std::string invalid_value(const YamlValue& v, std::string_view wanted);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// Scalars. Integers are checked against their type's range ("u32", "u64",
// "usize", "i32"): a float or another kind is an invalid type, an integer
// outside the range an invalid value.
ValueRead<std::uint64_t> read_unsigned(const YamlValue& v, std::uint64_t max, std::string_view type_name);
ValueRead<std::int64_t> read_signed(const YamlValue& v, std::int64_t min, std::int64_t max, std::string_view type_name);
ValueRead<std::uint32_t> read_u32(const YamlValue& v);
ValueRead<std::uint64_t> read_u64(const YamlValue& v);
ValueRead<std::string> read_text(const YamlValue& v);  // expects "a string"
ValueRead<bool> read_bool(const YamlValue& v);         // expects "a boolean"

// One of `names` (exact), given as a text; its index.
ValueRead<std::size_t> read_variant(const YamlValue& v, std::span<const std::string_view> names);

// `TextList`: a text as a list of one, or a list of texts; null is empty.
ValueRead<std::vector<std::string>> read_text_list(const YamlValue& v);

// `LooseText`: a text as it is, a number as its decimal text, a boolean as
// "true" or "false", null as ""; a list or object is "expected text, found
// {compact JSON}".
ValueRead<std::string> read_loose_text(const YamlValue& v);

// `ArgList`: a text split at runs of Unicode white space (no quoting), or a
// list of `LooseText`; null is none.
ValueRead<std::optional<std::vector<std::string>>> read_arg_list(const YamlValue& v);

// A unit variant by name: one of `names` as a text, or a map holding that
// one name with a null value; any other value "invalid type: {}, expected
// string or map".
ValueRead<std::size_t> read_named(const YamlValue& v, std::span<const std::string_view> names);

// A map of names to `LooseText` values; null is empty, another value
// "invalid type: {}, expected a map".
ValueRead<std::map<std::string, std::string>> read_text_map(const YamlValue& v);

// A list of texts, null refused: "a sequence", each element "a string".
ValueRead<std::vector<std::string>> read_name_list(const YamlValue& v);

// A list of `LooseText` values; null is empty, another value "a sequence".
ValueRead<std::vector<std::string>> read_loose_list(const YamlValue& v);

// An internally tagged variant: a text names the variant alone; a map holds
// the name under `type` and the variant's fields beside it; a list holds the
// name and then the fields' values. Any other value is "invalid type: {},
// expected internally tagged enum {enum_name}".
struct TaggedValue {
  std::size_t variant = 0;
  YamlValue body;  // the fields: a map or a list
};
ValueRead<TaggedValue> read_tagged(const YamlValue& v, std::string_view enum_name,
                                   std::span<const std::string_view> names);

// One declared key of a section: how its value is read into the record
// being built, and whether it must be given. A field with `null_reads` gets
// null handed to it instead of being taken as absent.
struct SectionField {
  std::string_view key;
  std::function<ValueStatus(const YamlValue&)> read;
  bool required = false;
  bool null_reads = false;
};

// A field read by `read(value)` into `out`.
template <class T, class Read>
SectionField field(std::string_view key, T& out, Read read, bool required = false) {
  return SectionField{key,
                      [&out, read](const YamlValue& v) -> ValueStatus {
                        auto r = read(v);
                        if (!r) return std::unexpected(std::move(r).error());
                        out = std::move(*r);
                        return {};
                      },
                      required};
}

// A field whose reader is handed null too (`null_reads`) instead of null
// being taken as absent.
template <class T, class Read>
SectionField null_reading_field(std::string_view key, T& out, Read read) {
  SectionField f = field(key, out, std::move(read));
  f.null_reads = true;
  return f;
}

// A field of an optional record member: given, it is read and set.
template <class T, class Read>
SectionField optional_field(std::string_view key, std::optional<T>& out, Read read) {
  return SectionField{key, [&out, read](const YamlValue& v) -> ValueStatus {
                        auto r = read(v);
                        if (!r) return std::unexpected(std::move(r).error());
                        out = std::move(*r);
                        return {};
                      }};
}

// Reads a section named `type_name` ("ServersSpec": types are expected as
// "struct ServersSpec"). An object's keys are taken in their (byte) order,
// an undeclared one refused; a list gives the fields in declared order. A
// required field not given: "missing field `{}`" for an object, "invalid
// length {given}, expected struct {} with {fields} elements" for a list.
ValueStatus read_section(const YamlValue& v, std::string_view type_name, std::span<const SectionField> fields);
inline ValueStatus read_section(const YamlValue& v, std::string_view type_name,
                                std::initializer_list<SectionField> fields) {
  return read_section(v, type_name, std::span<const SectionField>(fields.begin(), fields.size()));
}

// The entries of an object (keys in byte order), each read by `read`.
template <class T, class Read>
ValueRead<std::vector<std::pair<std::string, T>>> read_entries(const YamlValue& v, Read read) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  std::vector<std::pair<std::string, T>> out;
  for (const auto& [key, value] : v.items()) {
    auto r = read(value);
    if (!r) return std::unexpected(std::move(r).error());
    out.emplace_back(key, std::move(*r));
  }
  return out;
}

// The elements of a list, each read by `read`.
template <class T, class Read>
ValueRead<std::vector<T>> read_elements(const YamlValue& v, Read read) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  for (const auto& element : v) {
    auto r = read(element);
    if (!r) return std::unexpected(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace varu::dev
