#include "core/util/blank.h"

#include "base/ascii.h"
#include "core/util/utf8.h"

namespace varu::core {

bool is_ascii_blank(std::string_view text) { return base::trim_ascii_space(text).empty(); }

bool is_unicode_blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace varu::core
