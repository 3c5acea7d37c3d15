/*
 * Cuts text into views without copying characters, so the text must outlive the result.
 * `split_skip_empty` filters what `split` returns, while `split_lines` scans by itself.
 */
#include "core/util/split.h"

namespace varu::core {

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      // `start` may equal the size here, which gives an empty last piece: "." finds 0, moves
      // `start` to 1 and ends as {"", ""}.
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

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    // Without a line feed `nl` is npos, and the whole rest is the line.
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace varu::core
