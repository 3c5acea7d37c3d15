// The documents built into the launcher that the content manifest may
// replace: the optimized content pack and the list of mods that overlap
// Boost. Their texts are the fallbacks when the manifest has no entry or
// one that doesn't read.
#pragma once

#include <string_view>

namespace varu::content {

// "varu-optimized.json"
std::string_view builtin_optimized_pack_text();
// "boost-overlaps.json"
std::string_view builtin_boost_overlaps_text();

}  // namespace varu::content
