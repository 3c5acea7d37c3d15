// The catalogue built into the launcher: the last fallback of the games
// list (four games of the maker's own) and of the news (none), in the form
// of a cache document with the two wrapper keys "games" and "news".
#pragma once

#include <optional>

#include "core/json/document.h"

namespace varu::online {

// The built-in document, parsed on first use; none when it doesn't parse
// (every built-in list is empty then).
const std::optional<core::json::Document>& builtin_catalogue();

}  // namespace varu::online
