// Share codes and the two written forms of a share link: the deep link
// "varu://share/<code>" (scheme and action in any ASCII case) and the share
// page of the launcher's web site, the site's address followed by "/p/" and
// the code (matched byte for byte). Pure: no I/O, no failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varu::online {

// Exactly 8 bytes, each an ASCII letter or digit.
bool is_share_code(std::string_view text);

// The share page prefix: the `MakerSite` endpoint followed by "/p/".
std::string share_page_prefix();

// The code of a share link (white space around it ignored, at most 512
// bytes): what follows the prefix up to the first "?" or "#", less one
// trailing "/", when it is a share code. Case is kept.
std::optional<std::string> share_code_from_link(std::string_view text, std::string_view page_prefix);
std::optional<std::string> share_code_from_link(std::string_view text);

}  // namespace varu::online
