#include "core/json/string_escape.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varu::core::json {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether a byte of `word` is zero. Exact for the word as a whole: a byte
// can be flagged wrongly only above one that is zero.
constexpr bool has_zero_byte(std::uint64_t word) { return ((word - kOnes) & ~word & kHighBits) != 0; }

// Whether a byte of `word` is below 0x20 (the same borrow trick, exact in
// the same way), a quote or a backslash.
constexpr bool needs_escape(std::uint64_t word) {
  const bool control = ((word - kOnes * 0x20) & ~word & kHighBits) != 0;
  return control || has_zero_byte(word ^ (kOnes * '"')) || has_zero_byte(word ^ (kOnes * '\\'));
}

// The first byte at or after `i` that needs an escape: below 0x20, a
// quote or a backslash; the text's size when there is none.
std::size_t find_escape(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  // Sixteen bytes at a time past the ones that need no escape.
  while (text.size() - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    const int found = _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash)));
    if (found != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(found)));
    i += 16;
  }
#endif
  // Eight bytes at a time past the ones that need no escape.
  while (text.size() - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (needs_escape(word)) break;
    i += 8;
  }
  for (; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 || u == '"' || u == '\\') return i;
  }
  return text.size();
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the stretch that needs no escape
  for (std::size_t i = find_escape(text, 0); i < text.size(); i = find_escape(text, i + 1)) {
    out.append(text.substr(run, i - run));
    run = i + 1;
    const auto u = static_cast<unsigned char>(text[i]);
    switch (u) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void append_strings(std::string& out, std::string_view text, std::span<const std::size_t> ends) {
  std::size_t from = 0;  // where the next line starts
  std::size_t escape = find_escape(text, 0);
  for (std::size_t i = 0; i < ends.size();) {
    // The lines before the next byte that needs an escape go in as they
    // are, copied straight into the text.
    std::size_t j = i;
    while (j < ends.size() && ends[j] <= escape) ++j;
    if (j > i) {
      const std::size_t at = out.size();
      const std::size_t most = ends[j - 1] - from + 3 * (j - i);
      out.resize_and_overwrite(at + most, [&](char* data, std::size_t) {
        char* w = data + at;
        for (std::size_t k = i; k < j; ++k) {
          if (k != 0) *w++ = ',';
          *w++ = '"';
          std::memcpy(w, text.data() + from, ends[k] - from);
          w += ends[k] - from;
          *w++ = '"';
          from = ends[k];
        }
        return static_cast<std::size_t>(w - data);
      });
    }
    if (j == ends.size()) break;
    // Line j holds the escape: written the long way; the search goes on
    // past it.
    if (j != 0) out.push_back(',');
    append_string(out, text.substr(from, ends[j] - from));
    from = ends[j];
    escape = find_escape(text, from);
    i = j + 1;
  }
}

}  // namespace varu::core::json
