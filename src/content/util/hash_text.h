// Hash texts that come from outside (Modrinth answers, index entries): they
// name files, expected digests and index entries only once they are known
// to be digests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/hash.h"

namespace varu::content {

// The text lowercased when it is exactly the hex digits of a digest of
// `kind` (40 for SHA-1, 128 for SHA-512); nothing otherwise.
std::optional<std::string> hash_text_lower(std::string_view text, core::HashKind kind);

// The same length and the same text, ASCII case ignored.
bool same_hex_text(std::string_view a, std::string_view b);

}  // namespace varu::content
