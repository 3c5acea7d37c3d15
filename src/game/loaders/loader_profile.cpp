/*
 * Fetches the Fabric or Quilt profile for one Minecraft and loader version and digests it. The
 * loader's version list is asked first, so an unlisted version fails before its profile URL is
 * requested. The body then comes through the shared cache, is parsed, and must inherit from the
 * requested Minecraft version. The digest is taken from the body text, not from the parsed
 * profile.
 */
#include "game/loaders/loader_profile.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/percent.h"
#include "core/http/cache.h"
#include "core/json/document.h"
#include "core/json/writer.h"
#include "core/util/hash.h"
#include "game/loaders/version_order.h"
#include "game/meta/version_json_read.h"

namespace varu::game {

namespace {
// Covers the profile body alone. The version list has its own 1800 s, so a repeated fetch an hour
// later can ask for the list again but not for the profile.
constexpr std::uint64_t kProfileFreshSecs = 86400;
}

std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (char c : *value) {
    // Quotes and backslashes get a backslash, so the text a"b comes out as Some("a\"b"). Other
    // characters are copied as they are.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out += "\")";
  return out;
}

std::string loader_profile_digest(std::string_view bytes) {
  auto doc = core::json::Document::parse(bytes);
  // Gives unreadable text the same digest as the JSON document null, so this function has no
  // failure to report.
  if (!doc) return core::sha1_hex("null");
  return core::sha1_hex(core::json::write_canonical(doc->root(), {"time", "releaseTime"}));
}

core::Status check_fabric_loader_version(std::span<const FabricVersionEntry> list, std::string_view minecraft,
                                         std::string_view version) {
  // An exact match wins before the minimum is looked at, so a listed version passes even when it
  // is old.
  if (std::any_of(list.begin(), list.end(), [&](const FabricVersionEntry& e) { return e.version == version; }))
    return {};
  const bool no_intermediary = std::any_of(list.begin(), list.end(), [](const FabricVersionEntry& e) {
    return e.intermediary && *e.intermediary == "0.0.0";
  });
  // With a "0.0.0" entry in the list, 0.17.0 orders below 0.18.4 and is incompatible, while an
  // unlisted 0.18.4 falls through to the unknown version error.
  if (no_intermediary && compare_loader_versions(version, kFabricMinLoader) < 0)
    return core::fail(core::CoreError::area(
        "loader_incompatible",
        fmt::format("Fabric Loader {} can't run Minecraft {}. Use {} or newer.", version, minecraft, kFabricMinLoader),
        {{"version", std::string(version)},
         {"minecraft", std::string(minecraft)},
         {"min", std::string(kFabricMinLoader)}}));
  return core::fail(loader_version_unknown_error(Loader::Fabric, minecraft, version));
}

core::Result<LoaderProfile> fetch_loader_profile(const LoaderSources& sources, std::string_view minecraft,
                                                 std::string_view loader_version, Loader loader) {
  // Set by the Quilt and Fabric cases, which alone go on past the switch; the others return from
  // inside it.
  const std::string* base = nullptr;
  switch (loader) {
    case Loader::Vanilla:
      return core::fail(core::CoreError::invalid_input("Vanilla has no loader profile."));
    case Loader::NeoForge:
    case Loader::Forge:
      return core::fail(core::CoreError::invalid_input(
          fmt::format("{} installs through its installer.", loader_display_name(loader))));
    case Loader::Quilt: {
      const auto list = VARU_TRY(quilt_loader_versions(sources, minecraft));
      if (std::none_of(list.begin(), list.end(),
                       [&](const LoaderVersionInfo& e) { return e.version == loader_version; }))
        return core::fail(loader_version_unknown_error(Loader::Quilt, minecraft, loader_version));
      base = &sources.quilt_meta;
      break;
    }
    case Loader::Fabric: {
      const auto list = VARU_TRY(fabric_loader_versions(sources, minecraft));
      VARU_TRY_VOID(check_fabric_loader_version(list, minecraft, loader_version));
      base = &sources.fabric_meta;
      break;
    }
  }
  const std::string url = fmt::format("{}/versions/loader/{}/{}/profile/json", *base, base::percent_encode_segment(minecraft),
                                      base::percent_encode_segment(loader_version));
  auto body = core::get_cached<std::string>(*sources.http, url, core::Freshness::max_age(kProfileFreshSecs),
                                            core::decode_raw);
  if (!body) {
    const auto* n = body.error().get<core::NetworkError>();
    // The version list was already accepted, so these statuses mean there is no profile for this
    // pair. Other errors, including network errors without a status, are passed on.
    if (n && n->status && (*n->status == 400 || *n->status == 404))
      return core::fail(loader_unavailable_error(loader, minecraft));
    return core::fail(std::move(body).error());
  }
  auto profile = VARU_TRY(parse_version_json(*body, url));
  // A missing parent fails as well as a different one; `debug_optional` keeps the two apart in the
  // message.
  if (!profile.inherits_from || *profile.inherits_from != minecraft)
    return core::fail(core::CoreError::invalid_data(
        url, fmt::format("profile inherits from {}, not {}", debug_optional(profile.inherits_from), minecraft)));
  return LoaderProfile{std::move(profile), loader_profile_digest(*body)};
}

}  // namespace varu::game
