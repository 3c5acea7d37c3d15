/*
 * Turns a parsed value tree into typed values, or into the text of the first problem met. Scalar
 * readers check kind and range, the list and map readers apply them to each element, and
 * `read_section` matches keys or positions to `SectionField` readers that write into the caller's
 * record. A problem is handed up unchanged through these layers. Fields read before a failure have
 * already been written, so a record is complete only when `read_section` succeeds.
 */
#include "dev/manifest/manifest_values.h"

#include <fmt/format.h>

#include <limits>

#include "core/json/record.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

// A float as the problems write it: shortest text that reads back, with a
// ".0" for a whole number.
std::string float_text(double d) {
  std::string s = YamlValue(d).dump();
  return s;
}

// Works on decoded characters, so white space outside ASCII splits too. Bytes that don't decode
// are kept in the current word.
std::vector<std::string> split_white(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const core::Utf8Step step = core::utf8_decode_at(text, pos);
    if (step.ok && core::unicode_space(step.code_point)) {
      // The test for an empty word makes a run of spaces count as one separator. The `clear` below
      // is needed because a moved-from string has no specified content.
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

std::string describe_value(const YamlValue& v) {
  switch (v.type()) {
    case YamlValue::value_t::null: return "unit value";
    case YamlValue::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case YamlValue::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case YamlValue::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case YamlValue::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case YamlValue::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case YamlValue::value_t::array: return "sequence";
    case YamlValue::value_t::object: return "map";
    default: return "unit value";
  }
}

std::string invalid_type(const YamlValue& v, std::string_view wanted) {
  return fmt::format("invalid type: {}, expected {}", describe_value(v), wanted);
}

std::string invalid_value(const YamlValue& v, std::string_view wanted) {
  return fmt::format("invalid value: {}, expected {}", describe_value(v), wanted);
}

std::string name_list(std::span<const std::string_view> names) { return core::json::expected_names(names); }

ValueRead<std::uint64_t> read_unsigned(const YamlValue& v, std::uint64_t max, std::string_view type_name) {
  // The unsigned test has to come first, because `is_number_integer` is true for unsigned numbers
  // as well. Read as a signed number, 2^63 would turn negative and be refused even for u64.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return std::unexpected(invalid_value(v, type_name));
    return n;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // The sign is tested before the cast: -1 cast to unsigned is 2^64 - 1, which would pass the
    // limit of `read_u64`.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return std::unexpected(invalid_value(v, type_name));
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(invalid_type(v, type_name));
}

ValueRead<std::int64_t> read_signed(const YamlValue& v, std::int64_t min, std::int64_t max,
                                    std::string_view type_name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // Compared as unsigned, so a number above the signed range can't wrap and slip through. This
    // expects `max` not to be negative; `min` isn't looked at here, so the branch counts on it
    // being zero or less.
    if (n > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(v, type_name));
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < min || n > max) return std::unexpected(invalid_value(v, type_name));
    return n;
  }
  return std::unexpected(invalid_type(v, type_name));
}

ValueRead<std::uint32_t> read_u32(const YamlValue& v) {
  auto r = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!r) return std::unexpected(std::move(r).error());
  // The cast loses nothing, since `read_unsigned` has already refused anything above the u32
  // limit.
  return static_cast<std::uint32_t>(*r);
}

ValueRead<std::uint64_t> read_u64(const YamlValue& v) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

ValueRead<std::string> read_text(const YamlValue& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

ValueRead<bool> read_bool(const YamlValue& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

ValueRead<std::size_t> read_variant(const YamlValue& v, std::span<const std::string_view> names) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  const auto& text = v.get_ref<const std::string&>();
  // The result is a position in `names`, so the order of that list is part of what the caller
  // relies on.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return i;
  return std::unexpected(fmt::format("unknown variant `{}`, expected {}", text, name_list(names)));
}

ValueRead<std::vector<std::string>> read_text_list(const YamlValue& v) {
  if (v.is_null()) return std::vector<std::string>();
  if (v.is_string()) return std::vector<std::string>{v.get<std::string>()};
  if (!v.is_array()) return std::unexpected(std::string(kEitherMismatch));
  std::vector<std::string> out;
  for (const auto& element : v) {
    // Elements must be real texts: `[a, 1]` is refused with the same text as a wrong outer kind.
    // `read_arg_list` is looser and takes the 1 as "1".
    if (!element.is_string()) return std::unexpected(std::string(kEitherMismatch));
    out.push_back(element.get<std::string>());
  }
  return out;
}

ValueRead<std::string> read_loose_text(const YamlValue& v) {
  switch (v.type()) {
    case YamlValue::value_t::null: return std::string();
    // Taken with `get`, because `dump` would add quotes and escapes to a text.
    case YamlValue::value_t::string: return v.get<std::string>();
    case YamlValue::value_t::boolean: return std::string(v.get<bool>() ? "true" : "false");
    case YamlValue::value_t::number_integer:
    case YamlValue::value_t::number_unsigned:
    case YamlValue::value_t::number_float: return v.dump();
    // Bytes that aren't UTF-8 show as U+FFFD: a tree built elsewhere may
    // hold them, and the writer would otherwise throw.
    default:
      return std::unexpected(
          fmt::format("expected text, found {}", v.dump(-1, ' ', false, YamlValue::error_handler_t::replace)));
  }
}

ValueRead<std::optional<std::vector<std::string>>> read_arg_list(const YamlValue& v) {
  if (v.is_null()) return std::optional<std::vector<std::string>>();
  // An empty or blank text gives a set but empty list, which the caller can tell from the unset
  // result of null.
  if (v.is_string()) return std::optional<std::vector<std::string>>(split_white(v.get_ref<const std::string&>()));
  if (!v.is_array()) return std::unexpected(std::string(kEitherMismatch));
  std::vector<std::string> out;
  for (const auto& element : v) {
    // List elements are not split: the text "a b" gives two words, while the list element "a b"
    // stays one. That is how an argument with a space in it can be written.
    auto word = read_loose_text(element);
    if (!word) return std::unexpected(std::move(word).error());
    out.push_back(std::move(*word));
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

ValueRead<std::size_t> read_named(const YamlValue& v, std::span<const std::string_view> names) {
  if (v.is_string()) return read_variant(v, names);
  if (!v.is_object()) return std::unexpected(invalid_type(v, "string or map"));
  // Also refuses an empty map, so `begin()` below has an entry to point at.
  if (v.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
  // The key is wrapped as a value so that the map form shares the lookup and the "unknown variant"
  // text with the plain text form.
  auto i = read_variant(YamlValue(v.begin().key()), names);
  if (!i) return i;
  // With a name `x`, `{x: null}` is accepted and `{x: 1}` gives "invalid type: integer `1`,
  // expected unit variant".
  if (!v.begin().value().is_null()) return std::unexpected(invalid_type(v.begin().value(), "unit variant"));
  return i;
}

ValueRead<std::map<std::string, std::string>> read_text_map(const YamlValue& v) {
  std::map<std::string, std::string> out;
  if (v.is_null()) return out;
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  for (const auto& [key, value] : v.items()) {
    // A null value becomes an empty text here, so its key stays in the map. A nested list or map
    // ends the whole read.
    auto text = read_loose_text(value);
    if (!text) return std::unexpected(std::move(text).error());
    out[key] = std::move(*text);
  }
  return out;
}

ValueRead<std::vector<std::string>> read_name_list(const YamlValue& v) {
  return read_elements<std::string>(v, read_text);
}

ValueRead<std::vector<std::string>> read_loose_list(const YamlValue& v) {
  // Needed because `read_elements` refuses null, as `read_name_list` does.
  if (v.is_null()) return std::vector<std::string>();
  return read_elements<std::string>(v, read_loose_text);
}

ValueRead<TaggedValue> read_tagged(const YamlValue& v, std::string_view enum_name,
                                   std::span<const std::string_view> names) {
  // Shared by the three written forms, which differ only in where the name and the body come from.
  // The name may be of any kind here; `read_variant` refuses one that isn't a text.
  const auto tag = [&](const YamlValue& name, YamlValue body) -> ValueRead<TaggedValue> {
    auto i = read_variant(name, names);
    if (!i) return std::unexpected(std::move(i).error());
    return TaggedValue{*i, std::move(body)};
  };
  // The empty map stands for no fields given, so a `read_section` over the body reports a required
  // field as missing.
  if (v.is_string()) return tag(v, YamlValue::object());
  if (v.is_object()) {
    if (!v.contains("type")) return std::unexpected(std::string("missing field `type`"));
    YamlValue body = v;
    // Works on a copy, since `v` is const. Left in, `type` would be refused by `read_section` as
    // an unknown field unless the variant declared it.
    body.erase("type");
    return tag(v["type"], std::move(body));
  }
  if (v.is_array()) {
    if (v.empty()) return std::unexpected(std::string("missing field `type`"));
    // The first element is the name and the rest keep their order: `[x, 1, 2]` gives the body `[1,
    // 2]`, ready to be read by position.
    return tag(v[0], YamlValue(std::vector<YamlValue>(v.begin() + 1, v.end())));
  }
  return std::unexpected(invalid_type(v, fmt::format("internally tagged enum {}", enum_name)));
}

ValueStatus read_section(const YamlValue& v, std::string_view type_name, std::span<const SectionField> fields) {
  // Runs parallel to `fields`; the check for missing keys at the end of the object form depends on
  // it.
  std::vector<bool> given(fields.size(), false);
  const auto read_one = [&](std::size_t i, const YamlValue& value) -> ValueStatus {
    // Returns before the field is marked as given, so in an object a required `path: null` ends as
    // "missing field `path`". The record keeps its default for a skipped field.
    if (value.is_null() && !fields[i].null_reads) return {};
    given[i] = true;
    return fields[i].read(value);
  };
  if (v.is_object()) {
    // Readers run in the order of the object's keys, not of the declaration, so a field's reader
    // can't count on another field having been read.
    for (const auto& [key, value] : v.items()) {
      std::size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      // No declared key matched. The message lists the keys as declared, so reordering `fields`
      // changes its text as well as the meaning of the list form.
      if (i == fields.size()) {
        std::vector<std::string_view> names;
        for (const auto& f : fields) names.push_back(f.key);
        return std::unexpected(fmt::format("unknown field `{}`, expected {}", key, name_list(names)));
      }
      if (auto r = read_one(i, value); !r) return r;
    }
    // Runs after the keys have been read, so an unknown key or a bad value is reported ahead of a
    // missing field.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !given[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
    return {};
  }
  if (v.is_array()) {
    // Has to come before the loop, which uses the same index for `v` and `fields` and would run
    // past the declared ones.
    if (v.size() > fields.size())
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto r = read_one(i, v[i]); !r) return r;
    // Only fields at the end can be left out of a list. One value for four fields passes if the
    // last three are optional; otherwise the text begins "invalid length 1".
    for (std::size_t i = v.size(); i < fields.size(); ++i)
      if (fields[i].required)
        return std::unexpected(
            fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), type_name, fields.size()));
    return {};
  }
  return std::unexpected(invalid_type(v, fmt::format("struct {}", type_name)));
}

}  // namespace varu::dev
