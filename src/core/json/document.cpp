/*
 * Reads, converts and rewrites JSON through a flat `Tape` of events that a `Document` owns and a
 * `Value` points into by index. Parsing or `append_json` fills the tape; a container's opening
 * event holds the index of its closing one in `match`, and a key is followed directly by its
 * value, so walks can step over whole values with `next`. Typed reads return the value or an error
 * with its position, and `append_deduplicated` writes a copy without repeated keys to another
 * tape. A `Value` or `Member` must not outlive the tape it points into.
 */
#include "core/json/document.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/json/tape.h"
#include "core/json/text_parser.h"

namespace varu::core::json {

using internal::begin_event;
using internal::Ev;
using internal::Event;
using internal::index_of;
using internal::Tape;

namespace {


void append_json(Tape& tape, const ordered_json& v) {
  using T = ordered_json::value_t;
  auto& ev = tape.events;
  switch (v.type()) {
    case T::boolean:
      ev.push_back(Event{.kind = Ev::Bool, .b = v.get<bool>()});
      return;
    case T::number_integer:
      ev.push_back(Event{.kind = Ev::Int, .i = v.get<std::int64_t>()});
      return;
    case T::number_unsigned:
      ev.push_back(Event{.kind = Ev::Uint, .u = v.get<std::uint64_t>()});
      return;
    case T::number_float:
      ev.push_back(Event{.kind = Ev::Float, .f = v.get<double>()});
      return;
    case T::string: {
      Event e{.kind = Ev::String};
      tape.set_text(e, v.get_ref<const std::string&>());
      ev.push_back(e);
      return;
    }
    case T::array: {
      const std::size_t begin = ev.size();
      ev.push_back(begin_event(Ev::BeginArray, v.size()));
      for (const auto& el : v) append_json(tape, el);
      // The closing event's index is known only now. For [1,2] starting at 0 the elements sit at 1
      // and 2, and `match` becomes 3. The opening event is reached by index because the pushes in
      // between may have moved the storage.
      ev[begin].match = index_of(ev.size());
      ev.push_back(Event{.kind = Ev::EndArray});
      return;
    }
    case T::object: {
      const std::size_t begin = ev.size();
      ev.push_back(begin_event(Ev::BeginObject, v.size()));
      for (const auto& [k, el] : v.items()) {
        Event key{.kind = Ev::Key};
        tape.set_text(key, k);
        ev.push_back(key);
        append_json(tape, el);
      }
      ev[begin].match = index_of(ev.size());
      ev.push_back(Event{.kind = Ev::EndObject});
      return;
    }
    default:  // null, discarded, binary
      ev.push_back(Event{.kind = Ev::Null});
      return;
  }
}

enum class KeyOrder {
  Sorted,    // ascending byte order of the keys
  Document,  // as given, a repeated key in the place of its first occurrence
};

// Copies the value at `i` of `in` to `out`, the members of every object in
// `order` and a repeated key once, with its last value.
void append_deduplicated(Tape& out, const Tape& in, std::size_t i, KeyOrder order) {
  auto& ev = out.events;
  // `e` refers into `in.events`, so `in` and `out` must be different tapes: a push onto the same
  // one could leave it dangling.
  const Event& e = in.events[i];
  switch (e.kind) {
    case Ev::String: {
      Event copy{.kind = Ev::String};
      out.set_text(copy, in.text(e));
      ev.push_back(copy);
      return;
    }
    case Ev::BeginArray: {
      const std::size_t begin = ev.size();
      ev.push_back(begin_event(Ev::BeginArray, e.count));
      for (std::size_t k = i + 1; k < e.match; k = in.next(k)) append_deduplicated(out, in, k, order);
      ev[begin].match = index_of(ev.size());
      ev.push_back(Event{.kind = Ev::EndArray});
      return;
    }
    case Ev::BeginObject: {
      // (key, index of its key event) of the members to copy.
      std::vector<std::pair<std::string_view, std::size_t>> members;
      members.reserve(e.count);
      if (order == KeyOrder::Sorted) {
        // Stably sorted: the last of equal keys wins.
        for (std::size_t k = i + 1; k < e.match; k = in.next(k + 1)) members.emplace_back(in.text(k), k);
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::size_t kept = 0;
        for (std::size_t m = 0; m < members.size(); ++m) {
          // Of a run of equal keys the last is kept: {"b":1,"a":2,"b":3} sorts to a, b, b and ends
          // as a:2, b:3. Without a stable sort the later b might not come last.
          if (m + 1 < members.size() && members[m + 1].first == members[m].first) continue;
          members[kept++] = members[m];
        }
        members.resize(kept);
      } else {
        std::unordered_map<std::string_view, std::size_t> place;  // key -> its slot in `members`
        for (std::size_t k = i + 1; k < e.match; k = in.next(k + 1)) {
          // A repeated key points its existing slot at the newer event, so {"b":1,"a":2,"b":3}
          // ends as b:3, a:2.
          const auto [it, fresh] = place.try_emplace(in.text(k), members.size());
          if (fresh) members.emplace_back(in.text(k), k);
          else members[it->second].second = k;
        }
      }
      const std::size_t begin = ev.size();
      // The count is filled in below, as the members kept can be fewer than `e.count`.
      ev.push_back(begin_event(Ev::BeginObject, 0));
      std::size_t count = 0;
      for (const auto& [name, k] : members) {
        Event key{.kind = Ev::Key};
        out.set_text(key, name);
        ev.push_back(key);
        append_deduplicated(out, in, k + 1, order);
        ++count;
      }
      ev[begin].count = index_of(count);
      ev[begin].match = index_of(ev.size());
      ev.push_back(Event{.kind = Ev::EndObject});
      return;
    }
    default: {  // scalars keep their kind and value
      Event copy = e;
      // `at` leads to a place in the source of `in`, which means nothing on the new tape.
      copy.at = 0;
      ev.push_back(copy);
      return;
    }
  }
}

std::string escape_debug(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string format_float(double f) {
  std::string s = fmt::format("{}", f);
  // Digits and a sign alone would read as an integer: 3.0 prints as "3" and becomes "3.0", while
  // "0.5", "1e+20" and "nan" hold other characters and stay as they are.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// ---- Member ----

ReadError Member::error(std::string message) const {
  // Points at the key, where `Value::error` points at the value.
  return ReadError{std::move(message), tape->position(tape->events[key_index].at)};
}

// ---- Value ----

bool Value::from_text() const { return tape_->from_text; }

std::size_t Value::size() const {
  const Event& e = tape_->events[index_];
  return (e.kind == Ev::BeginArray || e.kind == Ev::BeginObject) ? e.count : 0;
}

std::string Value::describe() const {
  const Event& e = tape_->events[index_];
  switch (e.kind) {
    case Ev::Bool: return fmt::format("boolean `{}`", e.b);
    case Ev::Int: return fmt::format("integer `{}`", e.i);
    case Ev::Uint: return fmt::format("integer `{}`", e.u);
    case Ev::Float: return fmt::format("floating point `{}`", format_float(e.f));
    case Ev::String: return "string " + escape_debug(tape_->text(e));
    case Ev::BeginArray: return "sequence";
    case Ev::BeginObject: return "map";
    default: return "null";
  }
}

ReadError Value::error(std::string message) const {
  return ReadError{std::move(message), tape_->position(tape_->events[index_].at)};
}

ReadError Value::error_at_end(std::string message) const {
  const Event& e = tape_->events[index_];
  const bool container = e.kind == Ev::BeginArray || e.kind == Ev::BeginObject;
  // A container's end is its closing event; a scalar has none, so its own place is used, as in
  // `error`.
  return ReadError{std::move(message), tape_->position(tape_->events[container ? e.match : index_].at)};
}

ReadError Value::invalid_type(std::string_view expected) const {
  return error(fmt::format("invalid type: {}, expected {}", describe(), expected));
}

// For a value of the right kind that is out of range, where `invalid_type` is for the wrong kind:
// with a maximum of 255, the number 256 ends here and the string "5" there.
ReadError Value::invalid_value(std::string_view expected) const {
  return error(fmt::format("invalid value: {}, expected {}", describe(), expected));
}

Read<bool> Value::boolean() const {
  const Event& e = tape_->events[index_];
  if (e.kind != Ev::Bool) return fail(invalid_type("a boolean"));
  return e.b;
}

Read<std::string> Value::string() const {
  const Event& e = tape_->events[index_];
  if (e.kind != Ev::String) return fail(invalid_type("a string"));
  return std::string(tape_->text(e));
}

Read<double> Value::f64() const {
  const Event& e = tape_->events[index_];
  switch (e.kind) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Ev::Int: return static_cast<double>(e.i);
    case Ev::Uint: return static_cast<double>(e.u);
    case Ev::Float: return e.f;
    default: return fail(invalid_type("f64"));
  }
}

Read<std::uint64_t> Value::uint(std::uint64_t max, std::string_view type_name) const {
  const Event& e = tape_->events[index_];
  if (e.kind == Ev::Uint) {
    if (e.u > max) return fail(invalid_value(type_name));
    return e.u;
  }
  if (e.kind == Ev::Int) {
    // With the largest `max`, -1 cast to unsigned would pass, so the sign is tested first. An Int
    // event may also hold a number that isn't negative, so both integer kinds are read.
    if (e.i < 0 || static_cast<std::uint64_t>(e.i) > max) return fail(invalid_value(type_name));
    return static_cast<std::uint64_t>(e.i);
  }
  return fail(invalid_type(type_name));
}

Read<std::int64_t> Value::sint(std::int64_t min, std::int64_t max, std::string_view type_name) const {
  const Event& e = tape_->events[index_];
  if (e.kind == Ev::Int) {
    if (e.i < min || e.i > max) return fail(invalid_value(type_name));
    return e.i;
  }
  if (e.kind == Ev::Uint) {
    // A negative `max` cast to unsigned becomes huge and would let the value through, so it is
    // tested first. Past this line `e.u` fits in a signed integer, which makes the next casts
    // exact.
    if (max < 0 || e.u > static_cast<std::uint64_t>(max)) return fail(invalid_value(type_name));
    if (static_cast<std::int64_t>(e.u) < min) return fail(invalid_value(type_name));
    return static_cast<std::int64_t>(e.u);
  }
  return fail(invalid_type(type_name));
}

Read<std::vector<Value>> Value::array(std::string_view expected) const {
  const Event& e = tape_->events[index_];
  if (e.kind != Ev::BeginArray) return fail(invalid_type(expected));
  std::vector<Value> out;
  out.reserve(e.count);
  // `next` skips whatever an element contains, so nested values aren't listed: [[1,2],3] gives
  // two.
  for (std::size_t i = index_ + 1; i < e.match; i = tape_->next(i)) out.push_back(Value(tape_, i));
  return out;
}

Read<std::vector<Member>> Value::object(std::string_view expected) const {
  const Event& e = tape_->events[index_];
  if (e.kind != Ev::BeginObject) return fail(invalid_type(expected));
  std::vector<Member> out;
  out.reserve(e.count);
  // `i` is a key and `i + 1` its value, so stepping on from the value lands on the next key. A
  // repeated key is listed as often as it occurs.
  for (std::size_t i = index_ + 1; i < e.match; i = tape_->next(i + 1)) {
    out.push_back(Member{tape_->text(i), tape_, i});
  }
  return out;
}

Read<Members> Value::members(std::string_view expected) const {
  const Event& e = tape_->events[index_];
  if (e.kind != Ev::BeginObject) return fail(invalid_type(expected));
  // Walks the tape in place, without the vector that `object` builds. In an empty object the
  // closing event follows the opening one directly, so both iterators start out equal.
  return Members(Members::iterator(tape_, index_ + 1), Members::iterator(tape_, e.match));
}

std::optional<Value> Value::find(std::string_view key) const {
  const Event& e = tape_->events[index_];
  if (e.kind != Ev::BeginObject) return std::nullopt;
  std::optional<Value> found;
  for (std::size_t i = index_ + 1; i < e.match; i = tape_->next(i + 1)) {
    // The loop runs to the end so that the last of repeated keys wins. A key whose value is null
    // still gives a `Value`; an absent key gives none.
    if (tape_->text(i) == key) found = Value(tape_, i + 1);
  }
  return found;
}

Read<ordered_json> Value::to_json(Duplicates policy) const {
  const Event& e = tape_->events[index_];
  switch (e.kind) {
    case Ev::Bool: return ordered_json(e.b);
    case Ev::Int: return ordered_json(e.i);
    case Ev::Uint: return ordered_json(e.u);
    case Ev::Float: return ordered_json(e.f);
    case Ev::String: return ordered_json(std::string(tape_->text(e)));
    case Ev::BeginArray: {
      ordered_json out = ordered_json::array();
      for (std::size_t i = index_ + 1; i < e.match; i = tape_->next(i)) {
        auto el = Value(tape_, i).to_json(policy);
        // `out` holds the elements converted so far, so its size is the index of the failing one.
        // Each enclosing level adds its own step to the error on the way out.
        if (!el) return fail(std::move(el.error().in_element(out.size())));
        out.push_back(std::move(*el));
      }
      return out;
    }
    case Ev::BeginObject: {
      ordered_json out = ordered_json::object();
      for (std::size_t i = index_ + 1; i < e.match; i = tape_->next(i + 1)) {
        const std::string key(tape_->text(i));
        if (policy == Duplicates::Refuse && out.contains(key)) {
          return fail(std::move(Member{key, tape_, i}.error(fmt::format("duplicate field `{}`", key)).in_member(key)));
        }
        auto el = Value(tape_, i + 1).to_json(policy);
        if (!el) return fail(std::move(el.error().in_member(key)));
        // `ordered_json` keeps insertion order, so a repeated key gets its new value in its first
        // place, the same result as `last_wins`.
        out[key] = std::move(*el);
      }
      return out;
    }
    default: return ordered_json(nullptr);
  }
}

bool Value::has_duplicate_keys() const {
  const std::size_t end = tape_->next(index_);
  // Steps event by event, not with `next`, so that nested objects are met without recursion. Keys
  // are compared within one object, so {"a":{"a":1}} has no duplicate.
  for (std::size_t i = index_; i < end; ++i) {
    const Event& e = tape_->events[i];
    if (e.kind != Ev::BeginObject || e.count < 2) continue;
    std::unordered_set<std::string_view> seen;
    for (std::size_t k = i + 1; k < e.match; k = tape_->next(k + 1)) {
      if (!seen.insert(tape_->text(k)).second) return true;
    }
  }
  return false;
}

// ---- Document ----

Document::Document(std::unique_ptr<Tape> tape) : tape_(std::move(tape)) {}
// The tape keeps its heap address when a document moves, so values taken earlier stay usable; a
// moved-from document has no tape and must not be asked for its root.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Value Document::root() const { return Value(tape_.get(), 0); }

Read<Document> Document::parse(std::string_view text, ParseOptions options) {
  auto tape = std::make_unique<Tape>();
  // On failure the partly filled tape is dropped here, so no half-read document gets out.
  if (auto error = internal::parse_text(*tape, text, options.max_depth)) return fail(std::move(*error));
  return Document(std::move(tape));
}

Document Document::from_json(const ordered_json& value) {
  auto tape = std::make_unique<Tape>();
  append_json(*tape, value);
  return Document(std::move(tape));
}

Document Document::sorted(const Value& value) {
  auto tape = std::make_unique<Tape>();
  // `value` may sit anywhere in its document; its copy becomes the root of the new one.
  append_deduplicated(*tape, *value.tape_, value.index_, KeyOrder::Sorted);
  return Document(std::move(tape));
}

Document Document::last_wins(const Value& value) {
  auto tape = std::make_unique<Tape>();
  append_deduplicated(*tape, *value.tape_, value.index_, KeyOrder::Document);
  return Document(std::move(tape));
}

}  // namespace varu::core::json
