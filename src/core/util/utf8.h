// Small UTF-8 helpers shared by the digest, NBT and path-display code:
// decoding one sequence, validity, lossy conversion and encoding, and the
// Unicode white space every trim of the launcher takes off, and the control
// characters names and texts from outside refuse or drop.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varu::core {

// One decoded sequence: the code point, or -1 for an ill-formed one, and the
// bytes it covers. An ill-formed sequence covers its maximal invalid subpart
// (at least one byte), so lossy decoding replaces each with one U+FFFD.
struct Utf8Step {
  char32_t code_point;  // valid only when ok
  std::size_t length;
  bool ok;
};

// Decodes the sequence starting at text[pos]; pos must be inside text.
Utf8Step utf8_decode_at(std::string_view text, std::size_t pos);

// True when every byte is part of a well-formed UTF-8 sequence.
bool utf8_valid(std::string_view text);

// The text with each ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Appends the UTF-8 form of a code point (surrogates are written as U+FFFD).
void utf8_append(std::string& out, char32_t code_point);

// The Unicode White_Space property: ASCII space and \t to \r, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool unicode_space(char32_t c);

// The Unicode control characters (general category Cc): C0 U+0000 to U+001F,
// DEL U+007F and C1 U+0080 to U+009F.
constexpr bool unicode_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The first `n` characters (code points; an ill-formed subpart counts as
// one) of a text.
std::string_view utf8_first_chars(std::string_view text, std::size_t n);

// The text without leading and trailing Unicode white space; an ill-formed
// sequence counts as text.
std::string_view trim_unicode(std::string_view s);
// The same, as a string of its own.
std::string trimmed_unicode(std::string_view s);

}  // namespace varu::core
