#include "core/json/text_parser.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/hex_digit.h"
#include "core/util/utf8.h"

namespace varu::core::json::internal {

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

  // Four hex digits after "\u"; -1 with `bad_pos` at the byte that isn't one.
  int codepoint(std::size_t& bad_pos) {
    int cp = 0;
    for (int d = 0; d < 4; ++d) {
      if (i_ >= n_) {
        bad_pos = n_ + 1;
        return -1;
      }
      const int h = base::hex_digit_value(text_[i_++]);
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

}  // namespace

std::optional<ReadError> parse_text(Tape& tape, std::string_view text, std::size_t max_depth) {
  if (text.size() > kMaxDocument) return ReadError{"document too large", {}, {}, ReadError::Category::Syntax};
  tape.from_text = true;
  tape.line_starts.push_back(0);
  // An empty view may hold no pointer at all, which memchr must not see.
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end &&
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
    ++p;
    tape.line_starts.push_back(static_cast<std::size_t>(p - text.data()));
  }
  // JSON text has no byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return ReadError{"expected value", tape.position(1), {}, ReadError::Category::Syntax};
  }

  // Room for the usual event density of JSON text (one event per ten or so
  // bytes), so large documents rarely move their events while parsing.
  tape.events.reserve(std::min<std::size_t>(text.size() / 8, std::size_t{1} << 20) + 8);
  tape.strings.assign(text);  // strings are found, or decoded, in place
  TextParser parser(tape, text, max_depth);
  bool ok = false;
  try {
    ok = parser.run();
  } catch (const std::exception& ex) {  // allocation failures
    return ReadError{ex.what(), tape.position(text.size()), {}, ReadError::Category::Syntax};
  }
  if (!ok) return std::move(*parser.error());
  for (std::size_t i = parser.root_end(); i < text.size(); ++i) {
    if (!is_ws(text[i])) return ReadError{"trailing characters", tape.position(i + 1), {}, ReadError::Category::Syntax};
  }
  return std::nullopt;
}

}  // namespace varu::core::json::internal
