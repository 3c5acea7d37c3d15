// Small text helpers of the sign-in code: Unicode white space, trimming,
// ASCII lower case, and JSON string literals written into a wiped buffer.
#pragma once

#include <string>
#include <string_view>

#include "auth/secret_text.h"

namespace varu::auth {

bool is_unicode_space(char32_t c);
// `s` without Unicode white space at either end.
std::string_view trim_space(std::string_view s);
std::string ascii_lower(std::string_view s);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// Appends `text` as a JSON string literal with the standard escapes.
void append_json_string(SecretText& out, std::string_view text);

}  // namespace varu::auth
