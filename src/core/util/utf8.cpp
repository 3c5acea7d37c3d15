/*
 * Decodes, checks, repairs, encodes and trims UTF-8 held in plain byte strings. `utf8_decode_at`
 * holds the rules for what is well formed, and the functions that walk a text step by the length
 * it returns, which is at least one byte even for bad input, so the walks end. `utf8_valid` passes
 * over runs of ASCII without it.
 */
#include "core/util/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varu::core {

Utf8Step utf8_decode_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t need;
  char32_t cp;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    // A smaller second byte would encode a value below U+0800, which has a shorter form; F0 below
    // is limited the same way for values under U+10000.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1, false};
  }

  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= text.size()) return {0, i - pos, false};
    const std::uint8_t b = byte(i);
    const std::uint8_t min = k == 0 ? lo : 0x80;
    const std::uint8_t max = k == 0 ? hi : 0xBF;
    // The offending byte isn't counted, so it is read again as the start of the next sequence: E2
    // 28 covers one byte, and 28 then decodes as "(".
    if (b < min || b > max) return {0, i - pos, false};
    // Six bits are added for each byte: E2 82 AC grows from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

bool utf8_valid(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII, the common case, sixteen or eight bytes at a time.
#if defined(__SSE2__)
    if (text.size() - pos >= 16 &&
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos))) == 0) {
      pos += 16;
      continue;
    }
#endif
    if (text.size() - pos >= 8) {
      std::uint64_t word;
      // Copied rather than cast, as the position needn't be aligned for a 64-bit read.
      std::memcpy(&word, text.data() + pos, 8);
      if ((word & kHighBits) == 0) {
        pos += 8;
        continue;
      }
    }
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Step step = utf8_decode_at(text, pos);
    if (!step.ok) return false;
    pos += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  if (utf8_valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = utf8_decode_at(text, pos);
    if (step.ok)
      out.append(text.substr(pos, step.length));
    else
      out.append("\xEF\xBF\xBD");
    pos += step.length;
  }
  return out;
}

void utf8_append(std::string& out, char32_t cp) {
  // Values past U+10FFFF are replaced too; 0xFFFD then takes the three-byte branch and comes out
  // as EF BF BD.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  // Most texts start and end with a printable ASCII character: nothing to
  // take off, and no need to decode what lies between.
  auto ascii_kept = [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != ' ' && (c < '\t' || c > '\r');
  };
  if (!s.empty() && ascii_kept(s.front()) && ascii_kept(s.back())) return s;
  // Only outer spaces fall outside `begin` and `end`: for the bytes C2 A0 61 20 they are 2 and 3,
  // which leaves "a".
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last non-space sequence
  bool seen = false;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = utf8_decode_at(s, i);
    const bool space = step.ok && unicode_space(step.code_point);
    if (!space) {
      if (!seen) begin = i;
      seen = true;
      end = i + step.length;
    }
    i += step.length;
  }
  return seen ? s.substr(begin, end - begin) : std::string_view{};
}

std::string trimmed_unicode(std::string_view s) { return std::string(trim_unicode(s)); }

// Returns a view into `text`, cut at the end of a decoded step; a text with fewer than `n`
// characters comes back whole.
std::string_view utf8_first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) {
    const auto step = utf8_decode_at(text, pos);
    pos += step.length == 0 ? 1 : step.length;
  }
  return text.substr(0, pos);
}

}  // namespace varu::core
