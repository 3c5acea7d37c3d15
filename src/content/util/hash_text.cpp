/*
 * Lowercases and checks hash texts, and compares two of them without regard to ASCII case.
 */
#include "content/util/hash_text.h"

#include "base/ascii.h"
#include "core/security/text_rules.h"

namespace varu::content {

std::optional<std::string> hash_text_lower(std::string_view text, core::HashKind kind) {
  std::string out = base::lower_ascii(text);
  // Each digest byte takes two hex digits, so SHA-1's 20 bytes need 40.
  if (!core::security::lower_hex_of_length(out, 2 * core::digest_size(kind))) return std::nullopt;
  return out;
}

bool same_hex_text(std::string_view a, std::string_view b) { return base::equal_ignoring_ascii_case(a, b); }

}  // namespace varu::content
