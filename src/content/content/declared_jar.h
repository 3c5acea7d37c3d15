// What a jar declares, read for one loader family: the metadata file the
// family reads, and the mods of the jars nested inside it (down to three
// levels below the jar). Never fails: what can't be read contributes
// nothing, and a jar without usable metadata gives an empty `Declared`.
//
// Jars come from outside: besides the per-entry limits (1 MiB for metadata
// files, 32 MiB for a nested jar), each distinct nested path is read once
// per archive, and the nested jars inflated for one outer jar share a budget
// of 256 MiB, each counting at least 64 KiB; past it, further nested jars
// are passed over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/content/declared.h"
#include "content/util/zip_archive.h"
#include "content/util/codecs.h"

namespace varu::content {

inline constexpr std::uint64_t kNestedJarLimit = 32ull << 20;
inline constexpr std::uint64_t kNestedBudget = 256ull << 20;
inline constexpr std::uint64_t kNestedJarMinCost = 64ull << 10;
inline constexpr int kNestedDepth = 3;

// The metadata files a family reads, in order.
std::vector<std::string_view> declared_candidates(LoaderFamily family);

Declared declared_from_jar(const std::filesystem::path& path, LoaderFamily family);

// Reads the jar in `bytes` as a nested jar at `depth` and adds the mods it
// provides (all levels below it included) to `into`'s mods.
void declared_nested_jars(Declared& into, std::string bytes, LoaderFamily family, int depth, std::uint64_t& budget);

// The "Implementation-Version" of a manifest: the first line that starts
// with it decides; an empty value is none.
std::optional<std::string> declared_manifest_version(std::string_view bytes);

// The nested jar paths of a "META-INF/jarjar/metadata.json", in order.
std::vector<std::string> declared_zip_entry(std::string_view bytes);

}  // namespace varu::content
