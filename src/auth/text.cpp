#include "auth/text.h"

#include <fmt/format.h>


namespace varu::auth {

void append_json_string(SecretText& out, std::string_view text) {
  std::string piece;
  piece.reserve(text.size() + 2);
  piece.push_back('"');
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': piece += "\\\""; break;
      case '\\': piece += "\\\\"; break;
      case '\b': piece += "\\b"; break;
      case '\f': piece += "\\f"; break;
      case '\n': piece += "\\n"; break;
      case '\r': piece += "\\r"; break;
      case '\t': piece += "\\t"; break;
      default:
        if (u < 0x20)
          piece += fmt::format("\\u{:04x}", u);
        else
          piece.push_back(c);
    }
  }
  piece.push_back('"');
  out.append(piece);
  wipe(piece);
}

}  // namespace varu::auth
