#include "core/json/document.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace varu::core::json {

namespace internal {

enum class Ev : std::uint8_t { Null, Bool, Int, Uint, Float, String, Key, BeginObject, EndObject, BeginArray, EndArray };

struct Event {
  Ev kind = Ev::Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string text;        // a string's or a key's decoded text
  std::size_t match = 0;   // Begin*: index of the matching End event
  std::size_t count = 0;   // Begin*: number of elements or members
  std::size_t at = 0;      // bytes consumed when the token ended (text input only)
};

struct Tape {
  std::vector<Event> events;
  std::vector<std::size_t> line_starts;  // byte offset of each line; empty unless from text
  bool from_text = false;

  // Index of the event after the value that starts at `i`.
  std::size_t next(std::size_t i) const {
    const Event& e = events[i];
    return (e.kind == Ev::BeginObject || e.kind == Ev::BeginArray) ? e.match + 1 : i + 1;
  }

  std::optional<Position> position(std::size_t at) const {
    if (!from_text) return std::nullopt;
    if (at == 0) return Position{1, 0};
    const std::size_t idx = at - 1;
    auto it = std::upper_bound(line_starts.begin(), line_starts.end(), idx);
    const std::size_t line = static_cast<std::size_t>(it - line_starts.begin());
    return Position{line, idx - line_starts[line - 1] + 1};
  }
};

}  // namespace internal

using internal::Ev;
using internal::Event;
using internal::Tape;

namespace {

// Input iterator over the text that counts the bytes the lexer has consumed,
// so every SAX event knows where its token ended.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, std::size_t* consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  std::size_t* consumed_;
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Turns nlohmann's parse error into the reader's own wording.
std::string syntax_message(std::string_view what, bool at_eof, bool in_object, bool in_array) {
  auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("unexpected end of input") || at_eof) {
    if (in_object) return "EOF while parsing an object";
    if (in_array) return "EOF while parsing a list";
    return "EOF while parsing a value";
  }
  if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("forbidden character after backslash") || has("'\\u' must be followed")) return "invalid escape";
  if (has("surrogate")) return "lone leading surrogate in hex escape";
  if (has("ill-formed UTF-8")) return "invalid unicode code point";
  if (has("invalid number")) return "invalid number";
  if (has("invalid literal")) return "expected ident";
  if (has("while parsing object key")) return has("unexpected '}'") ? "trailing comma" : "key must be a string";
  if (has("while parsing object separator")) return "expected `:`";
  if (has("while parsing object")) return "expected `,` or `}`";
  if (has("while parsing array")) return "expected `,` or `]`";
  if (has("while parsing value") && has("unexpected ']'") && in_array) return "trailing comma";
  return "expected value";
}

class TapeBuilder {
 public:
  using json_t = nlohmann::ordered_json;

  TapeBuilder(Tape& tape, std::string_view text, const std::size_t& consumed, std::size_t max_depth)
      : tape_(tape), text_(text), consumed_(consumed), max_depth_(max_depth) {}

  bool null() { return scalar(Event{.kind = Ev::Null}, consumed_); }
  bool boolean(bool v) { return scalar(Event{.kind = Ev::Bool, .b = v}, consumed_); }
  bool number_integer(json_t::number_integer_t v) { return scalar(Event{.kind = Ev::Int, .i = v}, number_end()); }
  bool number_unsigned(json_t::number_unsigned_t v) { return scalar(Event{.kind = Ev::Uint, .u = v}, number_end()); }
  bool number_float(json_t::number_float_t v, const json_t::string_t&) {
    return scalar(Event{.kind = Ev::Float, .f = v}, number_end());
  }
  bool string(json_t::string_t& v) {
    Event e{.kind = Ev::String};
    e.text = std::move(v);
    return scalar(std::move(e), consumed_);
  }
  bool binary(json_t::binary_t&) { return true; }  // never produced for JSON text

  bool start_object(std::size_t) { return open(Ev::BeginObject); }
  bool start_array(std::size_t) { return open(Ev::BeginArray); }
  bool end_object() { return close(Ev::EndObject); }
  bool end_array() { return close(Ev::EndArray); }
  bool key(json_t::string_t& k) {
    ++tape_.events[stack_.back()].count;
    Event e{.kind = Ev::Key, .at = consumed_};
    e.text = std::move(k);
    tape_.events.push_back(std::move(e));
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    const std::size_t at = std::min(position, text_.size());
    const bool at_eof = position > text_.size();
    const bool in_object = !stack_.empty() && tape_.events[stack_.back()].kind == Ev::BeginObject;
    const bool in_array = !stack_.empty() && tape_.events[stack_.back()].kind == Ev::BeginArray;
    std::string message = syntax_message(ex.what(), at_eof, in_object, in_array);
    const auto category = message.starts_with("EOF ") ? ReadError::Category::Eof : ReadError::Category::Syntax;
    error_ = ReadError{std::move(message), tape_.position(at), {}, category};
    return false;
  }

  std::optional<ReadError>& error() { return error_; }
  // Byte offset just past the root value.
  std::size_t root_end() const { return tape_.events.empty() ? 0 : tape_.events.back().at; }

 private:
  // The lexer reads one byte past a number unless the text ends there, and
  // that byte may be a digit ("09" is the number 0 and a look-ahead "9"). So
  // the end is found by matching the number grammar from the token's start:
  // the bytes before a number token are never number characters.
  std::size_t number_end() const {
    const std::size_t c = std::min(consumed_, text_.size());
    auto digit = [&](std::size_t i) { return text_[i] >= '0' && text_[i] <= '9'; };
    auto in_number = [&](std::size_t i) {
      const char ch = text_[i];
      return digit(i) || ch == '-' || ch == '+' || ch == '.' || ch == 'e' || ch == 'E';
    };
    std::size_t i = c;
    if (i > 0 && !in_number(i - 1)) --i;  // a look-ahead that is no number character
    while (i > 0 && in_number(i - 1)) --i;
    auto digits = [&] {
      while (i < c && digit(i)) ++i;
    };
    if (i < c && text_[i] == '-') ++i;
    if (i < c && text_[i] == '0')
      ++i;
    else
      digits();
    if (i + 1 < c && text_[i] == '.' && digit(i + 1)) {
      ++i;
      digits();
    }
    if (i < c && (text_[i] == 'e' || text_[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < c && (text_[j] == '+' || text_[j] == '-')) ++j;
      if (j < c && digit(j)) {
        i = j;
        digits();
      }
    }
    return i;
  }

  void count_element() {
    if (!stack_.empty() && tape_.events[stack_.back()].kind == Ev::BeginArray) ++tape_.events[stack_.back()].count;
  }

  bool scalar(Event e, std::size_t at) {
    count_element();
    e.at = at;
    tape_.events.push_back(std::move(e));
    return true;
  }

  bool open(Ev kind) {
    if (stack_.size() >= max_depth_) {
      error_ = ReadError{"recursion limit exceeded", tape_.position(consumed_), {}, ReadError::Category::Syntax};
      return false;
    }
    count_element();
    stack_.push_back(tape_.events.size());
    tape_.events.push_back(Event{.kind = kind, .at = consumed_});
    return true;
  }

  bool close(Ev kind) {
    const std::size_t begin = stack_.back();
    stack_.pop_back();
    tape_.events[begin].match = tape_.events.size();
    tape_.events.push_back(Event{.kind = kind, .at = consumed_});
    return true;
  }

  Tape& tape_;
  std::string_view text_;
  const std::size_t& consumed_;
  std::size_t max_depth_;
  std::vector<std::size_t> stack_;
  std::optional<ReadError> error_;
};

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
      e.text = v.get_ref<const std::string&>();
      ev.push_back(std::move(e));
      return;
    }
    case T::array: {
      const std::size_t begin = ev.size();
      ev.push_back(Event{.kind = Ev::BeginArray, .count = v.size()});
      for (const auto& el : v) append_json(tape, el);
      ev[begin].match = ev.size();
      ev.push_back(Event{.kind = Ev::EndArray});
      return;
    }
    case T::object: {
      const std::size_t begin = ev.size();
      ev.push_back(Event{.kind = Ev::BeginObject, .count = v.size()});
      for (const auto& [k, el] : v.items()) {
        Event key{.kind = Ev::Key};
        key.text = k;
        ev.push_back(std::move(key));
        append_json(tape, el);
      }
      ev[begin].match = ev.size();
      ev.push_back(Event{.kind = Ev::EndObject});
      return;
    }
    default:  // null, discarded, binary
      ev.push_back(Event{.kind = Ev::Null});
      return;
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
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// ---- ReadError ----

std::string ReadError::text() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

std::string ReadError::detail() const {
  if (member.empty()) return text();
  return fmt::format("{} (at `{}`)", text(), member);
}

ReadError& ReadError::in_member(std::string_view key) {
  if (member.empty()) {
    member = key;
  } else if (member.front() == '[') {
    member = fmt::format("{}{}", key, member);
  } else {
    member = fmt::format("{}.{}", key, member);
  }
  return *this;
}

ReadError& ReadError::in_element(std::size_t index) {
  member = member.empty() || member.front() == '[' ? fmt::format("[{}]{}", index, member)
                                                    : fmt::format("[{}].{}", index, member);
  return *this;
}

CoreError ReadError::to_core(std::string_view context) const { return CoreError::json(std::string(context), text()); }

// ---- Member ----

Value Member::value() const { return Value(tape, key_index + 1); }

ReadError Member::error(std::string message) const {
  return ReadError{std::move(message), tape->position(tape->events[key_index].at)};
}

// ---- Value ----

Kind Value::kind() const {
  switch (tape_->events[index_].kind) {
    case Ev::Null: return Kind::Null;
    case Ev::Bool: return Kind::Bool;
    case Ev::Int:
    case Ev::Uint: return Kind::Integer;
    case Ev::Float: return Kind::Float;
    case Ev::String: return Kind::String;
    case Ev::BeginArray: return Kind::Array;
    case Ev::BeginObject: return Kind::Object;
    default: return Kind::Null;
  }
}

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
    case Ev::String: return "string " + escape_debug(e.text);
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
  return ReadError{std::move(message), tape_->position(tape_->events[container ? e.match : index_].at)};
}

ReadError Value::invalid_type(std::string_view expected) const {
  return error(fmt::format("invalid type: {}, expected {}", describe(), expected));
}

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
  return e.text;
}

Read<double> Value::f64() const {
  const Event& e = tape_->events[index_];
  switch (e.kind) {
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
  for (std::size_t i = index_ + 1; i < e.match; i = tape_->next(i)) out.push_back(Value(tape_, i));
  return out;
}

Read<std::vector<Member>> Value::object(std::string_view expected) const {
  const Event& e = tape_->events[index_];
  if (e.kind != Ev::BeginObject) return fail(invalid_type(expected));
  std::vector<Member> out;
  out.reserve(e.count);
  for (std::size_t i = index_ + 1; i < e.match; i = tape_->next(i + 1)) {
    out.push_back(Member{tape_->events[i].text, tape_, i});
  }
  return out;
}

Read<ordered_json> Value::to_json(Duplicates policy) const {
  const Event& e = tape_->events[index_];
  switch (e.kind) {
    case Ev::Bool: return ordered_json(e.b);
    case Ev::Int: return ordered_json(e.i);
    case Ev::Uint: return ordered_json(e.u);
    case Ev::Float: return ordered_json(e.f);
    case Ev::String: return ordered_json(e.text);
    case Ev::BeginArray: {
      ordered_json out = ordered_json::array();
      for (std::size_t i = index_ + 1; i < e.match; i = tape_->next(i)) {
        auto el = Value(tape_, i).to_json(policy);
        if (!el) return fail(std::move(el.error().in_element(out.size())));
        out.push_back(std::move(*el));
      }
      return out;
    }
    case Ev::BeginObject: {
      ordered_json out = ordered_json::object();
      for (std::size_t i = index_ + 1; i < e.match; i = tape_->next(i + 1)) {
        const std::string& key = tape_->events[i].text;
        if (policy == Duplicates::Refuse && out.contains(key)) {
          return fail(std::move(Member{key, tape_, i}.error(fmt::format("duplicate field `{}`", key)).in_member(key)));
        }
        auto el = Value(tape_, i + 1).to_json(policy);
        if (!el) return fail(std::move(el.error().in_member(key)));
        out[key] = std::move(*el);
      }
      return out;
    }
    default: return ordered_json(nullptr);
  }
}

bool Value::has_duplicate_keys() const {
  const std::size_t end = tape_->next(index_);
  for (std::size_t i = index_; i < end; ++i) {
    const Event& e = tape_->events[i];
    if (e.kind != Ev::BeginObject || e.count < 2) continue;
    std::unordered_set<std::string_view> seen;
    for (std::size_t k = i + 1; k < e.match; k = tape_->next(k + 1)) {
      if (!seen.insert(tape_->events[k].text).second) return true;
    }
  }
  return false;
}

// ---- Document ----

Document::Document(std::unique_ptr<Tape> tape) : tape_(std::move(tape)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Value Document::root() const { return Value(tape_.get(), 0); }

Read<Document> Document::parse(std::string_view text, ParseOptions options) {
  auto tape = std::make_unique<Tape>();
  tape->from_text = true;
  tape->line_starts.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') tape->line_starts.push_back(i + 1);
  }
  // The lexer would skip a byte order mark; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(ReadError{"expected value", tape->position(1), {}, ReadError::Category::Syntax});
  }

  std::size_t consumed = 0;
  TapeBuilder builder(*tape, text, consumed, options.max_depth);
  bool ok = false;
  try {
    ok = ordered_json::sax_parse(CountingIterator(text.data(), &consumed),
                                 CountingIterator(text.data() + text.size(), &consumed), &builder,
                                 nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception& ex) {
    return fail(ReadError{ex.what(), tape->position(std::min(consumed, text.size())), {}, ReadError::Category::Syntax});
  }
  if (!ok) {
    if (builder.error()) return fail(std::move(*builder.error()));
    return fail(ReadError{"EOF while parsing a value", tape->position(text.size()), {}, ReadError::Category::Eof});
  }
  for (std::size_t i = builder.root_end(); i < text.size(); ++i) {
    if (!is_ws(text[i])) {
      return fail(ReadError{"trailing characters", tape->position(i + 1), {}, ReadError::Category::Syntax});
    }
  }
  return Document(std::move(tape));
}

Document Document::from_json(const ordered_json& value) {
  auto tape = std::make_unique<Tape>();
  append_json(*tape, value);
  return Document(std::move(tape));
}

Read<ordered_json> parse_json(std::string_view text, Duplicates policy) {
  auto doc = Document::parse(text);
  if (!doc) return fail(std::move(doc).error());
  return doc->root().to_json(policy);
}

Result<ordered_json> parse_json(std::string_view text, Duplicates policy, std::string_view context) {
  auto v = parse_json(text, policy);
  if (!v) return std::unexpected(v.error().to_core(context));
  return std::move(*v);
}

}  // namespace varu::core::json
