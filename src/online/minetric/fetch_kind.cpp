/*
 * Holds the per-kind request limit and the check of a server id, which goes byte by byte, so a
 * non-ASCII character fails.
 */
#include "online/minetric/fetch_kind.h"

#include <algorithm>

#include "base/ascii.h"

namespace varu::online {

namespace {
bool lower_or_digit(char c) { return base::is_ascii_lower(c) || base::is_ascii_digit(c); }
}  // namespace

std::size_t fetch_kind_limit(FetchKind kind) { return kind == FetchKind::List ? 8 : 10; }

bool is_server_id(std::string_view text) {
  // The empty test must come first, because front() on an empty view is undefined.
  if (text.empty() || text.size() > 64 || !lower_or_digit(text.front())) return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return lower_or_digit(c) || c == '-'; });
}

}  // namespace varu::online
