// Typed reading on top of document.h: records (struct-like objects, also
// accepted as arrays of their field values), enumerations, lists, optional
// values and integer-keyed maps, with the reader's error texts:
//
//   missing field `{}`                      a required field not given
//   duplicate field `{}`                    a field given twice (unless last wins)
//   unknown field `{}`, expected {}         an undeclared key, where refused
//   unknown variant `{}`, expected {}       an enumeration name outside its set
//   invalid length {}, expected {}          an array form too short (or too long,
//                                           for values read from parsed JSON)
//   trailing characters                     an array form too long (text input)
//   invalid type: {}, expected struct Name  a record given as another JSON type
//
// Example:
//
//   struct Resolution { std::uint32_t width = 0, height = 0; };
//   json::ReadStatus read_resolution(const json::Value& v, Resolution& r) {
//     return json::read_record(v, {.name = "Resolution"}, {
//         json::required("width", r.width),
//         json::required("height", r.height),
//     });
//   }
//   // and, to use Resolution inside other records and lists:
//   template <> struct json::Reader<Resolution> {
//     static json::Read<Resolution> read(const json::Value& v) {
//       Resolution r; VARU_TRY_VOID(read_resolution(v, r)); return r; }
//   };
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/document.h"

namespace varu::core::json {

// ---- generic typed reading ----

// Specialise for a type of your own: `static Read<T> read(const Value&)`.
// Built in: bool, std::string, integers (by their C++ type: u8..u64, i8..i64),
// double, std::optional<T> (null reads as absent), std::vector<T> (a JSON
// array; the first bad element ends reading).
template <class T>
struct Reader;

template <class T>
Read<T> read_as(const Value& v) {
  return Reader<T>::read(v);
}

template <>
struct Reader<bool> {
  static Read<bool> read(const Value& v) { return v.boolean(); }
};
template <>
struct Reader<std::string> {
  static Read<std::string> read(const Value& v) { return v.string(); }
};
template <>
struct Reader<double> {
  static Read<double> read(const Value& v) { return v.f64(); }
};
template <class Int>
  requires std::is_integral_v<Int> && (!std::is_same_v<Int, bool>)
struct Reader<Int> {
  static Read<Int> read(const Value& v) { return v.integer<Int>(); }
};
template <class T>
struct Reader<std::optional<T>> {
  static Read<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = read_as<T>(v);
    if (!inner) return std::unexpected(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
};
template <class T>
struct Reader<std::vector<T>> {
  static Read<std::vector<T>> read(const Value& v) {
    auto elements = v.array();
    if (!elements) return std::unexpected(std::move(elements).error());
    std::vector<T> out;
    out.reserve(elements->size());
    for (const Value& el : *elements) {
      auto item = read_as<T>(el);
      if (!item) return std::unexpected(std::move(item.error().in_element(out.size())));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// ---- records ----

// One field of a record: its key, how to read its value (the callable stores
// into the record being built), and whether it must be given.
struct Field {
  std::string_view key;
  std::function<ReadStatus(const Value&)> read;
  bool required = false;
};

// A field read as `T` into `out`; when missing, `out` keeps what it holds
// (so initialise the record with its defaults first).
template <class T>
Field field(std::string_view key, T& out) {
  return Field{key, [&out](const Value& v) -> ReadStatus {
                 auto r = read_as<T>(v);
                 if (!r) return std::unexpected(std::move(r).error());
                 out = std::move(*r);
                 return {};
               }};
}

// A field that must be given: missing is "missing field `{}`".
template <class T>
Field required(std::string_view key, T& out) {
  Field f = field(key, out);
  f.required = true;
  return f;
}

// A field read by a callable of your own (`ReadStatus(const Value&)`).
inline Field custom(std::string_view key, std::function<ReadStatus(const Value&)> read, bool required = false) {
  return Field{key, std::move(read), required};
}

enum class RepeatedFields {
  Refuse,    // "duplicate field `{}`" at the second occurrence
  LastWins,  // the field is read again; the later value stays
};

enum class UnknownFields {
  Skip,    // skipped with their value, whatever it is
  Refuse,  // "unknown field `{}`, expected {}" listing the declared keys
};

struct RecordRules {
  std::string_view name;  // type errors expect "struct {name}"
  RepeatedFields repeated = RepeatedFields::Refuse;
  UnknownFields unknown = UnknownFields::Skip;
  // Also accept a JSON array of the field values in field order; elements
  // not given keep their defaults, unless a required field is left out.
  bool positional = true;
  // Surplus elements of the array form are "invalid length {given},
  // expected fewer elements in array" from text too (the form call params
  // answer in, whatever document they came in).
  bool surplus_as_length = false;
};

// Reads a record. Object members are taken in document order, each handed to
// its field's reader; the first failure ends reading, with the field's key
// put in front of the error's member path. Required fields not
// given fail with "missing field `{}`" (the first in field order) after the
// object has been read. With the array form, a required field past the end
// is "invalid length {given}, expected struct {name} with {count} elements";
// surplus elements are "trailing characters" from text and "invalid length
// {given}, expected fewer elements in array" from parsed JSON (or with
// `surplus_as_length`).
ReadStatus read_record(const Value& v, const RecordRules& rules, std::span<const Field> fields);
inline ReadStatus read_record(const Value& v, const RecordRules& rules, std::initializer_list<Field> fields) {
  return read_record(v, rules, std::span<const Field>(fields.begin(), fields.size()));
}

// ---- enumerations ----

// "`a`" for one name, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
std::string expected_names(std::span<const std::string_view> names);

// Reads one of `names` (exact case) and gives its index. Accepted: a JSON
// string holding the name, or an object whose single member has the name as
// key and null as value. An unknown name is "unknown variant `{}`, expected
// {names}"; an object without exactly one member is "invalid value: map,
// expected map with a single key"; a single member holding anything but null
// is an invalid type expecting "unit"; any other JSON type an invalid type
// expecting "string or map".
Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names);
inline Read<std::size_t> read_variant(const Value& v, std::initializer_list<std::string_view> names) {
  return read_variant(v, std::span<const std::string_view>(names.begin(), names.size()));
}

// ---- lenient lookups ----

// The member `key` of an object (its last occurrence) when it is a string;
// none for anything else.
std::optional<std::string> string_member(const Value& value, std::string_view key);

// ---- integer keys ----

// Reads an object key that must be a JSON integer literal (no sign for
// unsigned, no leading zeros, no white space) within [0, max]. A key that is
// no integer is "invalid value: expected key to be a number in quotes"; one
// out of range is "invalid value: integer `{}`, expected {type_name}".
// Errors are positioned at the key.
Read<std::uint64_t> uint_key(const Member& m, std::uint64_t max, std::string_view type_name);

}  // namespace varu::core::json
