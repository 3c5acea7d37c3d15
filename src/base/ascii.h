// ASCII character classes, case and white space, the same in every locale:
// for protocol text, names and keys, where `std::tolower` and `std::isspace`
// would follow the process's locale. Bytes from 0x80 up belong to no class
// and keep their case.
#pragma once

#include <string>
#include <string_view>

namespace varu::base {

// The white space of the C locale's `isspace`: space, tab, line feed,
// carriage return, form feed and vertical tab.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_alpha(char c) { return is_ascii_lower(c) || is_ascii_upper(c); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_space(char c) { return kAsciiSpace.find(c) != std::string_view::npos; }

constexpr char to_ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_ascii_upper(char c) { return is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// `s` with its ASCII letters in lower (upper) case, every other byte as it is.
std::string lower_ascii(std::string_view s);
std::string upper_ascii(std::string_view s);

// Equal once both are in ASCII lower case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// `s` without the `kAsciiSpace` bytes at either end.
std::string_view trim_ascii_space(std::string_view s);

}  // namespace varu::base
