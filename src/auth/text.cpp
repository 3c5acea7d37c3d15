#include "auth/text.h"

#include "core/json/string_escape.h"

namespace varu::auth {

void append_json_string(SecretText& out, std::string_view text) {
  // Room for the worst case up front, so no copy of the secret is left in
  // a buffer given back while the string grows.
  std::string piece;
  piece.reserve(text.size() * 6 + 2);
  core::json::append_string(piece, text);
  out.append(piece);
  wipe(piece);
}

}  // namespace varu::auth
