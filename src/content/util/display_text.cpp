/*
 * Cleans a text in one pass over its code points, holding back white space until a character to
 * keep follows.
 */
#include "content/util/display_text.h"

#include "core/util/utf8.h"

namespace varu::content {

std::string clean_display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const core::Utf8Step step = core::utf8_decode_at(text, i);
    if (step.ok && step.code_point == U'\u00A7') {
      i += step.length;
      // The formatting character is skipped by its whole length, so "§aRed" gives "Red".
      if (i < text.size()) i += core::utf8_decode_at(text, i).length;
      continue;
    }
    const bool separator = step.ok && (core::unicode_space(step.code_point) || core::unicode_control(step.code_point));
    if (separator) {
      // Stays false while nothing is written, which drops leading space; trailing space is never
      // written.
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(i, step.length));
    }
    i += step.length;
  }
  return out;
}

}  // namespace varu::content
