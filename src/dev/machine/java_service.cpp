/*
 * Answers which `java` to use for a major, and installs one in the launcher's store when none is
 * there. A preparation first makes a quiet lookup through the settings' override and the store;
 * only when that gives nothing does it open a task, check the override again, ask the store for a
 * provision, download and unpack. Once the task is open, its returns go through one helper, so the
 * task ends together with the answer. Network failures on the way are reworded to name an
 * installed newer Java, which is offered but not used.
 */
#include "dev/machine/java_service.h"

#include <fmt/format.h>

#include <variant>
#include <vector>

#include "core/command_error.h"
#include "game/java/provision.h"
#include "game/java/runtime_store.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace java = game::java;

namespace {

// The title reaches fmt as a runtime string, so its placeholder isn't checked at compile time: it
// must be a valid format for the single argument `major`.
core::Phrase java_phrase(std::string_view code, std::string_view title, std::uint32_t major) {
  return core::Phrase{.code = std::string(code),
                      .params = {core::Param{"major", static_cast<std::int64_t>(major)}},
                      .english = fmt::format(fmt::runtime(title), major)};
}

// Ends the task with the outcome and hands the outcome on.
core::Result<fs::path> finish(const core::StartedTask& task, core::Result<fs::path> outcome) {
  // The task must be closed before the outcome is returned, as the callers do nothing more with
  // it.
  if (outcome) {
    core::finish_task(*task.task, core::TaskState::Done, std::nullopt);
  } else {
    core::fail_task(*task.task, outcome.error());
  }
  return outcome;
}

// The highest major the store's runtimes are looked for under when a newer
// Java than the one asked for is searched.
constexpr std::uint32_t kNewestMajorLooked = 40;

}  // namespace

std::optional<InstalledJava> find_newer_java(const game::Game& game, java::ProbeCache& probes, std::uint32_t major,
                                             const java::JavaSearchRoots& search) {
  std::optional<InstalledJava> best;
  // Keeps the lowest major above the one asked for, and the earlier offer on a tie. For 21, offers
  // of 25, 23 and another 23 leave the first 23. The order of the searches below therefore sets
  // which source wins.
  auto offer = [&](std::uint32_t found_major, fs::path path) {
    if (found_major > major && (!best || found_major < best->major)) best = InstalledJava{found_major, std::move(path)};
  };
  const core::Paths& paths = game.paths();
  for (const auto& [key, path] : game.settings().java_overrides) {
    // Keys up to `major` are skipped without running anything. For the others the probed major
    // counts, not the key: an override for 25 that runs Java 23 is offered as 23, and one that
    // runs 17 is dropped by `offer`.
    if (key <= major) continue;
    const fs::path resolved = java::resolve_current_java(paths, fs::path(path));
    if (const auto probe = java::probe_java_cached(probes, resolved)) offer(probe->major, resolved);
  }
  // Stops as soon as no later major could beat the best. With 21 asked for and an override running
  // 23, only 22 is looked up; without one, the first major found ends the loop.
  for (std::uint32_t m = major + 1; m <= kNewestMajorLooked && !(best && best->major <= m); ++m) {
    auto found = java::current_runtime_java(paths, java_runtime_component(m));
    if (!found) found = java::current_runtime_java(paths, java::adoptium_runtime_name(m, java::kAdoptiumArch));
    if (found) offer(m, std::move(*found));
  }
  // Java installed on the computer (the launcher's own runtimes are among
  // them again, and lose to the ones above as found later).
  if (!(best && best->major == major + 1))
    for (auto& entry : java::java_list(paths, probes, search)) offer(entry.major, fs::path(std::move(entry.path)));
  return best;
}

core::CoreError java_unavailable(const game::Game& game, java::ProbeCache& probes, std::uint32_t major,
                                 const core::CoreError& cause, const java::JavaSearchRoots& search) {
  // A download that couldn't be made: no connection, or one that didn't
  // answer in time.
  if (const std::string code = core::error_code(cause); code != "network" && code != "network_timed_out") return cause;
  core::Params params{core::Param{"major", static_cast<std::int64_t>(major)}};
  std::string english =
      fmt::format("The server needs Java {}: none is installed and the download isn't available.", major);
  // Looked for only after a network failure, since the search may run several executables. The two
  // extra params are there together or not at all.
  if (auto newer = find_newer_java(game, probes, major, search)) {
    params.push_back(core::Param{"newer", static_cast<std::int64_t>(newer->major)});
    params.push_back(core::Param{"newerPath", newer->java.string()});
    english += fmt::format(" Java {} is installed.", newer->major);
  }
  const auto detail = core::error_detail(cause);
  return core::CoreError::area("dev_java_unavailable", std::move(english), std::move(params),
                               core::error_user_message(cause) + (detail ? "\n" + *detail : std::string()));
}

std::string java_runtime_component(std::uint32_t major) {
  switch (major) {
    case 8: return "jre-legacy";
    case 16: return "java-runtime-alpha";
    case 17: return "java-runtime-gamma";
    case 21: return "java-runtime-delta";
    case 25: return "java-runtime-epsilon";
    default: return fmt::format("java-{}", major);
  }
}

std::optional<fs::path> find_installed_java(const game::Game& game, java::ProbeCache& probes, std::uint32_t major) {
  const core::Paths& paths = game.paths();
  // Held in a local of its own, so the iterator stays valid for as long as it is used.
  const auto overrides = game.settings().java_overrides;
  if (const auto it = overrides.find(major); it != overrides.end()) {
    const fs::path resolved = java::resolve_current_java(paths, fs::path(it->second));
    const auto probe = java::probe_java_cached(probes, resolved);
    // The probe's error is dropped here. `prepare` meets the same override again under its task
    // and reports the error there.
    if (!probe) return std::nullopt;
    if (probe->major >= major) return resolved;
  }
  if (auto found = java::current_runtime_java(paths, java_runtime_component(major))) return found;
  // The store names its Adoptium runtimes with its own name of this machine's
  // architecture.
  return java::current_runtime_java(paths, java::adoptium_runtime_name(major, java::kAdoptiumArch));
}

core::Result<fs::path> JavaService::prepare(std::uint32_t major) const {
  const auto& game = context_.game;
  // This comes before the task is created, so a Java that is already installed leaves no trace in
  // the task list.
  if (auto installed = find_installed_java(*game, *context_.probes, major)) return std::move(*installed);

  // Without a task list the work runs on a detached task, so the steps below can set stages and
  // progress either way.
  const core::StartedTask task =
      tasks_ ? core::create_task(*tasks_, core::TaskSpec{.kind = "java",
                                                        .title = java_phrase("prepareJava", "Preparing Java {}", major)})
             : core::create_detached_task("java");
  task.handle.set_stage(java_phrase("prepareJava", "Preparing Java {}", major));

  // An override that runs Java `major` or newer is the answer; an older one
  // is passed over for the store's runtime; one that doesn't run fails.
  const auto overrides = game->settings().java_overrides;
  if (const auto it = overrides.find(major); it != overrides.end()) {
    const fs::path resolved = java::resolve_current_java(game->paths(), fs::path(it->second));
    // The probe is asked again because the lookup above gave no reason for its empty answer, and
    // the error is needed now. The shared cache is what keeps this from costing a second run.
    auto probe = java::probe_java_cached(*context_.probes, resolved);
    if (!probe) return finish(task, core::fail(std::move(probe.error())));
    if (probe->major >= major) return finish(task, resolved);
  }

  task.handle.set_stage(java_phrase("checkingJava", "Checking Java {}", major));
  const java::JavaContext ctx{.paths = game->paths(), .http = &context_.http, .urls = context_.urls, .game = game.get()};
  auto provision = java::ensure_java_runtime(ctx, game::JavaVersionRef{java_runtime_component(major), major}, false);
  // Asking the sources can fail for want of a network just as the download can, so both failures
  // pass through `java_unavailable`.
  if (!provision)
    return finish(task,
                  core::fail(java_unavailable(*game, *context_.probes, major, provision.error(), context_.search)));
  if (const auto* ready = std::get_if<java::JavaReady>(&*provision)) return finish(task, ready->java);

  std::vector<core::DownloadItem> downloads;
  // The downloads are copied out, since the batch takes its list by move and `finish_java_runtime`
  // still needs the whole provision afterwards.
  if (const auto* m = std::get_if<java::MojangInstall>(&*provision)) downloads = m->downloads;
  if (const auto* a = std::get_if<java::AdoptiumInstall>(&*provision)) downloads = {a->download};
  // With nothing to fetch, the task stays at its checking stage and goes straight on to the
  // finishing step, which is needed in both cases.
  if (!downloads.empty()) {
    task.handle.set_stage(java_phrase("downloadingJava", "Downloading Java {}", major));
    task.handle.begin_progress(core::ProgressUnit::Bytes);
    auto fetched = core::download_batch(*context_.downloader, std::move(downloads), task.handle, false);
    if (!fetched)
      return finish(task,
                    core::fail(java_unavailable(*game, *context_.probes, major, fetched.error(), context_.search)));
    task.handle.set_stage(java_phrase("unpackingJava", "Unpacking Java {}", major));
  }
  auto ready = java::finish_java_runtime(ctx, *provision);
  // The download is over by now, so this error is handed on as it is, with no offer of a newer
  // Java.
  if (!ready) return finish(task, core::fail(std::move(ready.error())));
  return finish(task, ready->java);
}

std::shared_ptr<JavaService> java_service_new(JavaStoreContext context, std::shared_ptr<core::TaskList> tasks) {
  return std::make_shared<JavaService>(std::move(context), std::move(tasks));
}

}  // namespace varu::dev
