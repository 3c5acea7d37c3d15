/*
 * Puts four independent questions to blocking tasks at once and folds their answers into one
 * outcome. Each check answers nothing, a change text or an error, and the folding ranks them: a
 * missing answer outweighs everything, a change outweighs a failure, and a failure outweighs no
 * news. The version and Java checks report a change only once the new document has been fetched as
 * well, so a failing download turns the change into a failure.
 */
#include "game/prelaunch/prelaunch_check.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/http/cache.h"
#include "game/security/security_swaps.h"
#include "game/java/runtime_index.h"
#include "game/java/runtime_store.h"
#include "game/loaders/loader_profile.h"
#include "game/loaders/loader_sources.h"
#include "game/meta/manifest_fetch.h"
#include "game/security/security_swaps.h"

namespace varu::game {

namespace {

std::string_view display_name(Loader kind) {
  switch (kind) {
    case Loader::Vanilla: return "Vanilla";
    case Loader::Fabric: return "Fabric";
    case Loader::Quilt: return "Quilt";
    case Loader::NeoForge: return "NeoForge";
    case Loader::Forge: return "Forge";
  }
  return "Vanilla";
}

// An empty list reads "none", so the change text has no gap beside its arrow.
std::string joined_or_none(std::span<const std::string> keys) {
  return keys.empty() ? std::string("none") : fmt::format("{}", fmt::join(keys, ", "));
}

}  // namespace

std::string error_display(const core::CoreError& error) {
  if (const auto* area = error.get<core::AreaError>()) return area->said.english;
  return error.to_string();
}

std::string short_sha1(std::string_view sha1) {
  if (sha1.size() < 8) return std::string(sha1);
  // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would split that
  // character. With seven ASCII letters followed by "é" (C3 A9), the byte at index 8 is A9, A9 &
  // C0 is 80, and the whole text is answered.
  if (sha1.size() > 8 && (static_cast<unsigned char>(sha1[8]) & 0xC0) == 0x80) return std::string(sha1);
  return std::string(sha1.substr(0, 8));
}

std::string rules_change_text(std::span<const std::string> recorded, std::span<const std::string> current) {
  return fmt::format("Varu's security rules ({} -> {})", joined_or_none(recorded), joined_or_none(current));
}

UpdateOutcome combine_checks(std::span<const std::optional<CheckResult>> results) {
  std::vector<std::string> changes;
  std::vector<std::string> failures;
  for (const auto& result : results) {
    // One missing answer settles the outcome, even when an earlier result holds a change.
    if (!result)
      return {UpdateOutcome::Kind::Unchecked, fmt::format("no answer within {} s", kUpstreamCheckBound.count())};
    // The stars peel off the layers: one gives the Result, two the optional change, three its
    // text.
    if (!*result)
      failures.push_back(error_display(result->error()));
    else if (**result)
      changes.push_back(***result);
  }
  // Changes hide failures: one changed and one failed check give Changed with the change text
  // alone, and the failure isn't mentioned.
  if (!changes.empty()) return {UpdateOutcome::Kind::Changed, fmt::format("{}", fmt::join(changes, ", "))};
  if (!failures.empty()) return {UpdateOutcome::Kind::Unchecked, fmt::format("{}", fmt::join(failures, "; "))};
  return {UpdateOutcome::Kind::Current, {}};
}

CheckResult check_version_json(const UpstreamSources& up, const InstanceConfig& config, const InstallStamp& stamp,
                               const core::async::CancelToken& cancel) {
  auto manifest = VARU_TRY(fetch_version_manifest(core::Freshness::max_age(120), *up.http, up.endpoints, &cancel));
  const auto entry = std::find_if(manifest.versions.begin(), manifest.versions.end(),
                                  [&](const ManifestEntry& e) { return e.id == config.game_version; });
  // A version gone from the manifest is a failure and not a change, so by itself it leaves the
  // install unchecked.
  if (entry == manifest.versions.end())
    return core::fail(core::CoreError::area("version_not_found",
                                            fmt::format("Minecraft {} doesn't exist.", config.game_version),
                                            {{"minecraft", config.game_version}}));
  // Hex digests may be written in either case, so a difference in case is no change.
  if (base::equal_ignoring_ascii_case(entry->sha1, stamp.vanilla_sha1)) return std::optional<std::string>{};
  // The document isn't used here; the fetch only has to succeed before the change is reported.
  VARU_TRY_VOID(fetch_version_json(*up.http, *entry, &cancel));
  return std::optional<std::string>{fmt::format("Minecraft {}'s version JSON ({} -> {})", config.game_version,
                                                short_sha1(stamp.vanilla_sha1), short_sha1(entry->sha1))};
}

CheckResult check_loader_profile(const UpstreamSources& up, const InstanceConfig& config, const InstallStamp& stamp) {
  const Loader kind = config.loader.kind;
  // Vanilla, Forge, NeoForge and a loader without a version count as unchanged without a request.
  if (!config.loader.version || (kind != Loader::Fabric && kind != Loader::Quilt)) return std::optional<std::string>{};
  const std::string& version = *config.loader.version;
  auto profile = VARU_TRY(
      fetch_loader_profile(LoaderSources::from(*up.http, up.endpoints), config.game_version, version, kind));
  // With no recorded digest there is nothing to compare, and that counts as a change. The profile
  // was fetched before this, so an unreachable source gives a failure instead.
  if (!stamp.loader_sha1)
    return std::optional<std::string>{
        fmt::format("{} Loader {}'s profile (not recorded yet)", display_name(kind), version)};
  if (*stamp.loader_sha1 == profile.digest) return std::optional<std::string>{};
  return std::optional<std::string>{fmt::format("{} Loader {}'s profile", display_name(kind), version)};
}

CheckResult check_java_runtime(const UpstreamSources& up, const core::Paths& paths, const PreparedGame& prepared) {
  const auto& runtime = prepared.stamp.java.runtime;
  if (!runtime || !prepared.java.managed) return std::optional<std::string>{};
  const auto marker = java::current_runtime_marker(paths, *runtime);
  // A runtime with a vendor, or one whose marker has no manifest digest, can't be compared with
  // the index and counts as unchanged.
  if (!marker || marker->vendor || marker->manifest_sha1.empty()) return std::optional<std::string>{};
  const auto index = VARU_TRY(java::fetch_runtime_index(*up.http, up.java));
  const JavaRequirement need = required_java_component(prepared.version);
  const auto pick = java::pick_runtime_entry(index, java::kRuntimePlatform, need.component, need.major);
  if (!pick) return std::optional<std::string>{};
  // Digest and platform must both match: the same manifest listed under another platform goes on
  // to the checks below.
  if (base::equal_ignoring_ascii_case(pick->manifest.sha1, marker->manifest_sha1) && pick->platform == marker->platform)
    return std::optional<std::string>{};
  // Only a newer build of the recorded component is reported; when the index leads to a different
  // component, the runtime counts as unchanged.
  if (pick->component != *runtime) return std::optional<std::string>{};
  VARU_TRY_VOID(core::get_cached<std::string>(*up.http, pick->manifest.url, core::Freshness::forever(),
                                              core::decode_raw));
  return std::optional<std::string>{
      fmt::format("Java runtime {} ({} -> {})", pick->component, marker->version_name, pick->version_name)};
}

CheckResult check_security_rules(const Game& game, const InstanceConfig& config, const InstallStamp& stamp) {
  const RulesSnapshot snapshot = current_rules(game);
  std::vector<std::string> current;
  // Without active rules the list stays empty, so an install that recorded some is reported as
  // changed, with "none" after the arrow.
  if (!no_active_rules(snapshot))
    current = security_rule_stamps(snapshot, rule_target(config), version_order(game, snapshot));
  // Vectors compare element by element, so the same stamps in another order would count as a
  // change.
  if (current == stamp.security) return std::optional<std::string>{};
  return std::optional<std::string>{rules_change_text(stamp.security, current)};
}

UpdateOutcome run_upstream_checks(const PrelaunchContext& ctx, const InstanceConfig& config,
                                  const PreparedGame& prepared, std::chrono::milliseconds bound) {
  // Taken once, before the tasks start, so the waits below share it: if the first check takes 3 of
  // 5 seconds, the others have 2 left.
  const auto deadline = core::async::deadline_after(bound);
  core::async::CancelToken cancel;
  // Everything a check reads is its own copy: a check left behind at the
  // deadline may still run after this call has returned.
  auto shared = std::make_shared<const std::tuple<UpstreamSources, InstanceConfig, PreparedGame>>(ctx.upstream, config,
                                                                                                  prepared);
  auto& rt = core::async::Runtime::current_or_global();
  // The position of a task here is its position in the results, and so the order of the texts in a
  // joined outcome.
  std::array handles{
      rt.spawn_blocking([shared, cancel] {
        const auto& [up, cfg, game] = *shared;
        return check_version_json(up, cfg, game.stamp, cancel);
      }),
      rt.spawn_blocking([shared] {
        const auto& [up, cfg, game] = *shared;
        return check_loader_profile(up, cfg, game.stamp);
      }),
      rt.spawn_blocking([shared, paths = ctx.game->paths()] {
        const auto& [up, cfg, game] = *shared;
        return check_java_runtime(up, paths, game);
      }),
      rt.spawn_blocking([shared, game = ctx.game] {
        const auto& [up, cfg, prepared_game] = *shared;
        // The task holds its own shared pointer to the game, which keeps it alive if the check
        // outlasts the call.
        return check_security_rules(*game, cfg, prepared_game.stamp);
      }),
  };
  std::array<std::optional<CheckResult>, 4> results;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    auto joined = handles[i].join(core::async::Until(deadline));
    if (joined) {
      results[i] = std::move(*joined);
    } else if (joined.error() == core::async::WaitError::Abandoned) {
      // A task that ended without a result becomes a failure in its own slot and the waiting goes
      // on, so a change found by another check still counts.
      results[i] = CheckResult(core::fail(core::CoreError::io_other("blocking task", handles[i].abandon_reason())));
    } else {
      cancel.cancel();
      // The launch stops waiting; the checks left behind hold only their own
      // copies (the version check also ends on `cancel`).
      for (auto& h : handles) h.detach();
      results[i].reset();
      // One empty slot is enough for combine_checks to give the "no answer" outcome; changes found
      // by earlier checks aren't reported.
      return combine_checks(std::span<const std::optional<CheckResult>>(&results[i], 1));
    }
  }
  return combine_checks(results);
}

}  // namespace varu::game
