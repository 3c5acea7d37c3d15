// Percent coding of URL text (RFC 3986).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varu::base {

// `text` as one path segment: unreserved characters and "+" stay, every
// other byte becomes "%XX" (upper-case hex).
std::string percent_encode_segment(std::string_view text);

// `text` with each "%XX" replaced by its byte; nothing when a "%" isn't
// followed by two hex digits. "+" stays "+".
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace varu::base
