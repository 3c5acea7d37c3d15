/*
 * Finds what a jar declares by taking the first metadata file of the family that parses, then
 * adding the mods of the jars nested inside. declared_from_jar opens the outer jar and sets the
 * budget; declared_read_archive and declared_nested_jars then call each other, one level deeper
 * each time. The budget is passed by reference, so all levels below one outer jar draw on the same
 * sum. Whatever can't be opened or parsed is skipped.
 */
#include "content/content/declared_jar.h"

#include <set>

#include "content/content/declared_parse.h"
#include "content/util/lenient_json.h"
#include "core/log.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

constexpr std::string_view kLogTarget = "varu_content::content::declared";

}  // namespace

// The order decides the result, as the walk stops at the first file that parses: a jar with both
// Fabric and Quilt metadata is read differently for each of the two families.
std::vector<std::string_view> declared_candidates(LoaderFamily family) {
  switch (family) {
    case LoaderFamily::Fabric: return {"fabric.mod.json", "quilt.mod.json"};
    case LoaderFamily::Quilt: return {"quilt.mod.json", "fabric.mod.json"};
    case LoaderFamily::Forge: return {"META-INF/mods.toml"};
    case LoaderFamily::NeoForge: return {"META-INF/neoforge.mods.toml", "META-INF/mods.toml"};
  }
  return {};
}

std::optional<std::string> declared_manifest_version(std::string_view bytes) {
  // The views below point into this string, so the value is copied out on return. Invalid UTF-8
  // doesn't stop the search.
  const std::string text = core::utf8_lossy(bytes);
  std::string_view rest = text;
  constexpr std::string_view kKey = "Implementation-Version:";
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(kKey)) continue;
    const std::string_view value = core::trim_unicode(line.substr(kKey.size()));
    // An empty value ends the search too; a later line with the same key isn't tried.
    // "Implementation-Version: 1.2" gives "1.2".
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// Expects an object with an array "jars" and takes each element's "path". Elements without a
// usable path are skipped one by one, while a wrong outer shape gives an empty list.
std::vector<std::string> declared_zip_entry(std::string_view bytes) {
  std::vector<std::string> out;
  auto doc = core::json::Document::parse(bytes);
  if (!doc || !doc->root().is_object()) return out;
  auto jars = doc->root().find("jars");
  if (!jars || !jars->is_array()) return out;
  for (const core::json::Value& j : json_elements(*jars)) {
    if (!j.is_object()) continue;
    auto path = json_string(j.find("path"));
    if (path && !path->empty()) out.push_back(std::move(*path));
  }
  return out;
}

namespace {

// The walk of one open archive at `depth`; nothing when no candidate parses.
// `budget` is what nested jars may still inflate.
std::optional<Declared> declared_read_archive(const Archive& archive, LoaderFamily family, int depth,
                                              std::uint64_t& budget) {
  const bool forge_like = family == LoaderFamily::Forge || family == LoaderFamily::NeoForge;
  for (std::string_view candidate : declared_candidates(family)) {
    auto bytes = meta_icon_bytes(archive, candidate, kMetaFileLimit);
    if (!bytes) continue;
    std::optional<std::string> manifest_version;
    if (candidate.ends_with(".toml"))
      if (auto manifest = meta_icon_bytes(archive, "META-INF/MANIFEST.MF", kMetaFileLimit))
        manifest_version = declared_manifest_version(*manifest);
    auto parsed = declared_parse_fabric_quilt(candidate, *bytes, manifest_version);
    // A file that is there but doesn't parse is treated like a missing one, and the next candidate
    // gets its turn.
    if (!parsed) continue;
    std::vector<std::string> nested = std::move(parsed->jars);
    if (forge_like)
      if (auto list = meta_icon_bytes(archive, "META-INF/jarjar/metadata.json", kMetaFileLimit)) {
        auto more = declared_zip_entry(*list);
        nested.insert(nested.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      }
    // The outer jar is depth 0, so jars at depth 3 still give their own mods but the jars inside
    // them aren't opened.
    if (depth >= kNestedDepth) return std::move(parsed->declared);
    // A path named again would add only mods already there: each is read once.
    std::set<std::string_view> seen;
    // `seen` holds views of these strings, so `nested` must not change during the loop.
    for (const std::string& path : nested) {
      if (!seen.insert(path).second) continue;
      if (budget == 0) {
        core::log::debug(kLogTarget, "nested jar {} passed over: the nested jars read for one jar reached {} bytes",
                         path, kNestedBudget);
        continue;
      }
      // With 10 MiB of budget left, the limit for this entry is 10 MiB and not 32. An entry that
      // can't be read costs nothing.
      auto jar = meta_icon_bytes(archive, path, std::min(kNestedJarLimit, budget));
      if (!jar) continue;
      // Every nested jar costs at least 64 KiB, so many tiny ones can't make
      // the walk open archives without end either.
      budget -= std::min<std::uint64_t>(budget, std::max<std::uint64_t>(jar->size(), kNestedJarMinCost));
      // The cost was taken before this call, because the bytes are moved away here and the deeper
      // levels must see the reduced budget. At 64 KiB or more each, 256 MiB allows at most 4096
      // nested jars.
      declared_nested_jars(parsed->declared, std::move(*jar), family, depth + 1, budget);
    }
    return std::move(parsed->declared);
  }
  return std::nullopt;
}

}  // namespace

void declared_nested_jars(Declared& into, std::string bytes, LoaderFamily family, int depth, std::uint64_t& budget) {
  auto archive = open_archive_bytes(std::move(bytes));
  if (!archive) return;
  auto nested = declared_read_archive(*archive, family, depth, budget);
  if (!nested) return;
  // Only mods are carried up; what a nested jar depends on, breaks or conflicts with is dropped.
  // They go after the mods already listed, without exact repeats.
  for (ModVersion& m : nested->mods) declared_add_mod(into.mods, std::move(m.id), std::move(m.version));
}

Declared declared_from_jar(const std::filesystem::path& path, LoaderFamily family) {
  auto archive = open_archive(path);
  if (!archive) return {};
  std::uint64_t budget = kNestedBudget;
  // A jar that opens but has no usable metadata gives the same empty record as one that can't be
  // opened.
  return declared_read_archive(*archive, family, 0, budget).value_or(Declared{});
}

}  // namespace varu::content
