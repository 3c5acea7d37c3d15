/*
 * Turns the loaders' published version lists into entries a user can choose from. forge_versions
 * picks the documents to fetch, the scanner pulls the version texts out, and one of two list
 * builders filters them by Minecraft version, sorts them and marks the recommended build. The
 * builders do no I/O, so they can be tested on plain vectors. An entry then carries what
 * installer_maven_url needs to find its installer. Failing metadata fails the whole call, but
 * failing promotions don't.
 */
#include "game/forge/versions.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/http/cache.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/security/text_rules.h"
#include "core/util/decimal.h"
#include "core/util/url_join.h"
#include "game/loaders/version_order.h"

namespace varu::game::forge {

namespace json = core::json;

namespace {

constexpr std::uint64_t kFreshSecs = 1800;
constexpr std::string_view kForgeGroup = "net.minecraftforge";
constexpr std::string_view kNeoGroup = "net.neoforged";

// The comparison is reversed to put the newest first. The sort is stable, so entries that compare
// equal keep their document order.
void sort_newest_first(std::vector<ForgeVersionEntry>& list) {
  std::stable_sort(list.begin(), list.end(), [](const ForgeVersionEntry& a, const ForgeVersionEntry& b) {
    return compare_loader_versions(a.version, b.version) > 0;
  });
}

core::Result<std::map<std::string, std::string>> read_promotions(std::string_view url, std::string_view body) {
  std::map<std::string, std::string> promos;
  VARU_TRY_VOID(json::read_document(body, url, [&](const json::Value& v) -> json::ReadStatus {
    return json::read_record(v, {.name = "Promotions", .positional = false},
                             {json::field("promos", promos)});
  }));
  return promos;
}

}  // namespace
}  // namespace varu::game::forge

namespace varu::core::json {
// A JSON object of texts to texts; a key given twice keeps the last value.
template <>
struct Reader<std::map<std::string, std::string>> {
  // One value that isn't text fails the whole map: {"1.20.1-latest": 7} is an error that carries
  // the key, not a map without that entry.
  static Read<std::map<std::string, std::string>> read(const Value& v) {
    auto members = VARU_TRY(v.object());
    std::map<std::string, std::string> out;
    for (const auto& m : members) {
      auto text = m.value().string();
      if (!text) return std::unexpected(std::move(text.error().in_member(m.key)));
      out[std::string(m.key)] = std::move(*text);
    }
    return out;
  }
};
}  // namespace varu::core::json

namespace varu::game::forge {

// Matches the exact tag text, so "<versions>" isn't taken for an opening. Entities such as "&amp;"
// stay as written, repeated versions are kept, and an element that is never closed ends the scan.
std::vector<std::string> maven_metadata_versions(std::string_view text) {
  constexpr std::string_view kOpen = "<version>";
  constexpr std::string_view kClose = "</version>";
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const auto open = text.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    const auto start = open + kOpen.size();
    const auto close = text.find(kClose, start);
    if (close == std::string_view::npos) break;
    const auto inner = core::security::trim_unicode(text.substr(start, close - start));
    if (!inner.empty()) out.emplace_back(inner);
    // Continuing at the closing tag is enough: "</version>" doesn't contain "<version>", so
    // nothing is found twice.
    pos = close;
  }
  return out;
}

// Example: "1.7.10-10.13.4.1614-1.7.10" for 1.7.10 gives build "10.13.4.1614", while maven_version
// keeps the full text, which the installer's address needs.
std::vector<ForgeVersionEntry> forge_build_list(const std::vector<std::string>& versions, std::string_view minecraft,
                                                const std::map<std::string, std::string>& promos, Loader loader) {
  const std::string_view group = loader == Loader::NeoForge ? kNeoGroup : kForgeGroup;
  std::vector<ForgeVersionEntry> out;
  for (const std::string& v : versions) {
    const auto dash = v.find('-');
    // The part before the dash must be equal, not just a prefix: asking for "1.20" doesn't bring
    // in "1.20.1-47.2.0".
    if (dash == std::string::npos || std::string_view(v).substr(0, dash) != minecraft) continue;
    std::string_view build = std::string_view(v).substr(dash + 1);
    if (const auto cut = build.find('-'); cut != std::string_view::npos) build = build.substr(0, cut);
    if (build.empty()) continue;
    // The first text that yields a build wins, so after "1.20.1-47.2.0" a later
    // "1.20.1-47.2.0-beta" is dropped.
    if (std::any_of(out.begin(), out.end(), [&](const ForgeVersionEntry& e) { return e.version == build; })) continue;
    out.push_back({std::string(build), v, group, "forge", true, false, loader});
  }
  sort_newest_first(out);
  // Must come before the marking below, which dereferences out.begin().
  if (out.empty()) return out;
  auto promo = promos.find(fmt::format("{}-recommended", minecraft));
  // "latest" is looked up only when there is no "recommended" key. A recommended build that isn't
  // in the list leads to the newest one, not to "latest".
  if (promo == promos.end()) promo = promos.find(fmt::format("{}-latest", minecraft));
  auto marked = out.begin();
  if (promo != promos.end()) {
    auto it = std::find_if(out.begin(), out.end(), [&](const ForgeVersionEntry& e) { return e.version == promo->second; });
    if (it != out.end()) marked = it;
  }
  marked->recommended = true;
  return out;
}

// A version with a dash, such as "21.1.101-beta", is listed but not stable. When every match is a
// beta, nothing is recommended.
std::vector<ForgeVersionEntry> neoforge_version_list(const std::vector<std::string>& versions,
                                                     std::string_view minecraft) {
  std::vector<ForgeVersionEntry> out;
  for (const std::string& v : versions) {
    const auto mc = neoforge_minecraft_version(v);
    if (!mc || *mc != minecraft) continue;
    out.push_back({v, v, kNeoGroup, "neoforge", v.find('-') == std::string::npos, false, Loader::NeoForge});
  }
  sort_newest_first(out);
  auto stable = std::find_if(out.begin(), out.end(), [](const ForgeVersionEntry& e) { return e.stable; });
  if (stable != out.end()) stable->recommended = true;
  return out;
}

// The first number decides the scheme. Below 26, three numbers are needed and "1." is put in
// front; from 26 on, four are needed and the last is left out. Other shapes give nothing.
std::optional<std::string> neoforge_minecraft_version(std::string_view v) {
  std::optional<std::string_view> meta;
  if (const auto plus = v.find('+'); plus != std::string_view::npos) {
    meta = v.substr(plus + 1);
    v = v.substr(0, plus);
  }
  if (const auto dash = v.find('-'); dash != std::string_view::npos) v = v.substr(0, dash);
  // Holds at least one piece even for an empty version, so pieces[0] below exists.
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto dot = v.find('.', start);
    pieces.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Handled before the numbers are parsed, because the second piece may not be one:
  // "0.25w14craftmine.3-beta" gives "25w14craftmine".
  if (pieces[0] == "0") {
    if (pieces.size() >= 2 && !pieces[1].empty()) return std::string(pieces[1]);
    return std::nullopt;
  }
  std::vector<std::uint32_t> n;
  for (auto p : pieces) {
    // A piece that doesn't fit 32 bits, such as 4294967296, rejects the version instead of
    // wrapping around.
    const auto x = core::parse_decimal<std::uint32_t>(p);
    if (!x) return std::nullopt;
    n.push_back(*x);
  }
  std::string answer;
  // 21.1.77 gives "1.21.1"; for 21.0.10 the zero is dropped, giving "1.21".
  if (n.size() == 3 && n[0] < 26)
    answer = n[1] == 0 ? fmt::format("1.{}", n[0]) : fmt::format("1.{}.{}", n[0], n[1]);
  else if (n.size() == 4 && n[0] >= 26)
    answer = n[2] == 0 ? fmt::format("{}.{}", n[0], n[1]) : fmt::format("{}.{}.{}", n[0], n[1], n[2]);
  else
    return std::nullopt;
  if (meta) answer = fmt::format("{}-{}", answer, *meta);
  return answer;
}

// The cache works on the raw bytes and the decoding follows, so text that can't be decoded is an
// error even when it comes from a stored copy. sources.http is dereferenced and must be set.
core::Result<std::string> cached_text_fetch(const LoaderSources& sources, std::string_view base,
                                            std::string_view artifact_path) {
  const std::string url = core::url_join(base, fmt::format("{}/maven-metadata.xml", artifact_path));
  auto bytes = VARU_TRY(
      core::get_cached<std::string>(*sources.http, url, core::Freshness::max_age(kFreshSecs), core::decode_raw));
  return core::decode_text(url, bytes);
}

core::Result<std::vector<ForgeVersionEntry>> forge_versions(const LoaderSources& sources, std::string_view minecraft,
                                                            Loader loader) {
  if (loader != Loader::Forge && loader != Loader::NeoForge)
    return core::fail(
        core::CoreError::invalid_input(fmt::format("{} has no installer.", loader_display_name(loader))));
  if (loader == Loader::Forge) {
    if (compare_loader_versions(minecraft, "1.5.2") < 0) return std::vector<ForgeVersionEntry>{};
    const auto text = VARU_TRY(cached_text_fetch(sources, sources.forge_maven, "net/minecraftforge/forge"));
    const std::string promos_url = core::url_join(sources.forge_files, "net/minecraftforge/forge/promotions_slim.json");
    // Not wrapped in VARU_TRY like the metadata, because the list is still usable without
    // promotions.
    auto promos = core::get_cached<std::map<std::string, std::string>>(
        *sources.http, promos_url, core::Freshness::max_age(kFreshSecs), read_promotions);
    if (!promos) {
      core::log::warn("varu_game::forge::versions", "Forge's promotions unavailable, the newest build is recommended: {}",
                      promos.error().to_string());
      // Replaces the error with an empty map, so *promos below is valid and the newest build gets
      // marked.
      promos = std::map<std::string, std::string>{};
    }
    return forge_build_list(maven_metadata_versions(text), minecraft, *promos, Loader::Forge);
  }
  const auto text = VARU_TRY(cached_text_fetch(sources, sources.neoforge_maven, "net/neoforged/neoforge"));
  auto list = neoforge_version_list(maven_metadata_versions(text), minecraft);
  // For 1.20.1, NeoForge builds also exist under the artifact "forge" with Forge-style versions,
  // so they need the other list builder. They are appended as a block without a new sort, and if
  // this second document fails, the whole call fails.
  if (minecraft == "1.20.1") {
    const auto old = VARU_TRY(cached_text_fetch(sources, sources.neoforge_maven, "net/neoforged/forge"));
    auto builds = forge_build_list(maven_metadata_versions(old), minecraft, {}, Loader::NeoForge);
    list.insert(list.end(), builds.begin(), builds.end());
  }
  return list;
}

MavenCoord installer_coordinate(const ForgeVersionEntry& entry) {
  return MavenCoord{std::string(entry.group), std::string(entry.artifact), entry.maven_version, "installer", "jar"};
}

std::string installer_maven_url(const LoaderSources& sources, const ForgeVersionEntry& entry) {
  // Goes by the group and not by the artifact, since the 1.20.1 builds of NeoForge are called
  // "forge" as well.
  const bool neo = entry.group.substr(0, kNeoGroup.size()) == kNeoGroup;
  return core::url_join(neo ? sources.neoforge_maven : sources.forge_maven,
                        maven_artifact_path(installer_coordinate(entry)));
}

}  // namespace varu::game::forge
