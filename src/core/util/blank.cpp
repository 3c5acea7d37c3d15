#include "core/util/blank.h"

#include "base/ascii.h"
#include "core/util/utf8.h"

namespace varu::core {

bool is_ascii_blank(std::string_view text) { return base::trim_ascii_space(text).empty(); }

bool is_unicode_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::optional<std::string> unless_unicode_blank(std::optional<std::string> text) {
  if (text && is_unicode_blank(*text)) return std::nullopt;
  return text;
}

}  // namespace varu::core
