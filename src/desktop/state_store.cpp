#include "desktop/state_store.h"

#include "base/ascii.h"

namespace varu::desktop::state_detail {

std::string snake_name(std::string_view qualified) {
  const auto cut = qualified.rfind("::");
  const std::string_view name = cut == std::string_view::npos ? qualified : qualified.substr(cut + 2);
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (base::is_ascii_upper(c)) {
      // A word starts at an upper-case letter after a lower-case one or a
      // digit, or before a lower-case one in a run of capitals ("HTTPClient").
      const bool after_word = i > 0 && !base::is_ascii_upper(name[i - 1]) && name[i - 1] != '_';
      const bool ends_capitals = i > 0 && base::is_ascii_upper(name[i - 1]) && i + 1 < name.size() &&
                                 base::is_ascii_lower(name[i + 1]);
      if (after_word || ends_capitals) out += '_';
      out += base::to_ascii_lower(c);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace varu::desktop::state_detail
