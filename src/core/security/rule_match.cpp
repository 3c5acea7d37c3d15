/*
 * Turns the raw `match` record of a security rule into a Match, or gives a sentence for the first
 * fault found. validate_match takes the members in a fixed order (minecraft, loader, os, arch,
 * mod) and leaves absent ones empty in the result; version conditions, wherever they occur, go
 * through check_versions. Platform names are mapped to one spelling and SHA-1s are lowercased,
 * while versions, loader kinds and ids stay as written.
 */
#include "core/security/rule_match.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"
#include "core/security/text_rules.h"

namespace varu::core::security {

using base::is_ascii_alnum;

namespace {

// A single string becomes a list of one. A written list is copied as it is and may be empty, so
// each caller decides what an empty one means.
std::vector<std::string> as_list(const OneOrMany& v) {
  if (const auto* one = std::get_if<std::string>(&v)) return {*one};
  return std::get<std::vector<std::string>>(v);
}

// The limit counts bytes of the untrimmed text. Trimming serves only to refuse blanks: " 1.20.1"
// passes and keeps its space.
bool usable_version(const std::string& v) { return v.size() <= 128 && !trim_unicode(v).empty(); }

bool modrinth_id(const std::string& s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), is_ascii_alnum);
}

// Capitals, dots and a single character are all allowed, so "Mod.ID_2" and "a" pass.
bool mod_id(const std::string& s) {
  return !s.empty() && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Compared exactly, so "Fabric" is an unknown loader.
constexpr std::string_view kLoaders[] = {"vanilla", "fabric", "quilt", "forge", "neoforge"};

}  // namespace

TextResult<Versions> check_versions(const RawVersions& raw) {
  if (const auto* list = std::get_if<std::vector<std::string>>(&raw)) {
    // One unusable entry refuses the whole list. The empty list needs its own test because all_of
    // holds for it.
    if (list->empty() || !std::all_of(list->begin(), list->end(), usable_version))
      return std::unexpected(std::string("a version list must name at least one version"));
    return VersionList{*list};
  }
  const auto& range = std::get<RawRange>(raw);
  if (!range.min && !range.max && !range.below)
    return std::unexpected(std::string("a version range needs `min`, `max` or `below`"));
  // Absent bounds are skipped, but a bound that is present must be usable even when another one is
  // good.
  for (const auto* bound : {&range.min, &range.max, &range.below})
    if (*bound && !usable_version(**bound)) return std::unexpected(std::string("an empty version in a range"));
  return VersionRange{range.min, range.max, range.below};
}

// Ignores ASCII case but doesn't trim: "MacOS" gives "osx", " linux" gives nothing.
std::optional<std::string> normalize_os(std::string_view text) {
  const std::string s = base::lower_ascii(text);
  if (s == "linux") return "linux";
  if (s == "windows") return "windows";
  if (s == "osx" || s == "mac" || s == "macos") return "osx";
  return std::nullopt;
}

// Only these spellings are known; "x86-64" with a hyphen gives nothing.
std::optional<std::string> normalize_arch(std::string_view text) {
  const std::string s = base::lower_ascii(text);
  if (s == "x86_64" || s == "amd64" || s == "x64") return "x86_64";
  if (s == "x86" || s == "i386" || s == "i686") return "x86";
  if (s == "arm64" || s == "aarch64") return "arm64";
  return std::nullopt;
}

TextResult<Match> validate_match(const RawMatch& raw) {
  Match m;
  if (raw.minecraft) {
    auto v = check_versions(*raw.minecraft);
    if (!v) return std::unexpected(std::move(v).error());
    m.minecraft = std::move(*v);
  }
  if (raw.loader) {
    LoaderMatch loader;
    loader.kinds = as_list(raw.loader->kind);
    if (loader.kinds.empty()) return std::unexpected(std::string("`loader.kind` names no loader"));
    for (const auto& k : loader.kinds)
      if (std::find(std::begin(kLoaders), std::end(kLoaders), k) == std::end(kLoaders))
        return std::unexpected(fmt::format("unknown loader \"{}\"", k));
    if (raw.loader->versions) {
      auto v = check_versions(*raw.loader->versions);
      if (!v) return std::unexpected(std::move(v).error());
      loader.versions = std::move(*v);
    }
    m.loader = std::move(loader);
  }
  if (raw.os) {
    // An empty list adds nothing and so ends up equal to an absent `os`. Names keep their order,
    // and repeats stay: ["mac", "osx"] gives "osx" twice.
    for (const auto& entry : as_list(*raw.os)) {
      auto canonical = normalize_os(entry);
      if (!canonical) return std::unexpected(fmt::format("unknown os \"{}\"", entry));
      m.os.push_back(std::move(*canonical));
    }
  }
  if (raw.arch) {
    for (const auto& entry : as_list(*raw.arch)) {
      auto canonical = normalize_arch(entry);
      if (!canonical) return std::unexpected(fmt::format("unknown arch \"{}\"", entry));
      m.arch.push_back(std::move(*canonical));
    }
  }
  if (raw.mod) {
    const RawModMatch& mod = *raw.mod;
    // Match::mod holds a single alternative, so exactly one selector may be given. This also lets
    // the last branch below use mod.id without testing it again.
    const int given = int(mod.modrinth.has_value()) + int(mod.sha1.has_value()) + int(mod.id.has_value());
    if (given != 1) return std::unexpected(std::string("a `mod` match names exactly one of `modrinth`, `sha1`, `id`"));
    // Only IdMatch has a place for versions, so with another selector the condition would be lost
    // without notice.
    if (mod.versions && !mod.id) return std::unexpected(std::string("`mod.versions` goes with `mod.id`"));
    if (mod.modrinth) {
      auto ids = as_list(*mod.modrinth);
      if (ids.empty() || !std::all_of(ids.begin(), ids.end(), modrinth_id))
        return std::unexpected(std::string("`mod.modrinth` takes Modrinth project ids"));
      m.mod = ModrinthMatch{std::move(ids)};
    } else if (mod.sha1) {
      auto digests = as_list(*mod.sha1);
      // Lowercasing comes before the check, which takes lowercase digits only; digests in capitals
      // are thus accepted and stored in one form.
      for (auto& d : digests) d = base::lower_ascii(d);
      if (digests.empty() ||
          !std::all_of(digests.begin(), digests.end(), [](const std::string& d) { return lower_hex_of_length(d, 40); }))
        return std::unexpected(std::string("`mod.sha1` takes SHA-1s (40 hex digits)"));
      m.mod = Sha1Match{std::move(digests)};
    } else {
      if (!mod_id(*mod.id)) return std::unexpected(fmt::format("`mod.id` \"{}\" isn't a mod id", *mod.id));
      IdMatch id{*mod.id, std::nullopt};
      if (mod.versions) {
        auto v = check_versions(*mod.versions);
        if (!v) return std::unexpected(std::move(v).error());
        id.versions = std::move(*v);
      }
      m.mod = std::move(id);
    }
  }
  return m;
}

}  // namespace varu::core::security
