#include "content/util/hash_text.h"

namespace varu::content {

std::optional<std::string> hash_text_lower(std::string_view text, core::HashKind kind) {
  if (text.size() != 2 * core::digest_size(kind)) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return out;
}

}  // namespace varu::content
