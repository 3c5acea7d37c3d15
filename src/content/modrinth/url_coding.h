// Percent coding of the texts that go into Modrinth request URLs.
#pragma once

#include <string>
#include <string_view>

namespace varu::content {

// Every byte outside the unreserved set (letters, digits, "-", ".", "_",
// "~") as %XX: a "/" or "?" inside an id stays inside its segment.
std::string percent_encode_segment(std::string_view text);

// application/x-www-form-urlencoded: a space as "+", every other byte
// outside the unreserved set as %XX.
std::string form_encode(std::string_view text);

}  // namespace varu::content
