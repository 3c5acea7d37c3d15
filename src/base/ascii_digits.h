// Whether a text is a plain run of decimal digits, for ids, ports and
// numbers checked before they are read.
#pragma once

#include <string_view>

namespace varu::base {

// `s` is one or more ASCII digits and nothing else: no sign, no white
// space; an empty text is not.
bool is_ascii_digits(std::string_view s);

}  // namespace varu::base
