// Unicode white space at either end of UTF-8 text (ASCII space and controls
// \t to \r, and the multi-byte spaces U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
#pragma once

#include <cstddef>
#include <string_view>

namespace varu::game {

// Bytes of the white-space character that starts `s`; 0 when there is none.
std::size_t leading_space(std::string_view s);
// Bytes of the white-space character that ends `s`; 0 when there is none.
std::size_t trailing_space(std::string_view s);

}  // namespace varu::game
