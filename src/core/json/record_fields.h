// A record's fields described once, for both directions: the same rows read
// the record (through `read_record`, with its rules and error texts) and
// write it as an `ordered_json` object, keys in row order, absent optionals
// left out, enumerations by their names.
//
//   enum class Shape { Round, Square };
//   constexpr std::array<std::string_view, 2> kShapes = {"round", "square"};
//   struct Token { std::string id; Shape shape{}; std::optional<std::uint32_t> size; };
//
//   template <class Self>  // Token, or const Token for writing
//   json::FieldsFor<Self> token_fields(Self& t) {
//     return {
//         json::rows::required("id", t.id),
//         json::rows::variant("shape", t.shape, kShapes, json::rows::Need::Required),
//         json::rows::field("size", t.size),  // left out when absent
//     };
//   }
//   // reading:  Token t; VARU_TRY_VOID(token_fields(t).read(v, {.name = "Token"}));
//   // writing:  token_fields(std::as_const(t)).write()
//
// Over a const record the rows are its const view: they only write
// (`WriteFields`), so writing never needs a mutable record. A record only
// written describes itself with `WriteFields` over its const self alone.
//
// A struct that several records share keeps its own rows; a record splices
// them in where its keys stand (`Fields::then`).
//
// A record read and written inside others and in lists (`Reader<T>`,
// `Writer<T>`) describes itself beside its type, in its own namespace: one
// `describe` over the record and its const view, found by
// argument-dependent lookup, giving the reading rules and the rows.
//
//   template <json::Over<Token> Self>
//   json::Description<Self> describe(Self& t) {
//     return {.rules = {.name = "Token"}, .fields = token_fields(t)};
//   }
//
// A type with no `describe` has no such reader or writer: the concept
// `Described` refuses it at compile time.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/record.h"
#include "core/json/writer.h"

namespace varu::core::json {

using ordered_json = nlohmann::ordered_json;

// ---- generic writing ----

// Specialise for a type of your own: `static ordered_json write(const T&)`.
// Built in: what the JSON library converts itself (bool, strings, numbers),
// std::vector<T> of any writable T, and records with a `describe`.
template <class T>
struct Writer {
  static ordered_json write(const T& value) { return ordered_json(value); }
};

template <class T>
ordered_json write_as(const T& value) {
  return Writer<T>::write(value);
}

template <class T>
struct Writer<std::vector<T>> {
  static ordered_json write(const std::vector<T>& items) {
    ordered_json out = ordered_json::array();
    for (const T& item : items) out.push_back(write_as<T>(item));
    return out;
  }
};

// ---- rows ----

// One field as written: puts its key into the record's object (or leaves it
// out).
struct WriteRow {
  std::function<void(ordered_json& object)> write;
};

// One field: how to read it (key, reader, whether it must be given) and how
// to put it into the record's object (or leave it out).
struct Row {
  Field read;
  std::function<void(ordered_json& object)> write;

  operator WriteRow() const { return WriteRow{write}; }
};

// The rows of one record as written, in key order: a const record's view.
class WriteFields {
 public:
  WriteFields() = default;
  WriteFields(std::initializer_list<WriteRow> rows);

  WriteFields& then(WriteFields more);
  WriteFields& then(WriteRow row);

  // The record's object, keys in row order.
  ordered_json write() const;
  // Puts the rows' keys into `object`, after those it holds.
  void write_into(ordered_json& object) const;

 private:
  std::vector<std::function<void(ordered_json&)>> writes_;
};

// The rows of one record, in key order.
class Fields {
 public:
  Fields() = default;
  Fields(std::initializer_list<Row> rows);

  // Appends `more`'s rows after these: a shared struct's rows in the place
  // its keys take in this record.
  Fields& then(Fields more);
  Fields& then(Row row);

  // Reads the record with `rules` (see `read_record`).
  ReadStatus read(const Value& v, const RecordRules& rules) const;
  // The record's object, keys in row order.
  ordered_json write() const { return writes_.write(); }
  // Puts the rows' keys into `object`, after those it holds.
  void write_into(ordered_json& object) const { writes_.write_into(object); }

 private:
  std::vector<Field> reads_;
  WriteFields writes_;
};

// The rows over `Self`: `Fields` over a record read and written,
// `WriteFields` over a const one (its writing view).
template <class Self>
using FieldsFor = std::conditional_t<std::is_const_v<Self>, WriteFields, Fields>;
template <class Self>
using RowFor = std::conditional_t<std::is_const_v<Self>, WriteRow, Row>;

// The object of `record` as `describe` gives its rows over the const record.
template <class R, class Describe>
ordered_json write_fields(const R& record, Describe&& describe) {
  return std::forward<Describe>(describe)(record).write();
}

// `Self` is the record `T` or its const view.
template <class Self, class T>
concept Over = std::same_as<std::remove_const_t<Self>, T>;

// What a record's `describe` gives: the rules it is read with (see
// `read_record`) and its rows over `Self`.
template <class Self>
struct Description {
  RecordRules rules;
  FieldsFor<Self> fields;
};

// A record with a `describe` beside it, over the record and its const view.
template <class T>
concept Described = requires(T& record, const T& written) {
  { describe(record) } -> std::same_as<Description<T>>;
  { describe(written) } -> std::same_as<Description<const T>>;
};

template <Described T>
struct Reader<T> {
  static Read<T> read(const Value& v) {
    T record{};
    const Description<T> description = describe(record);
    VARU_TRY_VOID(description.fields.read(v, description.rules));
    return record;
  }
};

template <Described T>
struct Writer<T> {
  static ordered_json write(const T& record) { return describe(record).fields.write(); }
};

namespace rows {

// Whether a field must be given.
enum class Need { Optional, Required };

// When a plain (non-optional) value is left out of the written object.
enum class Omit {
  Never,    // always written
  Default,  // left out when it equals the type's default (an empty text, false, 0)
};

// How an enumeration's name is read.
enum class Spelling {
  StringOrMap,  // `read_variant`: "name" or {"name": null}
  String,       // a JSON string only; anything else an invalid type expecting "a string"
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
void put_value(ordered_json& object, std::string_view key, const T& value, Omit omit) {
  if constexpr (IsOptional<T>::value) {
    if (value) object[std::string(key)] = write_as<typename T::value_type>(*value);
  } else {
    if (omit == Omit::Default && value == T{}) return;
    object[std::string(key)] = write_as<T>(value);
  }
}

ReadStatus read_name(const Value& v, std::span<const std::string_view> names, Spelling spelling, std::size_t& index);

}  // namespace detail

// A field read as `T` into `member` (kept as it is when missing); written
// always, an optional only when it holds a value.
template <class T>
RowFor<T> field(std::string_view key, T& member, Omit omit = Omit::Never) {
  auto write = [key, &member, omit](ordered_json& object) { detail::put_value(object, key, member, omit); };
  if constexpr (std::is_const_v<T>) {
    return WriteRow{std::move(write)};
  } else {
    return Row{json::field(key, member), std::move(write)};
  }
}

namespace detail {

template <class T>
std::function<void(ordered_json&)> put_optional(std::string_view key, const std::optional<T>& member, Absent absent) {
  return [key, &member, absent](ordered_json& object) {
    if (member) {
      object[std::string(key)] = write_as<T>(*member);
    } else if (absent == Absent::Null) {
      object[std::string(key)] = nullptr;
    }
  };
}

template <class E>
std::function<void(ordered_json&)> put_name(std::string_view key, const E& member,
                                            std::span<const std::string_view> names) {
  return [key, &member, names](ordered_json& object) {
    if constexpr (IsOptional<E>::value) {
      if (member) object[std::string(key)] = names[static_cast<std::size_t>(*member)];
    } else {
      object[std::string(key)] = names[static_cast<std::size_t>(member)];
    }
  };
}

}  // namespace detail

// An optional field whose absence is written as `absent` says (null, or the
// key left out).
template <class T>
Row field(std::string_view key, std::optional<T>& member, Absent absent) {
  return Row{json::field(key, member), detail::put_optional(key, member, absent)};
}
template <class T>
WriteRow field(std::string_view key, const std::optional<T>& member, Absent absent) {
  return WriteRow{detail::put_optional(key, member, absent)};
}

// A field that must be given: missing is "missing field `{}`".
template <class T>
RowFor<T> required(std::string_view key, T& member) {
  RowFor<T> row = field(key, member);
  if constexpr (!std::is_const_v<T>) row.read.required = true;
  return row;
}

// An enumeration: the names in the enumeration's order. Written by its name.
template <class E>
  requires(std::is_enum_v<E> && !std::is_const_v<E>)
Row variant(std::string_view key, E& member, std::span<const std::string_view> names, Need need,
            Spelling spelling = Spelling::StringOrMap) {
  return Row{json::custom(
                 key,
                 [&member, names, spelling](const Value& v) -> ReadStatus {
                   std::size_t index = 0;
                   VARU_TRY_VOID(detail::read_name(v, names, spelling, index));
                   member = static_cast<E>(index);
                   return {};
                 },
                 need == Need::Required),
             detail::put_name(key, member, names)};
}
template <class E>
  requires std::is_enum_v<E>
WriteRow variant(std::string_view key, const E& member, std::span<const std::string_view> names, Need,
                 Spelling = Spelling::StringOrMap) {
  return WriteRow{detail::put_name(key, member, names)};
}

// An optional enumeration: null reads as absent; left out when absent.
template <class E>
  requires std::is_enum_v<E>
Row variant(std::string_view key, std::optional<E>& member, std::span<const std::string_view> names,
            Spelling spelling = Spelling::StringOrMap) {
  return Row{json::custom(key,
                          [&member, names, spelling](const Value& v) -> ReadStatus {
                            if (v.is_null()) {
                              member.reset();
                              return {};
                            }
                            std::size_t index = 0;
                            VARU_TRY_VOID(detail::read_name(v, names, spelling, index));
                            member = static_cast<E>(index);
                            return {};
                          }),
             detail::put_name(key, member, names)};
}
template <class E>
  requires std::is_enum_v<E>
WriteRow variant(std::string_view key, const std::optional<E>& member, std::span<const std::string_view> names,
                 Spelling = Spelling::StringOrMap) {
  return WriteRow{detail::put_name(key, member, names)};
}

// A field with a reader and a writer of its own; `write` puts the key (or
// leaves it out).
inline Row custom(std::string_view key, std::function<ReadStatus(const Value&)> read,
                  std::function<void(ordered_json& object)> write, Need need = Need::Optional) {
  return Row{json::custom(key, std::move(read), need == Need::Required), std::move(write)};
}

// The same over one member, for rows over a record or its const view:
// `read(value, member)` reads it (not used over a const member) and
// `write(object, member)` puts the key (or leaves it out).
template <class T, class ReadMember, class WriteMember>
RowFor<T> custom(std::string_view key, T& member, [[maybe_unused]] ReadMember read, WriteMember write,
                 [[maybe_unused]] Need need = Need::Optional) {
  auto put = [&member, write = std::move(write)](ordered_json& object) { write(object, std::as_const(member)); };
  if constexpr (std::is_const_v<T>) {
    return WriteRow{std::move(put)};
  } else {
    return Row{json::custom(
                   key, [&member, read = std::move(read)](const Value& v) -> ReadStatus { return read(v, member); },
                   need == Need::Required),
               std::move(put)};
  }
}

// A key only written (a record's figure that its readers don't take back):
// `write` puts it (or leaves it out); reading skips its value.
inline Row written(std::string_view key, std::function<void(ordered_json& object)> write) {
  return Row{json::custom(key, [](const Value&) -> ReadStatus { return {}; }), std::move(write)};
}

// A key only written, as `write(member)` gives it (an enumeration's name,
// a nested writer's object); an optional member's key left out when absent.
template <class T, class Write>
WriteRow written_by(std::string_view key, const T& member, Write write) {
  return WriteRow{[key, &member, write = std::move(write)](ordered_json& object) {
    if constexpr (detail::IsOptional<T>::value) {
      if (member) object[std::string(key)] = write(*member);
    } else {
      object[std::string(key)] = write(member);
    }
  }};
}

}  // namespace rows

}  // namespace varu::core::json
