#include "core/util/slug.h"

#include "base/ascii.h"
#include "core/util/utf8.h"

namespace varu::core {

namespace {

constexpr std::size_t kMaxSlug = 48;

// The ASCII letters an accented Latin letter folds to; empty when the code
// point is not in the table.
std::string_view fold(char32_t cp) {
  if ((cp >= 0xC0 && cp <= 0xC5) || (cp >= 0xE0 && cp <= 0xE5)) return "a";
  if (cp == 0xC6 || cp == 0xE6) return "ae";
  if (cp == 0xC7 || cp == 0xE7) return "c";
  if ((cp >= 0xC8 && cp <= 0xCB) || (cp >= 0xE8 && cp <= 0xEB)) return "e";
  if ((cp >= 0xCC && cp <= 0xCF) || (cp >= 0xEC && cp <= 0xEF)) return "i";
  if (cp == 0xD1 || cp == 0xF1) return "n";
  if ((cp >= 0xD2 && cp <= 0xD6) || cp == 0xD8 || (cp >= 0xF2 && cp <= 0xF6) || cp == 0xF8) return "o";
  if ((cp >= 0xD9 && cp <= 0xDC) || (cp >= 0xF9 && cp <= 0xFC)) return "u";
  if (cp == 0xDD || cp == 0xFD || cp == 0xFF) return "y";
  if (cp == 0xDF) return "ss";
  if (cp == 0x152 || cp == 0x153) return "oe";
  return {};
}

bool ascii_alnum(char32_t c) { return c < 0x80 && base::is_ascii_alnum(static_cast<char>(c)); }

}  // namespace

std::string slug_from_name(std::string_view name) {
  std::string id;
  bool separated = false;
  // Appends one folded character; false once the id is complete.
  auto put = [&](char32_t c) {
    if (!ascii_alnum(c)) {
      separated = true;
      return true;
    }
    if (separated && !id.empty()) {
      if (id.size() + 1 >= kMaxSlug) return false;  // a "-" never ends the id
      id += '-';
    }
    separated = false;
    id += base::to_ascii_lower(c);
    return id.size() < kMaxSlug;
  };

  bool open = true;
  for (std::size_t pos = 0; open && pos < name.size();) {
    Utf8Step step = utf8_decode_at(name, pos);
    pos += step.length;
    char32_t cp = step.ok ? step.code_point : U'\uFFFD';
    std::string_view folded = fold(cp);
    if (folded.empty()) {
      open = put(cp);
      continue;
    }
    for (char c : folded)
      if (!(open = put(static_cast<char32_t>(c)))) break;
  }
  return id.empty() ? std::string("instance") : id;
}

}  // namespace varu::core
