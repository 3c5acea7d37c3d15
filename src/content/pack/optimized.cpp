/*
 * Creates, sets up, updates and reports on instances that carry the Varu Optimized pack. A new
 * instance is written with pack revision 0 and gets a background task that installs the game,
 * applies the pack's mods under the instance's pack lock, stores the outcome and, last, records
 * the applied revision. Revision 0 therefore marks a pack whose set-up never finished, and
 * ensure_optimized_pack starts it again on that sign. An update goes through the same apply,
 * outcome and revision steps without installing the game. The stored outcome is a JSON file beside
 * the pack state, read back on request.
 */
#include "content/pack/optimized.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "content/content/install.h"
#include "content/content/mcrange.h"
#include "content/content/open_target.h"
#include "content/modrinth/client.h"
#include "content/pack/apply.h"
#include "content/pack/definition.h"
#include "content/pack/lock.h"
#include "content/resolve/why.h"
#include "core/async/mutex.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/security/document_store.h"
#include "core/util/blank.h"
#include "core/util/fs.h"
#include "core/util/slug.h"
#include "game/install/game_files.h"
#include "game/install/install_task.h"
#include "game/install/loader_versions.h"
#include "game/instance/instance_and_task.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"
#include "game/loaders/loader_kind.h"
#include "game/prelaunch/prepared_game.h"

namespace varu::content {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kLogTarget = core::log::kGameTarget;
constexpr std::string_view kDefaultIcon = "redstone";
// Written by tell_outcome and read by pack_outcome, both under the target's meta_dir; a later run
// replaces it.
constexpr std::string_view kOutcomeFile = "pack-report.json";

std::string trimmed(std::string_view text) { return std::string(base::trim_ascii_space(text)); }

// Asks for the manifest on each call, so two calls may see different definitions. set_up_pack
// takes its revision and its set from one call to keep them matched.
const PackDefinition& current_definition() {
  return optimized_pack_definition(core::security::content_manifest_current().get());
}

// Says nothing of whether the pack was ever applied: revision 0 counts as optimized too. An
// instance without a source doesn't.
bool is_optimized(const game::InstanceConfig& config) {
  return config.source && std::holds_alternative<game::SourceVaruOptimized>(*config.source);
}

// ["a", "b"]: the items quoted, separated by commas.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", items[i]);
  return out + "]";
}

// This and the two functions below make text for the log lines only; the stored outcome is built
// from the report's verdicts themselves.
std::vector<std::string> held_back_items(const PackReport& report) {
  std::vector<std::string> out;
  for (const auto& h : report.held_back)
    out.push_back(fmt::format("{} kept at {}: {}", h.title, h.version, why_text(h.verdict)));
  return out;
}
std::vector<std::string> prerelease_items(const PackReport& report) {
  std::vector<std::string> out;
  for (const auto& p : report.prereleases)
    out.push_back(fmt::format("{} {} (no release fits): {}", p.title, p.version, why_text(p.verdict)));
  return out;
}
std::vector<std::string> left_out_items(const PackReport& report) {
  std::vector<std::string> out;
  for (const auto& l : report.left_out) out.push_back(fmt::format("{}: {}", l.title, why_text(l.verdict)));
  return out;
}

// Keeps the run's outcome beside the pack state and has the task's last
// stage say it.
void tell_outcome(const core::TaskHandle& task, const ContentTarget& target, const PackSet& set,
                  const PackReport& report, std::string_view minecraft) {
  PackRunOutcome outcome = pack_run_outcome(set, report, minecraft);
  // A failed write is just logged. The mods are in place by now, and the run can still show its
  // summary and record its revision.
  if (auto written = core::write_atomic(target.meta_dir / kOutcomeFile, outcome.record.dump()); !written)
    core::log::warn(kLogTarget, "{}: the pack's outcome wasn't kept: {}", target.meta_dir.string(),
                    written.error().to_string());
  task.set_stage(std::move(outcome.summary));
}

// Applies `set` to `target` under the instance's pack lock with the
// content installs' services as of now.
core::Result<PackReport> apply_pack(const OptimizedServices& services, const ContentTarget& target, const PackSet& set,
                                    const core::TaskHandle& task) {
  // The provider may be unset or may answer null; both end as the task being unavailable, before
  // the lock is taken.
  auto install = services.content_install ? services.content_install() : nullptr;
  if (!install) return core::fail(game::task_unavailable("pack"));
  // Waiting for the lock ends when the task is cancelled. The guard stays alive until pack_apply
  // has returned.
  const auto held = VARU_TRY(pack_lock(target.meta_dir, task.cancellation()));
  return pack_apply(target, *install, kOptimizedPackId, set, task, held);
}

// Records `revision` as the instance's applied pack revision, the rest of
// the record as it is on disk, under the instance-record lock.
core::Status record_revision(game::Game& game, std::string_view id, std::uint32_t revision) {
  // The record is loaded again under the lock, so edits made to the instance during a long run
  // survive; only its source is replaced. Writing back the config read at the task's start would
  // lose them.
  auto guard = game.config_lock().lock(core::async::Until::forever());
  if (!guard) return core::fail(core::CoreError::cancelled());
  game::InstanceConfig config = VARU_TRY(game::load(game, id));
  config.source = game::SourceVaruOptimized{revision};
  return game::write_config(game.paths(), id, config);
}

// The work of the set-up task: reads the pack's revision and set, installs
// the game, applies the pack and records the revision read at its start.
core::Status set_up_pack(const OptimizedServices& services, const std::shared_ptr<game::Game>& game,
                         const game::InstanceTaskRun& run) {
  // The revision recorded is the one read now, whatever arrives meanwhile.
  const PackDefinition& definition = current_definition();
  const std::uint32_t revision = definition.revision;
  const game::InstanceConfig config = VARU_TRY(game::load(*game, run.key));
  // Looked up before the install, so a version the pack doesn't cover fails without installing the
  // game. The pointer leads into the definition held above.
  const auto* set = pack_set_for_version(definition, config.game_version);
  if (!set) return core::fail(pack_unsupported(config.game_version));
  auto install = services.game_install ? services.game_install() : nullptr;
  if (!install) return core::fail(game::task_unavailable("pack_install"));

  const game::PreparedGame prepared = VARU_TRY(game::install_game(game, *install, run.handle, run.key, false));
  // The install may have settled the loader version: the target follows the
  // record as it is now.
  const game::InstanceConfig installed = VARU_TRY(game::load(*game, run.key));
  ContentTarget target = content_target_for_instance(game->paths(), run.key, installed);
  // The Java major comes from the install just done, so the pack is applied for the runtime the
  // game was prepared with.
  target.java_major = prepared.java.major;

  const PackReport report = VARU_TRY(apply_pack(services, target, *set, run.handle));
  core::log::info(kLogTarget, "{} {}: added {}, held back {}, prereleases {}, left out {}", kOptimizedPackId,
                  installed.game_version, quoted_list(report.added), quoted_list(held_back_items(report)),
                  quoted_list(prerelease_items(report)), quoted_list(left_out_items(report)));
  // Mods may already be in place here, yet a cancelled run stores neither outcome nor revision. A
  // first set-up thus stays at revision 0 and can be started again.
  if (run.handle.is_cancelled()) return core::fail(core::CoreError::cancelled());
  tell_outcome(run.handle, target, *set, report, installed.game_version);
  // Comes after the apply, since a revision recorded earlier would make a failed set-up look
  // finished to ensure_optimized_pack.
  VARU_TRY_VOID(record_revision(*game, run.key, revision));
  game::notify_changed(game);
  return {};
}

// Starts the set-up task of an optimized instance (or hands back its
// running task).
game::StartedInstanceTask start_setup(const OptimizedServices& services, std::string instance_id,
                                      const game::InstanceConfig& config) {
  // The services are captured by value because the task can outlive the caller's reference.
  return game::setup_pack_task(services.game, std::move(instance_id), config,
                               [services](const game::InstanceTaskRun& run) -> core::Status {
                                 return set_up_pack(services, services.game, run);
                               });
}

// The record of a started task; a start that registered none is the
// failure of `kind` as unavailable.
core::Result<core::TaskRecord> task_record(const game::StartedInstanceTask& started, std::string_view kind) {
  // A start can come back without a task, so this check has to precede the dereference below.
  if (!started.entry.task) return core::fail(game::task_unavailable(kind));
  return core::snapshot(*started.entry.task);
}

}  // namespace

core::CoreError pack_unsupported(std::string_view minecraft) {
  return core::CoreError::area("pack_unsupported",
                               fmt::format("Varu Optimized isn't available for Minecraft {}.", minecraft),
                               {{"minecraft", std::string(minecraft)}});
}

// Only the set's own mods count; a dependency left out takes its mod out
// with it.
PackRunOutcome pack_run_outcome(const PackSet& set, const PackReport& report, std::string_view minecraft) {
  // Matched by title and kept in the set's order. Stopping at the first match counts a mod once at
  // most, so the installed number can't fall below zero. With 10 mods in the set and 3 entries
  // left out, one of them a dependency outside the set, this holds 2 and gives 8 of 10 installed.
  std::vector<const LeftOutEntry*> left;
  for (const PackMod& m : set.mods)
    for (const LeftOutEntry& l : report.left_out)
      if (l.title == m.title) {
        left.push_back(&l);
        break;
      }
  const auto total = static_cast<std::int64_t>(set.mods.size());
  const auto installed = total - static_cast<std::int64_t>(left.size());
  core::Params params{{"installed", installed}, {"total", total}, {"minecraft", std::string(minecraft)}};
  std::string english = fmt::format("{} of {} mods installed", installed, total);
  if (!left.empty()) {
    // The first mod's verdict picks the wording for the whole group. For 2 of 10 left out, the
    // first being A with no version for 1.21, the text is "8 of 10 mods installed; A and 1 more
    // have no 1.21 version yet." For a single one with another reason it is "9 of 10 mods
    // installed; A was left out."
    const bool no_version = std::holds_alternative<why::NoVersion>(left.front()->verdict.value);
    const auto more = static_cast<std::int64_t>(left.size()) - 1;
    params.push_back({"leftOut", left.front()->title});
    params.push_back({"more", more});
    params.push_back({"reason", std::string(no_version ? "noVersion" : "other")});
    english += fmt::format("; {}{} {}", left.front()->title, more ? fmt::format(" and {} more", more) : "",
                           no_version ? fmt::format("{} no {} version yet", more ? "have" : "has", minecraft)
                                      : std::string(more ? "were left out" : "was left out"));
  }
  core::Phrase summary{"packResult", std::move(params), english + "."};

  // Unlike the count above, this list includes dependencies left out, so it can be longer than
  // total minus installed.
  ordered_json left_out = ordered_json::array();
  for (const LeftOutEntry& l : report.left_out)
    left_out.push_back(ordered_json{{"title", l.title}, {"why", why_json(l.verdict)}});
  // Takes its own JSON copy of the summary, which has to happen before the summary is moved out in
  // the return.
  ordered_json record = {{"gameVersion", minecraft},
                         {"installed", installed},
                         {"total", total},
                         {"leftOut", std::move(left_out)},
                         {"summary", core::task_phrase_json(summary)}};
  return {std::move(record), std::move(summary)};
}

namespace {

// The set of the current pack definition for `minecraft` (compared as
// given), or `pack_unsupported`.
core::Result<PackSet> optimized_pack_set_for(std::string_view minecraft) {
  // The set is returned as a copy, so the caller needn't keep hold of the definition it came from.
  const auto* set = pack_set_for_version(current_definition(), minecraft);
  if (!set) return core::fail(pack_unsupported(minecraft));
  return *set;
}

}  // namespace

// Falls back to the first set when no version is given or the given one has none; "supported"
// tells the two apart. With sets for 1.20.1 and 1.21, in that order, asking for 1.19 answers
// supported false with the mods of 1.20.1, while asking for no version answers true with the same
// mods. A definition without sets gives an empty list.
ordered_json pack_optimized_json(const PackDefinition& definition, const std::optional<std::string>& game_version) {
  const PackSet* chosen = nullptr;
  bool supported = true;
  if (game_version) {
    chosen = pack_set_for_version(definition, *game_version);
    supported = chosen != nullptr;
  }
  if (!chosen && !definition.sets.empty()) chosen = &definition.sets.front();
  ordered_json mods = ordered_json::array();
  if (chosen)
    for (const auto& m : chosen->mods)
      mods.push_back(ordered_json{{"projectId", m.project_id}, {"slug", m.slug}, {"title", m.title}});
  ordered_json out = ordered_json::object();
  out["name"] = definition.name;
  out["revision"] = definition.revision;
  out["supported"] = supported;
  out["mods"] = std::move(mods);
  return out;
}

ordered_json current_pack_optimized_json(const std::optional<std::string>& game_version) {
  return pack_optimized_json(current_definition(), game_version);
}

ordered_json created_optimized_json(const CreatedOptimized& made) {
  return game::instance_and_task_json(made.instance, made.task);
}

// Blank values aren't turned away here; create_optimized_instance replaces a blank game version,
// name or loader version with its default.
json::Read<OptimizedSpec> read_optimized_spec(const json::Value& v) {
  OptimizedSpec s;
  VARU_TRY_VOID(json::read_record(v, {.name = "OptimizedSpec"},
                                  {json::field("gameVersion", s.game_version), json::field("name", s.name),
                                   json::field("loaderVersion", s.loader_version), json::field("icon", s.icon)}));
  return s;
}

// The version, the pack's set and the loader are settled before anything is created, so a request
// that fails on one of them leaves no instance behind.
core::Result<CreatedOptimized> create_optimized_instance(const OptimizedServices& services, const OptimizedSpec& spec) {
  const auto& game = services.game;
  auto install = services.game_install ? services.game_install() : nullptr;
  if (!game || !install) return core::fail(game::task_unavailable("pack_install"));

  std::string version;
  if (spec.game_version && !core::is_ascii_blank(*spec.game_version)) {
    version = trimmed(*spec.game_version);
    VARU_TRY_VOID(game::validate_version_id(version));
  } else {
    // A missing or blank version means the latest release in the version manifest, which needs
    // that manifest to be fetched.
    version = VARU_TRY(game->options().fetch_version_manifest()).latest.release;
  }
  // Ends with pack_unsupported before the loader versions are asked for. The set-up task looks the
  // set up again for itself.
  const PackSet set = VARU_TRY(optimized_pack_set_for(version));

  // Covers the version taken from the manifest, which hasn't been through the check in the first
  // branch.
  VARU_TRY_VOID(game::validate_version_id(version));
  const auto loaders = VARU_TRY(game::loader_versions_for(install->loaders, version, game::Loader::Fabric));
  if (loaders.empty()) return core::fail(game::loader_unavailable_error(game::Loader::Fabric, version));

  const std::string name = spec.name && !core::is_ascii_blank(*spec.name)
                               ? trimmed(*spec.name)
                               : fmt::format("{} {}", current_definition().name, version);
  // The first stable loader in the list wins, and the first entry stands in when none is stable.
  // For 0.17.0 unstable followed by 0.16.0 stable the choice is 0.16.0. Calling front() relies on
  // the empty list having been turned away above.
  std::string loader_version = loaders.front().version;
  for (const auto& l : loaders)
    if (l.stable) {
      loader_version = l.version;
      break;
    }
  // A loader version in the request overrides that choice and is passed on as given, without
  // trimming.
  if (spec.loader_version && !core::is_ascii_blank(*spec.loader_version)) loader_version = *spec.loader_version;
  const std::string icon = spec.icon && !spec.icon->empty() ? *spec.icon : std::string(kDefaultIcon);

  game::InstanceConfig config =
      game::new_instance_config(name, version, game::InstanceLoader{game::Loader::Fabric, loader_version});
  config.icon = icon;
  // Zero stands for not applied yet; record_revision puts the real revision in its place at the
  // end of the set-up.
  config.source = game::SourceVaruOptimized{0};
  // The steps below use the id that create returns, not the slug handed to it.
  const std::string id = VARU_TRY(game::create(*game, core::slug_from_name(name), config));

  if (services.created) services.created(version, "fabric");
  // Started before the summary is read, so an error returned further down still leaves the
  // instance and its task in place.
  auto started = start_setup(services, id, config);
  game::notify_changed(game);
  auto summary = VARU_TRY(game::summary(*game, id));
  auto task = VARU_TRY(task_record(started, "pack_install"));
  return CreatedOptimized{std::move(summary), std::move(task)};
}

core::Result<game::InstanceSummary> instance_for_game(const OptimizedServices& services, std::string_view minecraft) {
  // This operation's own lock: the list, the creation and the task's start
  // happen as one, so two calls for one version make one instance.
  static core::async::Mutex<std::monostate> serial{std::monostate{}};
  // The static lock is shared by all calls in the process, whichever version they ask for. It is
  // held through the creation, so a second caller waits and then finds the new instance in the
  // list.
  auto guard = serial.lock(core::async::Until::forever());
  if (!guard) return core::fail(core::CoreError::cancelled());
  const auto& game = services.game;
  if (!game) return core::fail(game::task_unavailable("pack_install"));
  // The version has to match exactly, and the first optimized instance that does is returned even
  // when its pack is still at revision 0.
  for (auto& instance : VARU_TRY(game::list(*game)))
    if (instance.config.game_version == minecraft && is_optimized(instance.config)) return std::move(instance);
  // Returns as soon as the set-up has been started; the task's record is dropped here while the
  // task itself goes on.
  auto made = VARU_TRY(create_optimized_instance(services, OptimizedSpec{.game_version = std::string(minecraft)}));
  return std::move(made.instance);
}

core::Result<bool> ensure_optimized_pack(const OptimizedServices& services, std::string_view instance_id) {
  const auto& game = services.game;
  if (!game) return core::fail(game::task_unavailable("pack_install"));
  const game::InstanceConfig config = VARU_TRY(game::load(*game, instance_id));
  // The is_optimized test must come first: it guarantees that the source is present and of the
  // type std::get asks for. Any revision other than 0 means that the pack was applied once, so
  // there is nothing to do.
  if (!is_optimized(config) || std::get<game::SourceVaruOptimized>(*config.source).version != 0) return false;
  // A set-up changes the mods folder, so it isn't started under a running game. The revision stays
  // 0, and a later call can try again.
  if (game->running_game(instance_id)) return false;
  // A version without a set answers false here instead of starting a task that would end in
  // pack_unsupported.
  if (!pack_set_for_version(current_definition(), config.game_version)) return false;
  core::log::info(kLogTarget, "{}: Varu Optimized never applied, setting it up again", instance_id);
  start_setup(services, std::string(instance_id), config);
  return true;
}

core::Result<core::TaskRecord> instance_pack_update(const OptimizedServices& services, std::string_view instance_id) {
  const auto& game = services.game;
  if (!game || !services.probes) return core::fail(game::task_unavailable("pack_update"));
  const game::InstanceConfig config = VARU_TRY(game::load(*game, instance_id));
  if (!is_optimized(config))
    return core::fail(core::CoreError::area("pack_not_managed", "This instance isn't a Varu Optimized instance."));
  PackSet set = VARU_TRY(optimized_pack_set_for(config.game_version));
  const PackDefinition& definition = current_definition();
  const std::uint32_t revision = definition.revision;
  const std::string pack_name = definition.name;

  ContentTarget target = content_target_for_instance(game->paths(), instance_id, config);
  // Done as far as possible: when the installed game can't be prepared, java_major keeps what the
  // target came with and the update still goes ahead.
  if (auto prepared = game::prepare_installed_game(*game, *services.probes, instance_id, config); prepared && *prepared)
    target.java_major = (*prepared)->java.major;

  // A task already running for the instance is handed back as it is.
  auto work = [services, game, target = std::move(target), set = std::move(set),
               revision](const game::InstanceTaskRun& run) -> core::Status {
    // Uses the set and target captured when the update was requested, so a manifest that changes
    // while the task waits or runs doesn't alter them.
    const PackReport report = VARU_TRY(apply_pack(services, target, set, run.handle));
    core::log::info(kLogTarget,
                    "{} update of {}: added {}, updated {}, removed {}, held back {}, prereleases {}, left out {}",
                    kOptimizedPackId, run.key, quoted_list(report.added), quoted_list(report.updated),
                    quoted_list(report.removed), quoted_list(held_back_items(report)),
                    quoted_list(prerelease_items(report)), quoted_list(left_out_items(report)));
    // As in the set-up, a cancelled update leaves the stored outcome and the recorded revision as
    // they were, even if some mods have changed.
    if (run.handle.is_cancelled()) return core::fail(core::CoreError::cancelled());
    tell_outcome(run.handle, target, set, report, target.game_version);
    VARU_TRY_VOID(record_revision(*game, run.key, revision));
    game::notify_changed(game);
    return {};
  };
  core::Phrase title{"update", {{"name", pack_name}}, fmt::format("Updating {}", pack_name)};
  auto started =
      game::start_instance_task(game, std::string(instance_id), {"pack_update", std::move(title)}, std::move(work));
  // When a task was already running for the instance, the record returned is that task's and the
  // work built above isn't run.
  return task_record(started, "pack_update");
}

core::Result<ordered_json> pack_outcome(const OptimizedServices& services, std::string_view instance_id) {
  const auto& game = services.game;
  if (!game) return core::fail(game::task_unavailable("pack_report"));
  // Loading the instance first makes an unreadable one an error, whereas an instance with no
  // stored outcome answers null.
  const game::InstanceConfig config = VARU_TRY(game::load(*game, instance_id));
  const ContentTarget target = content_target_for_instance(game->paths(), instance_id, config);
  const auto text = core::read_file_or_warn(target.meta_dir / kOutcomeFile, kLogTarget);
  if (!text) return ordered_json(nullptr);
  // Parsing without exceptions gives a discarded value for broken text. That isn't an object
  // either, so broken text and valid JSON of another kind both end in the warning and null below.
  auto outcome = ordered_json::parse(*text, nullptr, false);
  if (!outcome.is_object()) {
    core::log::warn(kLogTarget, "{}: the pack's outcome isn't a record", instance_id);
    return ordered_json(nullptr);
  }
  return outcome;
}

}  // namespace varu::content
