// Small UTF-8 helpers shared by the digest, NBT and path-display code:
// decoding one sequence, validity, lossy conversion and encoding.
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

}  // namespace varu::core
