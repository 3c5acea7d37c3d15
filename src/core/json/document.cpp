#include "core/json/document.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/tape.h"
#include "core/util/utf8.h"

namespace varu::core::json {


using internal::begin_event;
using internal::Ev;
using internal::Event;
using internal::index_of;
using internal::kMaxDocument;
using internal::Tape;

std::optional<Position> Tape::position(std::size_t at) const {
  if (!from_text) return std::nullopt;
  if (at == 0) return Position{1, 0};
  const std::size_t idx = at - 1;
  auto it = std::upper_bound(line_starts.begin(), line_starts.end(), idx);
  const std::size_t line = static_cast<std::size_t>(it - line_starts.begin());
  return Position{line, idx - line_starts[line - 1] + 1};
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The C locale for number text, whatever locale the process runs in.
locale_t c_numeric_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// Parses JSON text straight onto a tape. Errors are reported where the
// offending token ends (or at the byte that broke it), with the wording of
// the reader's other errors.
class TextParser {
 public:
  TextParser(Tape& tape, std::string_view text, std::size_t max_depth)
      : tape_(tape), text_(text), n_(text.size()), max_depth_(max_depth) {}

  // Reads one value from the start of the text. False with `error()` set
  // when the text isn't a JSON value; what follows the value is not read.
  bool run() {
    // A leading 0xEF must start a byte order mark (a whole one is refused by
    // the caller); a broken one is not a value.
    if (n_ > 0 && static_cast<unsigned char>(text_[0]) == 0xEF) {
      const std::size_t bad = (n_ < 2 || static_cast<unsigned char>(text_[1]) != 0xBB) ? 2 : 3;
      return fail(lex_error(Lex::BadBom, std::min(bad, n_ + 1)), Ctx::Value);
    }
    Token t = scan();
    for (;;) {
      // A value starts with `t`.
      switch (t.type) {
        case Tok::BeginObject:
          if (!open(Ev::BeginObject, t.pos)) return false;
          t = scan();
          if (t.type == Tok::EndObject) {
            close(Ev::EndObject, t.pos);
            break;
          }
          if (!member_key(t)) return false;
          continue;
        case Tok::BeginArray:
          if (!open(Ev::BeginArray, t.pos)) return false;
          t = scan();
          if (t.type == Tok::EndArray) {
            close(Ev::EndArray, t.pos);
            break;
          }
          continue;
        case Tok::String: {
          Event e{.kind = Ev::String};
          tape_.set_text_at(e, text_at_, text_size_);
          scalar(e, t.pos);
          break;
        }
        case Tok::Int: scalar(Event{.kind = Ev::Int, .i = number_.i}, t.pos); break;
        case Tok::Uint: scalar(Event{.kind = Ev::Uint, .u = number_.u}, t.pos); break;
        case Tok::Float:
          // A number past the range of a double is refused, not made infinite.
          if (!std::isfinite(number_.f)) return fail(lex_error(Lex::Overflow, t.pos), Ctx::Value);
          scalar(Event{.kind = Ev::Float, .f = number_.f}, t.pos);
          break;
        case Tok::True: scalar(Event{.kind = Ev::Bool, .b = true}, t.pos); break;
        case Tok::False: scalar(Event{.kind = Ev::Bool, .b = false}, t.pos); break;
        case Tok::Null: scalar(Event{.kind = Ev::Null}, t.pos); break;
        default: return fail(t, Ctx::Value);
      }
      // A value ended: close the containers it completes, then find the next.
      for (;;) {
        if (stack_.empty()) return true;
        const bool in_array = tape_.events[stack_.back()].kind == Ev::BeginArray;
        if (i_ < n_ && text_[i_] == ',') {  // mostly right after the value
          ++i_;
          t.type = Tok::Comma;
        } else {
          t = scan();
        }
        if (t.type == Tok::Comma) {
          t = scan();
          if (!in_array && !member_key(t)) return false;
          break;
        }
        if (t.type == (in_array ? Tok::EndArray : Tok::EndObject)) {
          close(in_array ? Ev::EndArray : Ev::EndObject, t.pos);
          continue;
        }
        return fail(t, in_array ? Ctx::Array : Ctx::Object);
      }
    }
  }

  std::optional<ReadError>& error() { return error_; }
  // Byte offset just past the root value.
  std::size_t root_end() const { return tape_.events.empty() ? 0 : tape_.events.back().at; }

 private:
  enum class Tok : std::uint8_t {
    BeginObject, EndObject, BeginArray, EndArray, Colon, Comma,
    String, Int, Uint, Float, True, False, Null, End, Error
  };
  enum class Lex : std::uint8_t {
    None, MissingQuote, ControlChar, BadEscape, Surrogate, BadUtf8, BadNumber, BadLiteral, BadBom, Overflow
  };
  enum class Ctx : std::uint8_t { Value, ObjectKey, ObjectSeparator, Object, Array };

  // `pos` is the 1-based offset of the token's last byte, or of the byte
  // that broke it; n + 1 means the text ended first. Small enough to come
  // back in registers: a number's value is left in `number_`.
  struct Token {
    Tok type = Tok::End;
    Lex lexer = Lex::None;
    std::size_t pos = 0;
  };

  // After '{' or ',' in an object: the key `t`, its ':' and the first token
  // of its value, left in `t`.
  bool member_key(Token& t) {
    if (t.type != Tok::String) return fail(t, Ctx::ObjectKey);
    ++tape_.events[stack_.back()].count;
    Event e{.kind = Ev::Key, .at = index_of(t.pos)};
    tape_.set_text_at(e, text_at_, text_size_);
    tape_.events.push_back(e);
    if (i_ < n_ && text_[i_] == ':') {  // mostly right after the key
      ++i_;
    } else {
      t = scan();
      if (t.type != Tok::Colon) return fail(t, Ctx::ObjectSeparator);
    }
    t = scan();
    return true;
  }

  Token scan() {
    while (i_ < n_ && is_ws(text_[i_])) ++i_;
    if (i_ == n_) return Token{.type = Tok::End, .pos = n_ + 1};
    const char c = text_[i_];
    auto one = [&](Tok type) {
      ++i_;
      return Token{.type = type, .pos = i_};
    };
    switch (c) {
      case '{': return one(Tok::BeginObject);
      case '}': return one(Tok::EndObject);
      case '[': return one(Tok::BeginArray);
      case ']': return one(Tok::EndArray);
      case ':': return one(Tok::Colon);
      case ',': return one(Tok::Comma);
      case '"': return scan_string();
      case 't': return scan_literal("true", Tok::True);
      case 'f': return scan_literal("false", Tok::False);
      case 'n': return scan_literal("null", Tok::Null);
      case '\0': return Token{.type = Tok::End, .pos = i_ + 1};  // a NUL byte ends the text here
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return scan_number();
        ++i_;
        return lex_error(Lex::BadLiteral, i_);
    }
  }

  static Token lex_error(Lex kind, std::size_t pos) { return Token{.type = Tok::Error, .lexer = kind, .pos = pos}; }

  Token scan_literal(std::string_view word, Tok type) {
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (i_ + k >= n_) return lex_error(Lex::BadLiteral, n_ + 1);
      if (text_[i_ + k] != word[k]) return lex_error(Lex::BadLiteral, i_ + k + 1);
    }
    i_ += word.size();
    return Token{.type = type, .pos = i_};
  }

  Token scan_number() {
    const std::size_t start = i_;
    std::size_t k = i_;
    auto at = [&](std::size_t j) { return j < n_ ? text_[j] : '\0'; };
    auto digit = [&](std::size_t j) { return j < n_ && text_[j] >= '0' && text_[j] <= '9'; };
    auto bad = [&](std::size_t j) { return lex_error(Lex::BadNumber, std::min(j, n_) + 1); };
    bool integer = true;
    const bool negative = at(k) == '-';
    if (negative) {
      ++k;
      if (!digit(k)) return bad(k);
    }
    if (at(k) == '0') {
      ++k;
    } else {
      while (digit(k)) ++k;
    }
    if (at(k) == '.') {
      integer = false;
      ++k;
      if (!digit(k)) return bad(k);
      while (digit(k)) ++k;
    }
    if (at(k) == 'e' || at(k) == 'E') {
      integer = false;
      ++k;
      if (at(k) == '+' || at(k) == '-') {
        ++k;
        if (!digit(k)) return bad(k);
      } else if (!digit(k)) {
        return bad(k);
      }
      while (digit(k)) ++k;
    }
    i_ = k;
    const char* first = text_.data() + start;
    const char* last = text_.data() + k;
    Token t{.pos = k};
    if (integer) {
      if (negative) {
        auto [ptr, ec] = std::from_chars(first, last, number_.i);
        if (ec == std::errc() && ptr == last) {
          t.type = Tok::Int;
          return t;
        }
      } else {
        auto [ptr, ec] = std::from_chars(first, last, number_.u);
        if (ec == std::errc() && ptr == last) {
          t.type = Tok::Uint;
          return t;
        }
      }
    }
    // Fractions, exponents and integers too large for 64 bits; out of range
    // gives infinity or zero as strtod does.
    const std::string number(first, last);
    number_.f = strtod_l(number.c_str(), nullptr, c_numeric_locale());
    t.type = Tok::Float;
    return t;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u"; -1 with `bad_pos` at the byte that isn't one.
  int codepoint(std::size_t& bad_pos) {
    int cp = 0;
    for (int d = 0; d < 4; ++d) {
      if (i_ >= n_) {
        bad_pos = n_ + 1;
        return -1;
      }
      const int h = hex_digit(text_[i_++]);
      if (h < 0) {
        bad_pos = i_;
        return -1;
      }
      cp = cp * 16 + h;
    }
    return cp;
  }

  // A UTF-8 sequence starting at `i_` is copied when well formed (no
  // overlong forms, surrogates or values past U+10FFFF); else the error is
  // at the first byte that breaks it.
  std::optional<Token> utf8_sequence() {
    const Utf8Step step = utf8_decode_at(text_, i_);
    if (!step.ok) {
      const auto lead = static_cast<unsigned char>(text_[i_]);
      const bool lead_ok = lead >= 0xC2 && lead <= 0xF4;
      return lex_error(Lex::BadUtf8, lead_ok ? i_ + step.length + 1 : i_ + 1);
    }
    buf_.append(text_.data() + i_, step.length);
    i_ += step.length;
    return std::nullopt;
  }

  static bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c < 0x80; }

  // Moves `i_` past a run of plain bytes (printable ASCII but the quote and
  // the backslash), a block at a time, stopping right at the first byte that
  // ends the run: strings are most of the bytes of large documents.
  void skip_plain() {
#if defined(__SSE2__)
    // As signed bytes, control bytes and bytes from 0x80 up are all below 0x20.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (i_ + 16 <= n_) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + i_));
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)), _mm_cmplt_epi8(w, space));
      if (const int mask = _mm_movemask_epi8(stop); mask != 0) {
        i_ += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        return;
      }
      i_ += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t ones = 0x0101010101010101ULL;
      constexpr std::uint64_t highs = 0x8080808080808080ULL;
      // High bit of a byte set when the byte is below `below`; a byte above
      // such a one may be marked too, but never one before it, so the lowest
      // mark is the first stopping byte.
      auto below = [](std::uint64_t w, std::uint64_t below) { return (w - ones * below) & ~w & highs; };
      while (i_ + 8 <= n_) {
        std::uint64_t w;
        std::memcpy(&w, text_.data() + i_, 8);
        const std::uint64_t stop =
            below(w, 0x20) | (w & highs) | below(w ^ (ones * '"'), 1) | below(w ^ (ones * '\\'), 1);
        if (stop != 0) {
          i_ += static_cast<std::size_t>(std::countr_zero(stop)) / 8;
          return;
        }
        i_ += 8;
      }
    }
    while (i_ < n_ && plain(static_cast<unsigned char>(text_[i_]))) ++i_;
  }

  // A string token. Its text is left at `text_at_` in the tape's strings,
  // which start as a copy of the input: a string without escapes is already
  // there; a decoded one is written over its own escaped form, which is
  // never shorter.

  Token scan_string() {
    ++i_;  // the opening quote
    const std::size_t body = i_;
    skip_plain();
    text_at_ = body;
    if (i_ < n_ && text_[i_] == '"') {
      text_size_ = i_ - body;
      ++i_;
      return Token{.type = Tok::String, .pos = i_};
    }
    buf_.assign(text_.data() + body, i_ - body);
    for (;;) {
      if (i_ >= n_) return lex_error(Lex::MissingQuote, n_ + 1);
      const auto c = static_cast<unsigned char>(text_[i_]);
      if (plain(c)) {
        const std::size_t from = i_;
        skip_plain();
        buf_.append(text_.data() + from, i_ - from);
        continue;
      }
      if (c == '"') {
        std::memcpy(tape_.strings.data() + body, buf_.data(), buf_.size());
        text_size_ = buf_.size();
        ++i_;
        return Token{.type = Tok::String, .pos = i_};
      }
      if (c < 0x20) return lex_error(Lex::ControlChar, i_ + 1);
      if (c >= 0x80) {
        if (auto broken = utf8_sequence()) return *broken;
        continue;
      }
      // A backslash.
      ++i_;
      if (i_ >= n_) return lex_error(Lex::BadEscape, n_ + 1);
      const char e = text_[i_++];
      switch (e) {
        case '"': buf_.push_back('"'); break;
        case '\\': buf_.push_back('\\'); break;
        case '/': buf_.push_back('/'); break;
        case 'b': buf_.push_back('\b'); break;
        case 'f': buf_.push_back('\f'); break;
        case 'n': buf_.push_back('\n'); break;
        case 'r': buf_.push_back('\r'); break;
        case 't': buf_.push_back('\t'); break;
        case 'u': {
          std::size_t bad_pos = 0;
          const int first = codepoint(bad_pos);
          if (first < 0) return lex_error(Lex::BadEscape, bad_pos);
          char32_t cp = static_cast<char32_t>(first);
          if (first >= 0xD800 && first <= 0xDBFF) {
            // A leading surrogate must be followed by "\u" and a trailing one.
            for (char want : {'\\', 'u'}) {
              if (i_ >= n_) return lex_error(Lex::Surrogate, n_ + 1);
              if (text_[i_++] != want) return lex_error(Lex::Surrogate, i_);
            }
            const int second = codepoint(bad_pos);
            if (second < 0) return lex_error(Lex::BadEscape, bad_pos);
            if (second < 0xDC00 || second > 0xDFFF) return lex_error(Lex::Surrogate, i_);
            cp = 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (static_cast<char32_t>(second) - 0xDC00);
          } else if (first >= 0xDC00 && first <= 0xDFFF) {
            return lex_error(Lex::Surrogate, i_);
          }
          utf8_append(buf_, cp);
          break;
        }
        default: return lex_error(Lex::BadEscape, i_);
      }
    }
  }

  void count_element() {
    if (!stack_.empty() && tape_.events[stack_.back()].kind == Ev::BeginArray) ++tape_.events[stack_.back()].count;
  }

  void scalar(Event e, std::size_t at) {
    count_element();
    e.at = index_of(at);
    tape_.events.push_back(e);
  }

  bool open(Ev kind, std::size_t at) {
    if (stack_.size() >= max_depth_) {
      error_ = ReadError{"recursion limit exceeded", tape_.position(at), {}, ReadError::Category::Syntax};
      return false;
    }
    count_element();
    stack_.push_back(tape_.events.size());
    tape_.events.push_back(Event{.kind = kind, .at = index_of(at)});
    return true;
  }

  void close(Ev kind, std::size_t at) {
    const std::size_t begin = stack_.back();
    stack_.pop_back();
    tape_.events[begin].match = index_of(tape_.events.size());
    tape_.events.push_back(Event{.kind = kind, .at = index_of(at)});
  }

  // The error for token `t` met where `ctx` was expected.
  bool fail(const Token& t, Ctx ctx) {
    const bool at_eof = t.pos > n_;
    const bool in_object = !stack_.empty() && tape_.events[stack_.back()].kind == Ev::BeginObject;
    const bool in_array = !stack_.empty() && tape_.events[stack_.back()].kind == Ev::BeginArray;
    auto eof_message = [&] {
      if (in_object) return "EOF while parsing an object";
      if (in_array) return "EOF while parsing a list";
      return "EOF while parsing a value";
    };
    std::string message;
    if (t.lexer == Lex::MissingQuote) {
      message = "EOF while parsing a string";
    } else if (at_eof || t.type == Tok::End) {
      message = eof_message();
    } else {
      switch (t.lexer) {
        case Lex::ControlChar: message = "control character (\\u0000-\\u001F) found while parsing a string"; break;
        case Lex::BadEscape: message = "invalid escape"; break;
        case Lex::Surrogate: message = "lone leading surrogate in hex escape"; break;
        case Lex::BadUtf8: message = "invalid unicode code point"; break;
        case Lex::BadNumber: message = "invalid number"; break;
        case Lex::BadLiteral: message = "expected ident"; break;
        default:
          switch (ctx) {
            case Ctx::ObjectKey: message = t.type == Tok::EndObject ? "trailing comma" : "key must be a string"; break;
            case Ctx::ObjectSeparator: message = "expected `:`"; break;
            case Ctx::Object: message = "expected `,` or `}`"; break;
            case Ctx::Array: message = "expected `,` or `]`"; break;
            case Ctx::Value:
              message = (t.type == Tok::EndArray && in_array) ? "trailing comma" : "expected value";
              break;
          }
      }
    }
    const auto category = message.starts_with("EOF ") ? ReadError::Category::Eof : ReadError::Category::Syntax;
    error_ = ReadError{std::move(message), tape_.position(std::min(t.pos, n_)), {}, category};
    return false;
  }

  Tape& tape_;
  std::string_view text_;
  std::size_t n_;
  std::size_t max_depth_;
  std::size_t i_ = 0;  // next byte to read
  std::vector<std::size_t> stack_;
  std::optional<ReadError> error_;
  // The last string token's text: where it stands in the tape's strings, and
  // the decoding of one with escapes.
  std::size_t text_at_ = 0;
  std::size_t text_size_ = 0;
  std::string buf_;
  // The last number token's value, by its type.
  union {
    std::int64_t i = 0;
    std::uint64_t u;
    double f;
  } number_;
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
      tape.set_text(e, v.get_ref<const std::string&>());
      ev.push_back(e);
      return;
    }
    case T::array: {
      const std::size_t begin = ev.size();
      ev.push_back(begin_event(Ev::BeginArray, v.size()));
      for (const auto& el : v) append_json(tape, el);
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
          if (m + 1 < members.size() && members[m + 1].first == members[m].first) continue;
          members[kept++] = members[m];
        }
        members.resize(kept);
      } else {
        std::unordered_map<std::string_view, std::size_t> place;  // key -> its slot in `members`
        for (std::size_t k = i + 1; k < e.match; k = in.next(k + 1)) {
          const auto [it, fresh] = place.try_emplace(in.text(k), members.size());
          if (fresh) members.emplace_back(in.text(k), k);
          else members[it->second].second = k;
        }
      }
      const std::size_t begin = ev.size();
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

ReadError& ReadError::member_in_message() {
  if (!member.empty()) {
    message += fmt::format(" (at `{}`)", member);
    member.clear();
  }
  return *this;
}

CoreError ReadError::to_core(std::string_view context) const { return CoreError::json(std::string(context), text()); }

std::string ReadError::text_without_content() const {
  std::string_view kind = category == Category::Syntax ? "not JSON"
                          : category == Category::Eof  ? "ends before its value does"
                                                       : "a value that doesn't fit the record";
  if (!position) return std::string(kind);
  return fmt::format("{} at line {} column {}", kind, position->line, position->column);
}

CoreError ReadError::to_core_without_content(std::string_view context) const {
  return CoreError::json(std::string(context), text_without_content());
}

// ---- Member ----

ReadError Member::error(std::string message) const {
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
  return std::string(tape_->text(e));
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
    out.push_back(Member{tape_->text(i), tape_, i});
  }
  return out;
}

Read<Members> Value::members(std::string_view expected) const {
  const Event& e = tape_->events[index_];
  if (e.kind != Ev::BeginObject) return fail(invalid_type(expected));
  return Members(Members::iterator(tape_, index_ + 1), Members::iterator(tape_, e.match));
}

std::optional<Value> Value::find(std::string_view key) const {
  const Event& e = tape_->events[index_];
  if (e.kind != Ev::BeginObject) return std::nullopt;
  std::optional<Value> found;
  for (std::size_t i = index_ + 1; i < e.match; i = tape_->next(i + 1)) {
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
      if (!seen.insert(tape_->text(k)).second) return true;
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
  if (text.size() > kMaxDocument) return fail(ReadError{"document too large", {}, {}, ReadError::Category::Syntax});
  auto tape = std::make_unique<Tape>();
  tape->from_text = true;
  tape->line_starts.push_back(0);
  for (const char* p = text.data(), *end = p + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr;) {
    ++p;
    tape->line_starts.push_back(static_cast<std::size_t>(p - text.data()));
  }
  // JSON text has no byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(ReadError{"expected value", tape->position(1), {}, ReadError::Category::Syntax});
  }

  // Room for the usual event density of JSON text (one event per ten or so
  // bytes), so large documents rarely move their events while parsing.
  tape->events.reserve(std::min<std::size_t>(text.size() / 8, std::size_t{1} << 20) + 8);
  tape->strings.assign(text);  // strings are found, or decoded, in place
  TextParser parser(*tape, text, options.max_depth);
  bool ok = false;
  try {
    ok = parser.run();
  } catch (const std::exception& ex) {  // allocation failures
    return fail(ReadError{ex.what(), tape->position(text.size()), {}, ReadError::Category::Syntax});
  }
  if (!ok) return fail(std::move(*parser.error()));
  for (std::size_t i = parser.root_end(); i < text.size(); ++i) {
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

Document Document::sorted(const Value& value) {
  auto tape = std::make_unique<Tape>();
  append_deduplicated(*tape, *value.tape_, value.index_, KeyOrder::Sorted);
  return Document(std::move(tape));
}

Document Document::last_wins(const Value& value) {
  auto tape = std::make_unique<Tape>();
  append_deduplicated(*tape, *value.tape_, value.index_, KeyOrder::Document);
  return Document(std::move(tape));
}

}  // namespace varu::core::json
