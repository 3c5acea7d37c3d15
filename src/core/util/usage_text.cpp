/*
 * Cleans a text in one filtering pass, then finds the start, cuts and trims the end, in that
 * order.
 */
#include "core/util/usage_text.h"

#include "base/ascii.h"

namespace varu::core {

namespace {

constexpr std::size_t kMaxLength = 64;

bool allowed(char c) { return base::is_ascii_alnum(c) || std::string_view(" ._()+-").find(c) != std::string_view::npos; }

}  // namespace

std::optional<std::string> usage_text_clean(std::string_view text) {
  // Filter, collapsing spaces on the way; only " " is left as white space.
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (!allowed(c)) continue;
    // Compares with the last character kept, not the last one read: "a ! b" loses the "!" and
    // still gives "a b".
    if (c == ' ' && (kept.empty() || kept.back() == ' ')) continue;
    kept += c;
  }
  std::size_t start = 0;
  while (start < kept.size() && !base::is_ascii_alnum(kept[start])) ++start;
  if (start == kept.size()) return std::nullopt;
  std::string out = kept.substr(start, kMaxLength);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace varu::core
