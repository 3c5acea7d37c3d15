// Small text helpers of the sign-in code: ASCII lower case and JSON string
// literals written into a wiped buffer. Unicode white space and trimming come
// from core/security/text_rules.h.
#pragma once

#include <string>
#include <string_view>

#include "auth/secret_text.h"
#include "core/security/text_rules.h"

namespace varu::auth {

std::string ascii_lower(std::string_view s);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// Appends `text` as a JSON string literal with the standard escapes.
void append_json_string(SecretText& out, std::string_view text);

}  // namespace varu::auth
