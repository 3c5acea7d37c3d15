// The display form of names and descriptions that content files give.
#pragma once

#include <string>
#include <string_view>

namespace varu::content {

// Removes each "§" with the character after it (a trailing "§" alone);
// runs of white space and control characters become one space, none at the
// ends; every other character stays. Idempotent. Ill-formed UTF-8 bytes are
// kept as they are.
std::string clean_display_text(std::string_view text);

}  // namespace varu::content
