/*
 * Needs its own empty check, as all_of is true for no bytes.
 */
#include "base/ascii_digits.h"

#include <algorithm>

#include "base/ascii.h"

namespace varu::base {

bool is_ascii_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_ascii_digit); }

}  // namespace varu::base
