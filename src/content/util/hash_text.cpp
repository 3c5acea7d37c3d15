#include "content/util/hash_text.h"

#include "base/ascii.h"

namespace varu::content {

std::optional<std::string> hash_text_lower(std::string_view text, core::HashKind kind) {
  if (text.size() != 2 * core::digest_size(kind)) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    c = base::to_ascii_lower(c);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return out;
}

bool same_hex_text(std::string_view a, std::string_view b) { return base::equal_ignoring_ascii_case(a, b); }

}  // namespace varu::content
