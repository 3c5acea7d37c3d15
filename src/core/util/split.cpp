#include "core/util/split.h"

namespace varu::core {

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> split_skip_empty(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (std::string_view piece : split(text, sep))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

}  // namespace varu::core
