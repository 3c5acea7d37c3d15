// Small text helpers of the sign-in code: JSON string literals written into
// a wiped buffer. ASCII case comes from base/ascii.h, Unicode white space and
// trimming from core/security/text_rules.h.
#pragma once

#include <string>
#include <string_view>

#include "auth/secret_text.h"
#include "core/security/text_rules.h"

namespace varu::auth {

// Appends `text` as a JSON string literal with the standard escapes.
void append_json_string(SecretText& out, std::string_view text);

}  // namespace varu::auth
