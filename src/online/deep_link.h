// `varu` links as actions: play a game, join a server, install a modpack,
// open a share (also from the share page link of the web site). Anything
// outside the grammar, including dot segments, user names, ports, repeated
// or empty parameters and texts outside their character sets, is `Unknown`.
// Pure: no I/O, no failure.
#pragma once

#include <string_view>

#include "core/deep_link_action.h"

namespace varu::online {

// After trimming white space, at least 7 bytes beginning "varu://" in any
// ASCII case.
bool is_varu_link(std::string_view text);

core::DeepLinkAction parse_deep_link(std::string_view text);
// The same with the web site's share page prefix given (tests).
core::DeepLinkAction parse_deep_link(std::string_view text, std::string_view share_page_prefix);

}  // namespace varu::online
