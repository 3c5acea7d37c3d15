/*
 * Rewrites a name in one pass, then trims its end, shortens it and prefixes it where needed, in
 * that order.
 */
#include "content/util/download_name.h"

#include <vector>

#include "content/util/file_names.h"
#include "core/util/utf8.h"

namespace varu::content {

std::string sanitize_download_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::vector<std::size_t> starts;  // where each character begins in `out`
  for (std::size_t i = 0; i < name.size();) {
    const core::Utf8Step step = core::utf8_decode_at(name, i);
    starts.push_back(out.size());
    const char32_t c = step.code_point;
    const bool replaced = step.ok && (core::unicode_control(c) || c == '"' || c == '*' || c == '/' || c == ':' ||
                                      c == '<' || c == '>' || c == '?' || c == '\\' || c == '|');
    if (replaced) {
      out += '_';
    } else {
      out.append(name.substr(i, step.length));
    }
    i += step.length;
  }
  // Dots and spaces are one byte each, so popping one byte and one start keeps both lists in step.
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) {
    out.pop_back();
    starts.pop_back();
  }
  // Drops whole characters: 199 letters and a two-byte "é" make 201 bytes, cut back to 199.
  while (out.size() > 200) {
    out.resize(starts.back());
    starts.pop_back();
  }
  // `content_file_name_ok` returns a reason on refusal, so a value here means refused: "con.zip"
  // becomes "_con.zip".
  if (out.empty() || out.front() == '.' || content_file_name_ok(out)) out.insert(out.begin(), '_');
  return out;
}

}  // namespace varu::content
