// Form coding of the texts that go into Modrinth request queries.
#pragma once

#include <string>
#include <string_view>

namespace varu::content {

// application/x-www-form-urlencoded: a space as "+", every other byte
// outside the unreserved set (letters, digits, "-", ".", "_", "~") as %XX.
std::string form_encode(std::string_view text);

}  // namespace varu::content
