// The one JSON reader of the system: a document parsed once (by its own
// single-pass parser) into a flat list of events that keeps every member,
// repeated keys included, with the line and column where each value ends.
// Typed readers walk it through `Value` views and report errors worded like
// this:
//
//   invalid type: string "x", expected u32 at line 3 column 18
//   missing field `name` at line 7 column 1
//   duplicate field `env` at line 4 column 8
//   trailing characters at line 2 column 1
//
// The same views are built from an already parsed `ordered_json`
// (`Document::from_json`); errors then carry no position.
//
// Typical record reader (see record.h for `read_record`):
//
//   json::Read<Envelope> read_envelope(const json::Value& v) {
//     Envelope e;
//     VARU_TRY_VOID(json::read_record(v, {.name = "Envelope"}, {
//         json::required("signed", e.signed_text),
//         json::required("signatures", e.signatures),
//     }));
//     return e;
//   }
//   core::Result<Envelope> r = json::read_document(bytes, "envelope", read_envelope);
//
// Duplicate keys: the parse keeps them all. Record readers refuse a repeated
// field or let the last one win (`RecordRules::repeated`); generic values
// refuse them or keep the last (`Duplicates`); a reader that treats such a
// value as opaque asks `Value::has_duplicate_keys()`.
//
// Reading never throws; every failure is a `ReadError` value.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json/read_error.h"
#include "core/json/tape.h"

namespace varu::core::json {

using ordered_json = nlohmann::ordered_json;

template <class T>
using Read = std::expected<T, ReadError>;
using ReadStatus = Read<void>;

inline std::unexpected<ReadError> fail(ReadError e) { return std::unexpected<ReadError>(std::move(e)); }

// `r` with its error's member path moved into the message (see
// `ReadError::member_in_message`).
template <class T>
Read<T> located(Read<T> r) {
  if (!r) r.error().member_in_message();
  return r;
}

// What to do with a key given twice in one object when a generic JSON value
// is built (`Value::to_json`). Record readers have their own
// rule per record (see record.h).
enum class Duplicates {
  Refuse,    // "duplicate field `{}`" at the repeated key
  LastWins,  // the later value replaces the earlier one (in the earlier's place)
};

enum class Kind { Null, Bool, Integer, Float, String, Array, Object };

class Value;

// One member of an object as it stands in the text, repeats included.
struct Member {
  std::string_view key;
  Value value() const;
  // An error positioned at this member's key (duplicate or unknown field).
  ReadError error(std::string message) const;

  const internal::Tape* tape = nullptr;
  std::size_t key_index = 0;
};

// An object's members walked in place, without a list (see `Value::members`).
class Members {
 public:
  class iterator {
   public:
    Member operator*() const;
    iterator& operator++();
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    friend class Value;
    iterator(const internal::Tape* tape, std::size_t index) : tape_(tape), index_(index) {}
    const internal::Tape* tape_ = nullptr;
    std::size_t index_ = 0;  // the member's key event
  };
  iterator begin() const { return begin_; }
  iterator end() const { return end_; }

 private:
  friend class Value;
  Members(iterator begin, iterator end) : begin_(begin), end_(end) {}
  iterator begin_;
  iterator end_;
};

// A view of one JSON value inside a `Document`. Cheap to copy; valid while
// the document lives. Scalar accessors check the type and give the reader's
// type error on a mismatch ("invalid type: {found}, expected {expected}").
class Value {
 public:
  Value() = default;  // an empty view: only assign to it

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Integer || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Scalars. `boolean` expects "a boolean", `string` "a string", `f64` "f64".
  Read<bool> boolean() const;
  Read<std::string> string() const;
  Read<double> f64() const;

  // Integers checked against [min, max]. A non-integer (a fraction or
  // exponent included, and integers beyond 64 bits, which the parser holds as
  // floating point) is an invalid type; an integer outside the range is
  // "invalid value: integer `{}`, expected {type_name}".
  Read<std::uint64_t> uint(std::uint64_t max, std::string_view type_name) const;
  Read<std::int64_t> sint(std::int64_t min, std::int64_t max, std::string_view type_name) const;
  // Typed shorthand: u8..u64 and i8..i64 by the C++ type.
  template <class Int>
    requires std::is_integral_v<Int> && (!std::is_same_v<Int, bool>)
  Read<Int> integer() const;

  // Containers, in document order. An object's members include repeated keys.
  // `expected` names the wanted form in the type error.
  Read<std::vector<Value>> array(std::string_view expected = "a sequence") const;
  Read<std::vector<Member>> object(std::string_view expected = "a map") const;
  // The same members as `object`, walked in place: for readers of many small objects.
  Read<Members> members(std::string_view expected = "a map") const;
  std::size_t size() const;  // elements or members; 0 for scalars
  // The value of the member `key` (its last occurrence) of an object; none
  // when the object has no such member or this is no object.
  std::optional<Value> find(std::string_view key) const;

  // The value as a generic JSON value, keys in document order. A repeated key
  // is refused or the later value wins, as `policy` says, in nested objects too.
  Read<ordered_json> to_json(Duplicates policy) const;
  // True when some object in this value (itself or nested) gives a key twice.
  bool has_duplicate_keys() const;

  // How the reader names this value in errors: "null", "boolean `true`",
  // "integer `7`", "floating point `1.5`", "string \"x\"", "sequence", "map".
  std::string describe() const;

  // Errors about this value. `error` is positioned where the value starts
  // (for a container its opening bracket), `error_at_end` where it ends
  // (its closing bracket): missing fields and lengths are found there.
  ReadError error(std::string message) const;
  ReadError error_at_end(std::string message) const;
  ReadError invalid_type(std::string_view expected) const;
  ReadError invalid_value(std::string_view expected) const;

  // True when the document came from text (errors carry positions).
  bool from_text() const;

 private:
  friend class Document;
  friend struct Member;
  Value(const internal::Tape* tape, std::size_t index) : tape_(tape), index_(index) {}

  const internal::Tape* tape_ = nullptr;
  std::size_t index_ = 0;
};

// Limits of the parser. Nesting deeper than `max_depth` fails with
// "recursion limit exceeded" (keeps the readers' recursion bounded).
struct ParseOptions {
  std::size_t max_depth = 128;
};

// A parsed JSON document. Move-only; views stay valid across moves.
class Document {
 public:
  // Parses one JSON value; only white space (space, tab, line feed, carriage
  // return) may follow it, anything else is "trailing characters" at the
  // first such byte. Syntax errors carry line and column; an empty or
  // truncated text is "EOF while parsing a value" and the like.
  static Read<Document> parse(std::string_view text, ParseOptions options = {});
  // Views over an already parsed value (errors carry no position).
  static Document from_json(const ordered_json& value);
  // A copy of `value` as a parse into sorted maps holds it: the members of
  // every object in ascending byte order of their keys, a repeated key once
  // with its last value. Errors carry no position (as from parsed JSON).
  static Document sorted(const Value& value);
  // A copy of `value` as a parse into a generic JSON value holds it: keys in
  // document order, a repeated key once with its last value, in the place of
  // its first. Errors carry no position (as from parsed JSON).
  static Document last_wins(const Value& value);

  Value root() const;

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

 private:
  explicit Document(std::unique_ptr<internal::Tape> tape);
  std::unique_ptr<internal::Tape> tape_;
};

// Reads `value` with `reader` (a callable taking `const Value&` and
// returning `Read<T>`); errors come out as `CoreError::Json` with `context`.
template <class F>
auto read_value(const Value& value, std::string_view context, F&& reader)
    -> Result<typename std::invoke_result_t<F, const Value&>::value_type> {
  auto out = std::forward<F>(reader)(value);
  if (!out) return std::unexpected(out.error().to_core(context));
  if constexpr (std::is_void_v<typename std::invoke_result_t<F, const Value&>::value_type>) {
    return {};
  } else {
    return std::move(*out);
  }
}

// Parses `text` and reads its root with `reader`. Errors, syntax or typed,
// come out as `CoreError::Json` with `context` and the text with its position.
template <class F>
auto read_document(std::string_view text, std::string_view context, F&& reader)
    -> Result<typename std::invoke_result_t<F, const Value&>::value_type> {
  auto doc = Document::parse(text);
  if (!doc) return std::unexpected(doc.error().to_core(context));
  return read_value(doc->root(), context, std::forward<F>(reader));
}

// Reads like `read_document` a document that holds secrets: an error
// gives only its kind and position (`text_without_content`).
template <class F>
auto read_secret_document(std::string_view text, std::string_view context, F&& reader, ParseOptions options = {})
    -> Result<typename std::invoke_result_t<F, const Value&>::value_type> {
  auto doc = Document::parse(text, options);
  if (!doc) return std::unexpected(doc.error().to_core_without_content(context));
  auto out = std::forward<F>(reader)(doc->root());
  if (!out) return std::unexpected(out.error().to_core_without_content(context));
  if constexpr (std::is_void_v<typename std::invoke_result_t<F, const Value&>::value_type>) {
    return {};
  } else {
    return std::move(*out);
  }
}

// Reads an already parsed value with `reader`; errors carry no position.
template <class F>
auto read_value(const ordered_json& value, std::string_view context, F&& reader)
    -> Result<typename std::invoke_result_t<F, const Value&>::value_type> {
  auto doc = Document::from_json(value);
  return read_value(doc.root(), context, std::forward<F>(reader));
}

// ---- the small accessors, inline: readers of large documents call them per member ----

inline Value Member::value() const { return Value(tape, key_index + 1); }

inline Member Members::iterator::operator*() const { return Member{tape_->text(index_), tape_, index_}; }

inline Members::iterator& Members::iterator::operator++() {
  index_ = tape_->next(index_ + 1);
  return *this;
}

inline Kind Value::kind() const {
  switch (tape_->events[index_].kind) {
    case internal::Ev::Null: return Kind::Null;
    case internal::Ev::Bool: return Kind::Bool;
    case internal::Ev::Int:
    case internal::Ev::Uint: return Kind::Integer;
    case internal::Ev::Float: return Kind::Float;
    case internal::Ev::String: return Kind::String;
    case internal::Ev::BeginArray: return Kind::Array;
    case internal::Ev::BeginObject: return Kind::Object;
    default: return Kind::Null;
  }
}

// ---- implementation of the integer shorthand ----

namespace internal {
template <class Int>
constexpr std::string_view int_name() {
  if constexpr (std::is_signed_v<Int>) {
    if constexpr (sizeof(Int) == 1) return "i8";
    if constexpr (sizeof(Int) == 2) return "i16";
    if constexpr (sizeof(Int) == 4) return "i32";
    if constexpr (sizeof(Int) == 8) return "i64";
  } else {
    if constexpr (sizeof(Int) == 1) return "u8";
    if constexpr (sizeof(Int) == 2) return "u16";
    if constexpr (sizeof(Int) == 4) return "u32";
    if constexpr (sizeof(Int) == 8) return "u64";
  }
}
}  // namespace internal

template <class Int>
  requires std::is_integral_v<Int> && (!std::is_same_v<Int, bool>)
Read<Int> Value::integer() const {
  if constexpr (std::is_signed_v<Int>) {
    auto v = sint(std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), internal::int_name<Int>());
    if (!v) return std::unexpected(std::move(v).error());
    return static_cast<Int>(*v);
  } else {
    auto v = uint(std::numeric_limits<Int>::max(), internal::int_name<Int>());
    if (!v) return std::unexpected(std::move(v).error());
    return static_cast<Int>(*v);
  }
}

}  // namespace varu::core::json
